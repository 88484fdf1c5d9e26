/*
 * Tells whether names or handles reach one file by comparing the FileIdentity of their stat data:
 * SameFile through two open handles, FindSameFile by stat'ing Windows paths turned into host
 * paths, with links followed.
 */
#include "platform/disk/ZvSameFile.h"

#include "platform/disk/ZvFileIO.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvUnixCalls.h"

#include <QFile>
#include <sys/stat.h>

namespace {
// False when the path has no host form or stat fails, so such a path never matches.
bool StatWinPath(const QString &AWinPath, struct stat &AStat) {
  const QString host = HostPath(AWinPath);
  return !host.isEmpty() && ::stat(QFile::encodeName(host).constData(), &AStat) == 0;
}
} // namespace

bool SameFile(const TZvFile &AFile1, const TZvFile &AFile2) {
  struct stat st1, st2;
  return ::fstat(AFile1.Handle(), &st1) == 0 && ::fstat(AFile2.Handle(), &st2) == 0 &&
         FileIdentity(st1) == FileIdentity(st2);
}

QString FindSameFile(const QStringList &AWinPaths, const QString &AWinPath) {
  struct stat target, other;
  if (!StatWinPath(AWinPath, target))
    return QString();
  for (const QString &path : AWinPaths)
    if (StatWinPath(path, other) && FileIdentity(target) == FileIdentity(other))
      return path;
  return QString();
}
