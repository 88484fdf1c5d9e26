/*
 * Lists a host folder with opendir/readdir, and turns a raw name into text only when it survives a
 * round trip through the host's file-name encoding.
 */
#include "platform/machine/ZvDirectoryEntries.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>

bool ReadDirectory(const QString &AHostFolder, QList<TZvDirectoryEntry> &AEntries) {
  AEntries.clear();
  DIR *dir = ::opendir(QFile::encodeName(AHostFolder).constData());
  if (!dir)
    return false;
  // A null readdir means either the end or an error, so errno is cleared before each call and only
  // a non-zero value afterwards marks a failed read.
  errno = 0;
  while (const dirent *entry = ::readdir(dir)) {
    const char *name = entry->d_name;
    if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))))
      AEntries.append({QByteArray(name), entry->d_type});
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  // Restored because closedir may change errno, and callers read it after a false result.
  errno = error;
  return error == 0;
}

bool DecodeHostName(const QByteArray &AName, QString &AText) {
  AText = QFile::decodeName(AName);
  return QFile::encodeName(AText) == AName;
}
