/*
 * Lists one host folder for names that match a Windows wildcard mask, compared character by
 * character with SameName. MatchesMask adds the rules for masks ending in "." or ".*" on top of
 * plain glob matching. FindFiles turns the pattern's folder into a host path, reads its entries,
 * and uses stat on links and entries of unknown type to tell folders from files. Names that cannot
 * be decoded are left out, and those that are not folders are counted.
 */
#include "platform/disk/ZvFileSearch.h"

#include "platform/machine/ZvDirectoryEntries.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvPath.h"

#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

namespace {
bool SameChar(QChar A, QChar B) { return SameName(QStringView(&A, 1), QStringView(&B, 1)); }

// Glob matching with one remembered star to go back to.
bool Glob(QStringView AName, QStringView AMask) {
  // starMask and starName keep the last star and the name position where it began; on a mismatch
  // the star takes one more character. For example, "a*c" against "abbc" goes back twice before
  // matching.
  qsizetype n = 0, m = 0, starMask = -1, starName = 0;
  while (n < AName.size()) {
    if (m < AMask.size() && AMask[m] == QLatin1Char('*')) {
      starMask = m++;
      starName = n;
    } else if (m < AMask.size() && (AMask[m] == QLatin1Char('?') || SameChar(AMask[m], AName[n]))) {
      ++n;
      ++m;
    } else if (starMask >= 0) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  // Trailing stars match an empty rest, so "ab*" takes "ab".
  while (m < AMask.size() && AMask[m] == QLatin1Char('*'))
    ++m;
  return m == AMask.size();
}
} // namespace

bool MatchesMask(const QString &AName, const QString &AMask) {
  if (Glob(AName, AMask))
    return true;
  // "x.*" also takes names without a dot, and "x." takes only those.
  if (AName.contains(QLatin1Char('.')))
    return false;
  if (AMask.endsWith(QLatin1String(".*")))
    return Glob(AName, QStringView(AMask).chopped(2));
  return AMask.endsWith(QLatin1Char('.')) && Glob(AName, QStringView(AMask).chopped(1));
}

QList<TZvFoundFile> FindFiles(const QString &APattern, qsizetype *AUndecodableFiles) {
  QList<TZvFoundFile> result;
  if (AUndecodableFiles)
    *AUndecodableFiles = 0;
  const QString mask = ExtractFileName(APattern);
  const QString folder = ExtractFilePath(APattern);
  const QString host = HostPath(folder.isEmpty() ? QStringLiteral(".") : folder);
  QList<TZvDirectoryEntry> entries;
  if (host.isEmpty() || mask.isEmpty() || !ReadDirectory(host, entries))
    return result;
  const QByteArray prefix = QFile::encodeName(host) + '/';
  QString name;
  for (const TZvDirectoryEntry &entry : std::as_const(entries)) {
    const bool decodable = DecodeHostName(entry.Name, name);
    if (!MatchesMask(name, mask))
      continue;
    // The entry's type answers for all but links and file systems that
    // do not tell it.
    bool directory = entry.Type == DT_DIR;
    bool regular = entry.Type == DT_REG;
    struct stat st;
    // A broken link fails stat and stays neither folder nor regular file.
    if ((entry.Type == DT_LNK || entry.Type == DT_UNKNOWN) && ::stat((prefix + entry.Name).constData(), &st) == 0) {
      directory = S_ISDIR(st.st_mode);
      regular = S_ISREG(st.st_mode);
    }
    if (decodable)
      result.append({name, directory, regular});
    else if (!directory && AUndecodableFiles)
      ++*AUndecodableFiles;
  }
  return result;
}
