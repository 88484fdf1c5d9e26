/*
 * Lists a folder's entries and keeps those whose names match a mask. FindFiles splits the pattern
 * into folder and mask and tests each entry with MatchesMask, which runs Glob with letter case
 * ignored.
 */
#include "platform/files/ZvFileSearch.h"

#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvPath.h"

#include <QDir>
#include <QFileInfo>

namespace {
bool SameChar(QChar A, QChar B) { return A == B || A.toCaseFolded() == B.toCaseFolded(); }

// Glob matching with one remembered star to go back to.
bool Glob(QStringView AName, QStringView AMask) {
  qsizetype n = 0, m = 0, starMask = -1, starName = 0;
  while (n < AName.size()) {
    if (m < AMask.size() && AMask[m] == QLatin1Char('*')) {
      starMask = m++;
      starName = n;
    } else if (m < AMask.size() && (AMask[m] == QLatin1Char('?') || SameChar(AMask[m], AName[n]))) {
      ++n;
      ++m;
    } else if (starMask >= 0) {
      // On a mismatch after a star, the star takes one more name character and matching resumes
      // after it: name "ab.c" with mask "*.c" tries the star over "", "a", then "ab", and matches.
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < AMask.size() && AMask[m] == QLatin1Char('*'))
    ++m;
  return m == AMask.size();
}
} // namespace

bool MatchesMask(const QString &AName, const QString &AMask) {
  if (Glob(AName, AMask))
    return true;
  // Name "readme" with mask "*.*" fails the first glob for lack of a dot, then matches the
  // remaining "*".
  return AMask.endsWith(QLatin1String(".*")) && !AName.contains(QLatin1Char('.')) &&
         Glob(AName, QStringView(AMask).chopped(2));
}

QList<TZvFoundFile> FindFiles(const QString &APattern) {
  QList<TZvFoundFile> result;
  const QString mask = ExtractFileName(APattern);
  const QString folder = ExtractFilePath(APattern);
  // An empty folder part means the current folder; an empty host path or mask gives no entries.
  const QString host = HostPath(folder.isEmpty() ? QStringLiteral(".") : folder);
  if (host.isEmpty() || mask.isEmpty())
    return result;
  const QDir dir(host);
  const QStringList names =
      dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const QString &name : names)
    if (MatchesMask(name, mask))
      result.append({name, QFileInfo(dir.filePath(name)).isDir()});
  return result;
}
