#pragma once
// Text rules of Windows paths ("\" separator, drive designators, names
// compared without regard to letter case). Pure text: nothing here asks the disk.
#include <QString>

inline constexpr QChar PathDelim = QLatin1Char('\\');

// Appends "\" unless present; an empty text becomes "\".
QString IncludeTrailingPathDelimiter(const QString &APath);
QString ExcludeTrailingPathDelimiter(const QString &APath);
// The part after the last "\", "/" or ":".
QString ExtractFileName(const QString &APath);
// Everything up to and including the last "\", "/" or ":".
QString ExtractFilePath(const QString &APath);
// "C:" of "C:\x", empty when the path names no drive.
QString ExtractFileDrive(const QString &APath);
// From the last dot of the file name on; empty when the name has none.
QString ExtractFileExt(const QString &APath);
// Replaces the extension, or appends AExt when the name has none.
QString ChangeFileExt(const QString &APath, const QString &AExt);
// ASCII case folding, as Windows compares names.
bool SameText(const QString &A, const QString &B);
// A name as Windows compares it (files, ini and registry names): each UTF-16
// unit upper-cased on its own by its table, never into two, never by case
// folding; the Kelvin, Angstrom and Ohm signs, U+03F4 and the capital sharp
// s stay themselves.
QString UpperName(QStringView AName);
// Two names that UpperName makes equal.
bool SameName(QStringView A, QStringView B);
// True when Windows can hold AName as a file name in a folder: not empty, no
// "." or "..", no control characters nor <>:"/\|?*, no trailing dot or blank,
// at most 255 characters, and not a device name (CON, NUL.txt, COM1, ...).
bool IsValidWindowsFileName(const QString &AName);
// False when the path holds a character Windows refuses in names: <>"|?*,
// control characters, or ":" anywhere but after the drive letter.
bool IsValidWindowsPath(const QString &APath);
