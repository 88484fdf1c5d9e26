#pragma once
// What both access paths to ini files share: reading the text with its
// encoding, the line rules, and the lock that a change holds from its load
// to its write, which also writes the new text.
#include <QByteArray>
#include <QString>
#include <QStringView>

enum class TZvTextEncoding { Ansi, Utf8, Utf16LE, Utf16BE };

struct TZvIniText {
  QString Text;
  TZvTextEncoding Encoding = TZvTextEncoding::Ansi; // a missing file is ANSI
  bool Exists = false;
  bool Clean = true; // false when some bytes did not decode (they became U+FFFD)
  QByteArray Bytes;  // as read; in ANSI every character is one byte
};

// Decodes a byte-order mark's encoding (UTF-8, UTF-16 LE or BE), else the
// machine's ANSI code page.
TZvIniText DecodeIniText(const QByteArray &ABytes);
// Reads a host file; an absent one gives an empty text. Raises EZvOSError
// when the file exists but cannot be read.
TZvIniText ReadIniText(const QString &AHostPath);
// The bytes of AText in AEncoding, with its byte-order mark; lines end with CR LF.
QByteArray EncodeIniText(QStringView AText, TZvTextEncoding AEncoding);

inline bool IsIniBlank(QChar C) { return C == QLatin1Char(' ') || C == QLatin1Char('\t'); }
QStringView TrimIni(QStringView AText);
// The next line of AText from APos (CR LF, LF or CR end it); APos moves past
// its end.
QStringView NextIniLine(QStringView AText, qsizetype &APos);
// A trimmed line that opens a section: "[" ... "]"; ASection gets the
// trimmed name between them.
bool IsSectionLine(QStringView ATrimmed, QStringView &ASection);

// Exclusive lock on an ini file, held from the load of a change to its
// write; readers take none. A symbolic link is followed to the file it names
// (a dangling one names the file to make). The file is locked itself: a
// missing one is made empty for the lock and removed again unless a change
// was written, and the lock is taken again when a rename replaced the file
// meanwhile. A process that dies releases it. A read-only file is not
// locked (Error() is EACCES).
class TZvIniLock {
public:
  // Waits at most ATimeoutMs; Locked() tells whether it got the lock.
  TZvIniLock(const QString &AHostPath, int ATimeoutMs);
  ~TZvIniLock();
  TZvIniLock(const TZvIniLock &) = delete;
  TZvIniLock &operator=(const TZvIniLock &) = delete;
  bool Locked() const { return FHandle >= 0; }
  int Error() const { return FError; } // errno of the failure, 0 after a time-out
  // The locked file, links followed.
  const QString &Path() const { return FPath; }

  // The text of the locked file; raises EZvOSError.
  TZvIniText Read() const;
  // Puts ABytes in place of the file. Written beside it and renamed when
  // that keeps the file what it is; in place under the lock when a rename
  // would change its owner, group or links, or when the folder takes no new
  // file (no right, no room). Raises EZvOSError; the file then stays as it
  // was, unless an in-place write broke off after it had begun.
  void Replace(QByteArrayView ABytes);

private:
  void WriteInPlace(QByteArrayView ABytes);
  int FHandle = -1;
  int FError = 0;
  QString FPath;
  qint64 FSize = 0;
  quint32 FMode = 0;
  bool FKeepsIdentity = false; // a rename would keep owner, group and links
  bool FCreated = false;
  bool FWritten = false;
};
