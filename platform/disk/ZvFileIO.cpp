/*
 * Opens host files behind Windows paths and makes destination folders whose names match without
 * regard to case. TZvFile keeps one handle and raises an error naming the path when a system call
 * fails; its reads and writes take explicit positions, so no file offset is shared. TZvDestFolder
 * lists each host folder once into an index of exact and upper-cased names, then adds to it as
 * ForceFolder and FileName pick names, so later lookups see names chosen before they exist on
 * disk.
 */
#include "platform/disk/ZvFileIO.h"

#include "platform/machine/ZvError.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvHostPath.h"
#include "platform/machine/ZvPath.h"
#include "platform/machine/ZvUnixCalls.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- TZvFile ----

TZvFile::TZvFile(const QString &AWinPath, TOpenMode AMode) : FName(AWinPath) {
  // A Windows path with no host mapping is reported as a missing file.
  const QString host = HostPath(AWinPath);
  if (host.isEmpty())
    RaiseOSError(ENOENT, QStringLiteral("Cannot open file"), AWinPath);
  Open(host, AMode);
}

TZvFile TZvFile::OpenHost(const QString &AHostPath, TOpenMode AMode) {
  TZvFile file;
  file.FName = AHostPath;
  file.Open(AHostPath, AMode);
  return file;
}

void TZvFile::Open(const QString &AHostPath, TOpenMode AMode) {
  int flags = 0;
  switch (AMode) {
  case fmRead: flags |= O_RDONLY | O_NONBLOCK; break; // a FIFO must not block; files ignore it
  case fmReadWrite: flags |= O_RDWR; break;
  case fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  FHandle = OpenHandle(AHostPath, flags, 0666);
  if (!FHandle)
    RaiseOSError(errno, QStringLiteral("Cannot open file"), FName);
  struct stat st;
  // A directory opened read-only gives a valid handle, so directories are refused after the open,
  // closing the handle first.
  if (::fstat(Handle(), &st) == 0 && S_ISDIR(st.st_mode)) {
    Close();
    RaiseOSError(EISDIR, QStringLiteral("Cannot open file"), FName);
  }
}

TZvFile TZvFile::Unnamed(const QString &AHostFolder) {
  TZvFile file;
  file.FName = AHostFolder;
  const QByteArray folder = QFile::encodeName(AHostFolder);
  file.FHandle = OpenHandle(folder, O_TMPFILE | O_RDWR, 0600);
  // These errno values mean the kernel or file system cannot make unnamed files; any other error
  // is raised as it is.
  if (!file.FHandle && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a fresh name, removed at once.
    QByteArray name = folder + "/.zvtmp.XXXXXX";
    file.FHandle = TZvHandle(::mkostemp(name.data(), O_CLOEXEC));
    // Unlinking at once leaves the file reachable only through the handle, as an unnamed one would
    // be.
    if (file.FHandle)
      ::unlink(name.constData());
  }
  if (!file.FHandle)
    RaiseOSError(errno, QStringLiteral("Cannot create a file in"), AHostFolder);
  return file;
}

void TZvFile::Fail(const QString &AWhat) const { RaiseOSError(errno, AWhat, FName); }

qint64 TZvFile::Size() const {
  struct stat st;
  if (::fstat(Handle(), &st) != 0)
    Fail(QStringLiteral("Cannot read the size of"));
  return st.st_size;
}

QDateTime TZvFile::LastWriteTime() const {
  struct stat st;
  if (::fstat(Handle(), &st) != 0)
    Fail(QStringLiteral("Cannot read the time of"));
  // Whole seconds only: the nanoseconds of st_mtim are dropped.
  return QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
}

quint32 TZvFile::Permissions() const {
  struct stat st;
  if (::fstat(Handle(), &st) != 0)
    Fail(QStringLiteral("Cannot read the attributes of"));
  return st.st_mode & 07777;
}

qint64 TZvFile::ReadAt(qint64 APos, void *ABuffer, qint64 ACount) const {
  const ssize_t n = ReadFullAt(Handle(), ABuffer, size_t(ACount), off_t(APos));
  if (n < 0)
    Fail(QStringLiteral("Cannot read file"));
  return n;
}

void TZvFile::ReadExactAt(qint64 APos, void *ABuffer, qint64 ACount) const {
  // A short count means the file ended before APos + ACount; a read error was already raised by
  // ReadAt.
  if (ReadAt(APos, ABuffer, ACount) != ACount)
    throw EZvError(QStringLiteral("Unexpected end of file \"%1\"").arg(FName));
}

void TZvFile::WriteAt(qint64 APos, const void *ABuffer, qint64 ACount) {
  if (!WriteFullAt(Handle(), ABuffer, size_t(ACount), off_t(APos)))
    Fail(QStringLiteral("Cannot write file"));
}

void TZvFile::Truncate(qint64 ASize) {
  if (::ftruncate(Handle(), off_t(ASize)) != 0)
    Fail(QStringLiteral("Cannot truncate file"));
}

// ---- TZvDestFolder ----

TZvDestFolder::TZvDestFolder(const QString &AWinFolder) : FRoot(HostPath(AWinFolder)) {
  if (FRoot.isEmpty())
    RaiseOSError(ENOENT, QStringLiteral("Cannot create folder"), AWinFolder);
}

TZvDestFolder::TFolderIndex &TZvDestFolder::Index(const QString &AHostFolder) {
  // Each folder is listed once per object; later calls reuse this index, which Remember keeps
  // current.
  auto it = FIndexes.find(AHostFolder);
  if (it != FIndexes.end())
    return *it;
  TFolderIndex index;
  const QStringList names =
      QDir(AHostFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString &name : names) {
    index.Names.insert(name);
    // Folded maps the upper-cased name to the name on disk; of names that differ only in case, the
    // last one listed wins.
    index.Folded.insert(UpperName(name), name);
  }
  return *FIndexes.insert(AHostFolder, index);
}

QString TZvDestFolder::Resolve(const QString &AHostFolder, const QString &AName) {
  TFolderIndex &index = Index(AHostFolder);
  // An exact match comes first, so "a.txt" stays apart from "A.TXT" when both exist.
  if (index.Names.contains(AName))
    return AName;
  return index.Folded.value(UpperName(AName));
}

void TZvDestFolder::Remember(const QString &AHostFolder, const QString &AName) {
  TFolderIndex &index = Index(AHostFolder);
  index.Names.insert(AName);
  index.Folded.insert(UpperName(AName), AName);
}

QString TZvDestFolder::ForceFolder(const QStringList &ASteps) {
  // The root and its parents are made once per object; mkpath also succeeds on an existing folder.
  if (!FRootMade && !QDir().mkpath(FRoot))
    RaiseOSError(errno, QStringLiteral("Cannot create folder"), FRoot);
  FRootMade = true;
  QString folder = FRoot;
  for (const QString &step : ASteps) {
    const QString existing = Resolve(folder, step);
    const QString name = existing.isEmpty() ? step : existing;
    const QString path = JoinHostPath(folder, name);
    if (existing.isEmpty()) {
      // EEXIST means the name appeared after the listing; the step is still remembered and used as
      // given.
      if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
        FIndexes.insert(path, TFolderIndex()); // made by us: known to be empty
      else if (errno != EEXIST)
        RaiseOSError(errno, QStringLiteral("Cannot create folder"), path);
      Remember(folder, name);
    }
    folder = path;
  }
  return folder;
}

QString TZvDestFolder::FileName(const QString &AHostFolder, const QString &AName) {
  const QString existing = Resolve(AHostFolder, AName);
  if (!existing.isEmpty())
    return existing;
  // The name is remembered before any file exists, so a later request for "A.TXT" in the same
  // folder gets "a.txt".
  Remember(AHostFolder, AName);
  return AName;
}
