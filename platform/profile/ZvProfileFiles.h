#pragma once
// The Windows profile-file functions on ini files named by Windows paths,
// and the platform's ini-file class over them. Nothing is cached: every
// call reads the file anew. A change holds the file's lock from its load to
// its write (TZvIniLock: beside and renamed, or in place where a rename
// would change what the file is).
//
// Text: UTF-16 LE (or UTF-8, or UTF-16 BE) when the file starts with that
// byte-order mark, else the machine's ANSI code page; new files are ANSI.
// Lines end with CR LF when written; CR LF, LF and CR are read.
#include "platform/machine/ZvError.h"

#include <QList>
#include <QString>

// Copies the value of AKeyName in the section AAppName into AReturnedString,
// at most ASize - 1 characters: surrounding spaces and one pair of enclosing
// quotes (" or ') are removed. Names compare without regard to case; the
// first section and the first key of that name count; lines starting with
// ";" are comments. When the file, section or key is missing (or the file
// cannot be read) ADefault is copied, less its trailing spaces. Returns the
// number of characters copied.
quint32 GetPrivateProfileStringW(const QString &AAppName, const QString &AKeyName, const QString &ADefault,
                                 QString &AReturnedString, quint32 ASize, const QString &AFileName);

// Sets AKeyName=AString in the section AAppName: the key's line is replaced
// in place, or the line is appended to its section, or the section is
// appended to the end of the file; a missing file is created. A null AString
// removes the key; a null AKeyName removes the whole section. False when the
// file cannot be written (also when another change holds its lock longer
// than a change may take, 10 s, or when it holds bytes its encoding cannot
// decode).
bool WritePrivateProfileStringW(const QString &AAppName, const QString &AKeyName, const QString &AString,
                                const QString &AFileName);

// The same, telling a file that will never take the write (undecodable
// bytes, a result too large for a settings file) and a lock held all that
// time from a failure that may pass.
enum class TZvProfileWrite { Written, Failed, Undecodable, TooLarge, Busy };
TZvProfileWrite WriteProfileString(const QString &AAppName, const QString &AKeyName, const QString &AString,
                                   const QString &AFileName);

// Several such writes, in order, under one lock and with one rewrite of the
// file (a non-null section each).
struct TZvProfileEntry {
  QString Section, Key, Value;
};
TZvProfileWrite WriteProfileStrings(const QList<TZvProfileEntry> &AEntries, const QString &AFileName);

// Raised by TIniFile when a write fails: "Unable to write to <file name>".
class EIniFileException : public EZvError {
public:
  explicit EIniFileException(const QString &AMessage, TZvProfileWrite AReason = TZvProfileWrite::Failed)
      : EZvError(AMessage), FReason(AReason) {}
  // Failed, or why no retry helps: the file holds bytes its encoding cannot
  // decode, the result would be too large, or another change held the
  // file's lock all the time a change may take.
  TZvProfileWrite Reason() const { return FReason; }

private:
  TZvProfileWrite FReason;
};

// The platform's ini-file class on the profile-file functions.
class TIniFile {
public:
  explicit TIniFile(const QString &AFileName) : FFileName(AFileName) {}
  virtual ~TIniFile() = default;
  const QString &FileName() const { return FFileName; }
  // At most 2,047 characters, as the platform's read buffer holds.
  QString ReadString(const QString &ASection, const QString &AIdent, const QString &ADefault) const;
  // Raises EIniFileException when the write fails.
  void WriteString(const QString &ASection, const QString &AIdent, const QString &AValue);
  // The same for several values at once, with one rewrite of the file.
  void WriteStrings(QList<TZvProfileEntry> AEntries);
  // Flushes the platform's cache for the file; nothing is cached here.
  void UpdateFile() {}

private:
  QString FFileName;
};
