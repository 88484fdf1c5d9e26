/*
 * Splits and tests Windows-style path strings, where backslash, slash and colon all end a name, so
 * "C:a.txt" splits into "C:" and "a.txt". An extension starts at the last dot of the final name
 * only, and text comparison folds only ASCII letters.
 */
#include "ZvPath.h"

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
  // A dot before the last boundary, as in "a.b\c", gives -1, so a dot in a folder's name never
  // counts as an extension.
  return dot >= nameStart ? dot : -1;
}

QChar FoldAscii(QChar c) {
  // Only a-z are folded to upper case; other letters compare as they are, so "é" and "É" differ.
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ? QChar(c.unicode() - 32) : c;
}
} // namespace

QString IncludeTrailingPathDelimiter(const QString &APath) {
  return APath.endsWith(PathDelim) ? APath : APath + PathDelim;
}

QString ExcludeTrailingPathDelimiter(const QString &APath) {
  return APath.endsWith(PathDelim) ? APath.left(APath.size() - 1) : APath;
}

QString ExtractFileName(const QString &APath) { return APath.mid(LastBoundary(APath) + 1); }

// Keeps the boundary itself, so "C:\a\b.txt" gives "C:\a\", and a path without any boundary gives
// an empty string.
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

bool SameText(const QString &A, const QString &B) {
  if (A.size() != B.size())
    return false;
  for (qsizetype i = 0; i < A.size(); ++i)
    if (FoldAscii(A[i]) != FoldAscii(B[i]))
      return false;
  return true;
}

bool IsValidWindowsPath(const QString &APath) {
  for (qsizetype i = 0; i < APath.size(); ++i) {
    const QChar c = APath[i];
    if (c.unicode() < 32 || QStringView(u"<>\"|?*").contains(c))
      return false;
    // A colon passes only as the second character after a letter, as in "C:\x"; "C:a:b" and ":a"
    // fail.
    if (c == QLatin1Char(':') && !(i == 1 && APath[0].isLetter()))
      return false;
  }
  return true;
}
