#pragma once
// What both access paths to ini files share: reading the text with its
// encoding, the line rules, the lock that a change holds from its load to
// its rename, and writing the new text beside the old file.
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <initializer_list>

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
// rename; readers take none. The file is locked itself (an absent one is
// created empty), and the lock is taken again when a rename replaced the
// file meanwhile. A process that dies releases it. A read-only file is not
// locked (Error() is EACCES): a rename would replace it.
class TZvIniLock {
public:
  // Waits at most ATimeoutMs; Locked() tells whether it got the lock.
  TZvIniLock(const QString &AHostPath, int ATimeoutMs);
  ~TZvIniLock();
  TZvIniLock(const TZvIniLock &) = delete;
  TZvIniLock &operator=(const TZvIniLock &) = delete;
  bool Locked() const { return FHandle >= 0; }
  int Error() const { return FError; } // errno of the failure, 0 after a time-out

private:
  int FHandle = -1;
  int FError = 0;
};

// Puts the pieces, one after the other, in place of the file through
// TZvReplacingFile (a replaced file keeps its mode); raises EZvOSError.
void ReplaceIniFile(const QString &AHostPath, std::initializer_list<QByteArrayView> APieces);
