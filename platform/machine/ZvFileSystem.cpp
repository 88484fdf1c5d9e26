/*
 * Maps Windows paths onto host paths and runs the machine's file calls through that mapping.
 * SplitWindowsPath turns a drive, rooted or relative path into a drive letter and clean steps,
 * filling in from the machine's current folder. HostPath finds the drive's host folder in
 * Machine().Drives and walks the steps. It compares a step with the folder's listing, ignoring
 * case, only when the exact name is missing. Every file call below goes through HostPath and
 * treats an empty result as failure.
 */
#include "platform/machine/ZvFileSystem.h"

#include "platform/machine/ZvDirectoryEntries.h"
#include "platform/machine/ZvHostPath.h"
#include "platform/machine/ZvPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <climits>

namespace {
// Splits a Windows path into its drive letter and its folder steps, with "."
// and ".." resolved as Windows resolves them (textually, never above the root).
bool SplitWindowsPath(const QString &AWinPath, QChar &ADrive, QStringList &ASteps) {
  QString path = AWinPath;
  path.replace(QLatin1Char('/'), PathDelim);
  // An empty path or a UNC name such as "\\server\share" has no drive letter and is refused.
  if (path.isEmpty() || path.startsWith(QStringLiteral("\\\\")))
    return false;
  const QString drive = ExtractFileDrive(path);
  if (!drive.isEmpty()) {
    path = path.mid(2);
    if (!path.startsWith(PathDelim)) // "C:name" is relative to the drive's root here
      path.prepend(PathDelim);
  } else if (!path.startsWith(PathDelim)) {
    // A relative path is retried after the current folder is put in front, so "a\b" with current
    // folder "C:\Work" becomes "C:\Work\a\b".
    path = IncludeTrailingPathDelimiter(Machine().CurrentFolder) + path;
    return SplitWindowsPath(path, ADrive, ASteps);
  } else {
    // A rooted path without a drive, such as "\x", takes the current folder's drive. If that
    // folder has no drive, the path fails.
    const QString current = ExtractFileDrive(Machine().CurrentFolder);
    if (current.isEmpty())
      return false;
    path.prepend(current);
    return SplitWindowsPath(path, ADrive, ASteps);
  }
  ADrive = drive[0].toUpper();
  ASteps.clear();
  for (const QString &step : path.split(PathDelim, Qt::SkipEmptyParts)) {
    if (step == QLatin1String("."))
      continue;
    if (step == QLatin1String("..")) {
      // A ".." at the root is dropped, so "C:\..\a" gives the steps ["a"].
      if (!ASteps.isEmpty())
        ASteps.removeLast();
      continue;
    }
    ASteps.append(step);
  }
  return true;
}

// One pass over the folder as the kernel lists it, stopping at the first
// match: no sorting, no stat of the entries.
QString FindStepIgnoringCase(const QString &AFolder, const QString &AStep) {
  QList<TZvDirectoryEntry> entries;
  // A failed read is ignored: the list is empty and nothing matches. Names that do not decode are
  // skipped too.
  ReadDirectory(AFolder, entries);
  QString name;
  for (const TZvDirectoryEntry &entry : std::as_const(entries))
    if (DecodeHostName(entry.Name, name) && SameName(name, AStep))
      return name;
  return QString();
}

} // namespace

QString HostPath(const QString &AWinPath) {
  QChar drive;
  QStringList steps;
  if (!SplitWindowsPath(AWinPath, drive, steps))
    return QString();
  const auto root = Machine().Drives.constFind(drive);
  if (root == Machine().Drives.constEnd())
    return QString();
  QString host = QDir::cleanPath(*root);
  // A path that exists as written needs no search: one look instead of one
  // for each step.
  if (!steps.isEmpty()) {
    const QString direct = JoinHostPath(host, steps.join(QLatin1Char('/')));
    if (QFileInfo::exists(direct))
      return direct;
  }
  bool lookingUp = true;
  for (const QString &step : steps) {
    QString name = step;
    // After one step is not found, searching stops and the remaining steps are joined as written.
    // A path to a file not yet made therefore still gets a host path.
    if (lookingUp && !QFileInfo::exists(JoinHostPath(host, step))) {
      const QString found = FindStepIgnoringCase(host, step);
      if (found.isEmpty())
        lookingUp = false;
      else
        name = found;
    }
    host = JoinHostPath(host, name);
  }
  return host;
}

QString WindowsPathFromHost(const QString &AHostPath) {
  return WindowsPathOnMachine(AHostPath, Machine());
}

bool DirectoryExists(const QString &AWinPath) {
  const QString host = HostPath(AWinPath);
  return !host.isEmpty() && QFileInfo(host).isDir();
}

bool FileExists(const QString &AWinPath) {
  const QString host = HostPath(AWinPath);
  return !host.isEmpty() && QFileInfo(host).isFile();
}

bool ForceDirectories(const QString &AWinPath) {
  const QString host = HostPath(AWinPath);
  // mkpath also returns true when the folder already exists.
  return !host.isEmpty() && QDir().mkpath(host);
}

bool CreateDir(const QString &AWinPath) {
  // Only CreateDir checks the Windows name rules before mapping.
  const QString host = IsValidWindowsPath(AWinPath) ? HostPath(AWinPath) : QString();
  return !host.isEmpty() && QDir().mkdir(host);
}

bool DeleteFile(const QString &AWinPath) {
  const QString host = HostPath(AWinPath);
  return !host.isEmpty() && QFileInfo(host).isFile() && QFile::remove(host);
}

bool HostCanHoldFile(const QString &AWinPath) {
  const QString host = HostPath(AWinPath);
  if (host.isEmpty())
    return false;
  // The last step's encoded bytes are checked against NAME_MAX, and the whole path must stay below
  // PATH_MAX, which counts the terminating NUL.
  return QFile::encodeName(HostNameOf(host)).size() <= NAME_MAX && QFile::encodeName(host).size() < PATH_MAX;
}

QString GetWindowsDirectory() { return Machine().WindowsFolder; }
