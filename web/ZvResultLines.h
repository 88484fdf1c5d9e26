#pragma once
// The response body as text lines (TIEHTTP.result_sl), made from the bytes
// the first time they are read: a body nobody reads as lines costs no
// conversion and no memory beyond the bytes it shares with result_raw.
// It reads as a string list does: every const operation of QStringList is
// here, const reads may come from several threads at once (the first one
// makes the lines under a lock), and the list a reference was taken to
// lives as long as the component and shows the lines of the latest body:
// once the lines were read, every new body is made into lines at once.
#include <QByteArray>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <utility>

class TZvResultLines {
public:
  enum TCharset { Ansi, Utf8, Utf16 };

  TZvResultLines() = default;
  TZvResultLines(const TZvResultLines &) = delete;
  TZvResultLines &operator=(const TZvResultLines &) = delete;

  // The lines of ABytes read in ACharset; ABytes is shared, not copied.
  // Not while another thread reads.
  void Assign(const QByteArray &ABytes, TCharset ACharset);
  void clear() { Assign({}, Ansi); }

  const QStringList &Lines() const;
  operator const QStringList &() const { return Lines(); }
  // QStringList's const operations, with all their overloads.
#define ZV_LIST_READ(name)                                                                                     \
  template <typename... TArgs> decltype(auto) name(TArgs &&...AArgs) const {                                 \
    return Lines().name(std::forward<TArgs>(AArgs)...);                                                      \
  }
  ZV_LIST_READ(join) ZV_LIST_READ(contains) ZV_LIST_READ(indexOf) ZV_LIST_READ(lastIndexOf) ZV_LIST_READ(filter)
  ZV_LIST_READ(mid) ZV_LIST_READ(value) ZV_LIST_READ(size) ZV_LIST_READ(count) ZV_LIST_READ(length)
  ZV_LIST_READ(isEmpty) ZV_LIST_READ(empty) ZV_LIST_READ(at) ZV_LIST_READ(first) ZV_LIST_READ(last)
  ZV_LIST_READ(front) ZV_LIST_READ(back) ZV_LIST_READ(begin) ZV_LIST_READ(end) ZV_LIST_READ(cbegin)
  ZV_LIST_READ(cend) ZV_LIST_READ(constBegin) ZV_LIST_READ(constEnd)
#undef ZV_LIST_READ
  const QString &operator[](qsizetype AIndex) const { return Lines()[AIndex]; }
  friend bool operator==(const TZvResultLines &A, const QStringList &B) { return A.Lines() == B; }
  friend bool operator!=(const TZvResultLines &A, const QStringList &B) { return A.Lines() != B; }

private:
  void Make() const; // under FMutex

  QByteArray FBytes;
  TCharset FCharset = Ansi;
  mutable std::mutex FMutex;
  mutable std::atomic<bool> FMade{true}; // FLines holds the lines of FBytes
  mutable std::atomic<bool> FRead{false}; // someone read the lines
  mutable QStringList FLines;
};
