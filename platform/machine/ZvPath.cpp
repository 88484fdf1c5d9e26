/*
 * Implements the header's path text rules with plain string scans. File name, folder and extension
 * all split at the last "\", "/" or ":". Names are compared either unit by unit upper-cased
 * (SameName) or with ASCII-only folding (SameText). IsValidWindowsFileName checks length, reserved
 * characters and trailing dots and blanks before it rejects device names.
 */
#include "platform/machine/ZvPath.h"

#include <QStringList>

namespace {
bool IsNameBoundary(QChar c) {
  return c == QLatin1Char('\\') || c == QLatin1Char('/') || c == QLatin1Char(':');
}

qsizetype LastBoundary(const QString &APath) {
  for (qsizetype i = APath.size() - 1; i >= 0; --i)
    if (IsNameBoundary(APath[i]))
      return i;
  return -1;
}

qsizetype ExtensionStart(const QString &APath) {
  const qsizetype nameStart = LastBoundary(APath) + 1;
  const qsizetype dot = APath.lastIndexOf(QLatin1Char('.'));
  // A dot before the last boundary belongs to a folder: "a.b\c" has its boundary at 3 and its dot
  // at 1, so the result is -1 and ChangeFileExt appends.
  return dot >= nameStart ? dot : -1;
}

QChar FoldAscii(QChar c) {
  // Only a to z are folded, so SameText("é", "É") is false.
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ? QChar(c.unicode() - 32) : c;
}
} // namespace

QString IncludeTrailingPathDelimiter(const QString &APath) {
  return APath.endsWith(PathDelim) ? APath : APath + PathDelim;
}

QString ExcludeTrailingPathDelimiter(const QString &APath) {
  // Removes at most one trailing delimiter.
  return APath.endsWith(PathDelim) ? APath.left(APath.size() - 1) : APath;
}

QString ExtractFileName(const QString &APath) { return APath.mid(LastBoundary(APath) + 1); }

QString ExtractFilePath(const QString &APath) { return APath.left(LastBoundary(APath) + 1); }

QString ExtractFileDrive(const QString &APath) {
  if (APath.size() >= 2 && APath[1] == QLatin1Char(':') && APath[0].isLetter())
    return APath.left(2);
  return QString();
}

QString ExtractFileExt(const QString &APath) {
  const qsizetype dot = ExtensionStart(APath);
  return dot < 0 ? QString() : APath.mid(dot);
}

QString ChangeFileExt(const QString &APath, const QString &AExt) {
  const qsizetype dot = ExtensionStart(APath);
  return (dot < 0 ? APath : APath.left(dot)) + AExt;
}

QString UpperName(QStringView AName) {
  // Each unit is upper-cased on its own, so the result keeps the length of AName.
  QString upper(AName.size(), Qt::Uninitialized);
  QChar *out = upper.data();
  for (const QChar c : AName)
    *out++ = c.toUpper();
  return upper;
}

bool SameName(QStringView A, QStringView B) {
  if (A.size() != B.size())
    return false;
  for (qsizetype i = 0; i < A.size(); ++i)
    if (A[i] != B[i] && A[i].toUpper() != B[i].toUpper())
      return false;
  return true;
}

bool SameText(const QString &A, const QString &B) {
  if (A.size() != B.size())
    return false;
  for (qsizetype i = 0; i < A.size(); ++i)
    if (FoldAscii(A[i]) != FoldAscii(B[i]))
      return false;
  return true;
}

namespace {
// Names Windows gives to devices in every folder, with or without extension.
bool IsDeviceName(const QString &AName) {
  // With no dot, indexOf gives -1 and left(-1) returns the whole name, so "CON" and "CON.txt" both
  // give the stem "CON".
  QString stem = AName.left(AName.indexOf(QLatin1Char('.')));
  // Trailing blanks are stripped, so "NUL .txt" still counts as a device.
  while (stem.endsWith(QLatin1Char(' ')))
    stem.chop(1);
  static const QStringList fixed = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                    QStringLiteral("NUL")};
  for (const QString &device : fixed)
    if (SameText(stem, device))
      return true;
  // Only four-character stems can be COM or LPT port names.
  if (stem.size() != 4)
    return false;
  const QString port = stem.left(3);
  const QChar number = stem[3];
  // "COM1" to "COM9", "COM0", and the superscript digits Windows also reserves.
  const bool portNumber = (number >= QLatin1Char('0') && number <= QLatin1Char('9')) || number == QChar(0xB9) ||
                          number == QChar(0xB2) || number == QChar(0xB3);
  return portNumber && (SameText(port, QStringLiteral("COM")) || SameText(port, QStringLiteral("LPT")));
}
} // namespace

bool IsValidWindowsFileName(const QString &AName) {
  // The 255 limit counts UTF-16 units.
  if (AName.isEmpty() || AName.size() > 255 || AName == QLatin1String(".") || AName == QLatin1String(".."))
    return false;
  if (AName.endsWith(QLatin1Char('.')) || AName.endsWith(QLatin1Char(' ')))
    return false;
  for (const QChar c : AName)
    if (c.unicode() < 0x20 || QStringView(u"<>:\"/\\|?*").contains(c))
      return false;
  return !IsDeviceName(AName);
}

bool IsValidWindowsPath(const QString &APath) {
  for (qsizetype i = 0; i < APath.size(); ++i) {
    const QChar c = APath[i];
    if (c.unicode() < 32 || QStringView(u"<>\"|?*").contains(c))
      return false;
    // A ":" passes only at index 1 after a letter: "C:\x" passes, and "C:\a:b" fails.
    if (c == QLatin1Char(':') && !(i == 1 && APath[0].isLetter()))
      return false;
  }
  return true;
}
