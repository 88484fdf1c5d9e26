#pragma once
// The response body as text lines (TIEHTTP.result_sl), made from the bytes
// the first time they are read: a body nobody reads as lines costs no
// conversion and no memory beyond the bytes it shares with result_raw.
// Reading it gives exactly the lines a string list would hold. One thread.
#include <QByteArray>
#include <QStringList>
#include <optional>

class TZvResultLines {
public:
  enum TCharset { Ansi, Utf8, Utf16 };

  // The lines of ABytes read in ACharset; ABytes is shared, not copied.
  void Assign(const QByteArray &ABytes, TCharset ACharset);
  void clear();

  const QStringList &Lines() const;
  operator const QStringList &() const { return Lines(); }
  qsizetype size() const { return Lines().size(); }
  qsizetype count() const { return Lines().size(); }
  bool isEmpty() const { return FBytes.isEmpty() || Lines().isEmpty(); }
  const QString &operator[](qsizetype AIndex) const { return Lines()[AIndex]; }
  const QString &at(qsizetype AIndex) const { return Lines().at(AIndex); }
  QString value(qsizetype AIndex) const { return Lines().value(AIndex); }
  QString join(const QString &ASeparator) const { return Lines().join(ASeparator); }
  QStringList::const_iterator begin() const { return Lines().begin(); }
  QStringList::const_iterator end() const { return Lines().end(); }
  friend bool operator==(const TZvResultLines &A, const QStringList &B) { return A.Lines() == B; }

private:
  QByteArray FBytes;
  TCharset FCharset = Ansi;
  mutable std::optional<QStringList> FLines;
};
