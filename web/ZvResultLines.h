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
  template <typename... TArgs> decltype(auto) join(TArgs &&...AArgs) const {
    return Lines().join(std::forward<TArgs>(AArgs)...);
  }
  template <typename... TArgs> decltype(auto) contains(TArgs &&...AArgs) const {
    return Lines().contains(std::forward<TArgs>(AArgs)...);
  }
  template <typename... TArgs> decltype(auto) indexOf(TArgs &&...AArgs) const {
    return Lines().indexOf(std::forward<TArgs>(AArgs)...);
  }
  template <typename... TArgs> decltype(auto) lastIndexOf(TArgs &&...AArgs) const {
    return Lines().lastIndexOf(std::forward<TArgs>(AArgs)...);
  }
  template <typename... TArgs> decltype(auto) filter(TArgs &&...AArgs) const {
    return Lines().filter(std::forward<TArgs>(AArgs)...);
  }
  template <typename... TArgs> decltype(auto) mid(TArgs &&...AArgs) const {
    return Lines().mid(std::forward<TArgs>(AArgs)...);
  }
  template <typename... TArgs> decltype(auto) value(TArgs &&...AArgs) const {
    return Lines().value(std::forward<TArgs>(AArgs)...);
  }
  qsizetype size() const { return Lines().size(); }
  qsizetype count() const { return Lines().size(); }
  qsizetype length() const { return Lines().size(); }
  bool isEmpty() const { return Lines().isEmpty(); }
  bool empty() const { return Lines().isEmpty(); }
  const QString &operator[](qsizetype AIndex) const { return Lines()[AIndex]; }
  const QString &at(qsizetype AIndex) const { return Lines().at(AIndex); }
  const QString &first() const { return Lines().first(); }
  const QString &last() const { return Lines().last(); }
  const QString &front() const { return Lines().front(); }
  const QString &back() const { return Lines().back(); }
  QStringList::const_iterator begin() const { return Lines().begin(); }
  QStringList::const_iterator end() const { return Lines().end(); }
  QStringList::const_iterator cbegin() const { return Lines().cbegin(); }
  QStringList::const_iterator cend() const { return Lines().cend(); }
  QStringList::const_iterator constBegin() const { return Lines().constBegin(); }
  QStringList::const_iterator constEnd() const { return Lines().constEnd(); }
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
