#include "platform/disk/ZvReplacingFile.h"

#include "platform/machine/ZvDirectoryEntries.h"
#include "platform/machine/ZvError.h"
#include "platform/machine/ZvUnixCalls.h"
#include "platform/disk/ZvFileIO.h"

#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
// Set once an unnamed file could not be given a name: from then on the
// hidden named file is used from the start.
std::atomic<bool> UnnamedUnusable{false};

// Linking an unnamed file fails this way where it cannot be given a name.
bool CannotName(int AError) { return AError == ENOENT || AError == EPERM || AError == EACCES || AError == EINVAL; }

// The start of the hidden names of one target's writers.
QString HiddenPrefix(const QString &AHostTarget) {
  return HiddenNameFor(AHostTarget, HiddenPartKind) + QLatin1Char('.');
}

// Removes the hidden files of AHostTarget that no live writer holds.
void RemoveLeftHiddenFiles(const QString &AHostTarget) {
  const QString folder = HostFolderOf(AHostTarget);
  const QByteArray prefix = QFile::encodeName(HiddenPrefix(AHostTarget));
  QList<TZvDirectoryEntry> entries;
  if (!ReadDirectory(folder, entries))
    return;
  for (const TZvDirectoryEntry &entry : std::as_const(entries)) {
    if (!entry.Name.startsWith(prefix))
      continue;
    const QByteArray path = QFile::encodeName(folder) + '/' + entry.Name;
    const TZvHandle handle = OpenHandle(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!handle)
      continue;
    // A live writer holds its lock until the rename took the name away.
    struct stat held, named;
    if (::flock(handle.Get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(handle.Get(), &held) == 0 &&
        S_ISREG(held.st_mode) && ::lstat(path.constData(), &named) == 0 && FileIdentity(held) == FileIdentity(named))
      ::unlink(path.constData());
  }
}
} // namespace

int SyncFolderOf(const QString &AHostPath) {
  const TZvHandle folder = OpenHandle(HostFolderOf(AHostPath), O_RDONLY | O_DIRECTORY);
  if (!folder && errno == EACCES) {
    // A folder this user may write in but not read cannot be opened to
    // sync it: its whole file system is synced through the file instead.
    const TZvHandle file = OpenHandle(AHostPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!file)
      return EACCES;
    return ::syncfs(file.Get()) == 0 ? 0 : errno;
  }
  if (!folder)
    return errno;
  return ::fsync(folder.Get()) == 0 || errno == EINVAL ? 0 : errno;
}

namespace {
constexpr const char *AccessListName = "system.posix_acl_access";
} // namespace

bool HasAccessList(int AHandle) { return ::fgetxattr(AHandle, AccessListName, nullptr, 0) >= 0; }

bool RemoveAccessList(int AHandle) {
  return ::fremovexattr(AHandle, AccessListName) == 0 || errno == ENODATA || errno == ENOTSUP;
}

bool CopyExtendedAttributes(int AFrom, int ATo) {
  const ssize_t size = ::flistxattr(AFrom, nullptr, 0);
  if (size < 0)
    return errno == ENOTSUP;
  QByteArray names(size, Qt::Uninitialized);
  const ssize_t listed = ::flistxattr(AFrom, names.data(), size_t(names.size()));
  if (listed < 0)
    return false;
  for (const QByteArray &name : names.first(listed).split('\0')) {
    if (name.isEmpty())
      continue;
    const ssize_t length = ::fgetxattr(AFrom, name.constData(), nullptr, 0);
    if (length < 0)
      return false;
    QByteArray value(length, Qt::Uninitialized);
    const ssize_t read = ::fgetxattr(AFrom, name.constData(), value.data(), size_t(value.size()));
    if (read < 0 || ::fsetxattr(ATo, name.constData(), value.constData(), size_t(read), 0) != 0)
      return false;
  }
  return HasAccessList(AFrom) || RemoveAccessList(ATo);
}

quint32 DefaultFilePermissions() {
  // The kernel shows the umask without changing it; umask() could only read
  // it by setting it, which would race with files created on other threads.
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray &line : status.readAll().split('\n'))
      if (line.startsWith("Umask:"))
        return 0666 & ~line.mid(6).trimmed().toUInt(nullptr, 8);
  }
  return 0644;
}

TZvReplacingFile::TZvReplacingFile(const QString &AHostTarget)
    : TZvReplacingFile(AHostTarget, HostSiblingOf(AHostTarget, QString())) {}

TZvReplacingFile::TZvReplacingFile(const QString &AHostTarget, const QString &AHostTempFolder) : FTarget(AHostTarget) {
  if (AHostTarget.isEmpty() || AHostTarget.endsWith(QLatin1Char('/')))
    RaiseOSError(ENOENT, QStringLiteral("Cannot create file"), FTarget);
  const QString folder = AHostTempFolder.isEmpty() || AHostTempFolder.endsWith(QLatin1Char('/'))
                             ? AHostTempFolder
                             : AHostTempFolder + QLatin1Char('/');
  // Mode 0600 until committed.
  if (!UnnamedUnusable.load(std::memory_order_relaxed)) {
    FHandle = OpenHandle(folder.isEmpty() ? QStringLiteral(".") : folder, O_TMPFILE | O_RDWR, 0600);
    if (FHandle)
      return;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      RaiseOSError(errno, QStringLiteral("Cannot create file"), FTarget);
  }
  QByteArray temp = QFile::encodeName(folder + HiddenPartKind + QStringLiteral("XXXXXX"));
  FHandle = TZvHandle(::mkostemp(temp.data(), O_CLOEXEC));
  if (!FHandle)
    RaiseOSError(errno, QStringLiteral("Cannot create file"), FTarget);
  FTempPath = QFile::decodeName(temp);
}

TZvReplacingFile::~TZvReplacingFile() { Cancel(); }

void TZvReplacingFile::Cancel() {
  FHandle = TZvHandle();
  if (!FTempPath.isEmpty())
    ::unlink(QFile::encodeName(FTempPath).constData());
  FTempPath.clear();
}

int TZvReplacingFile::LinkUnnamed(const QByteArray &AName) const {
  // Naming an open file by its handle needs CAP_DAC_READ_SEARCH; its entry
  // in /proc does not. Which one works is found once.
  static std::atomic<bool> viaProc{false};
  if (!viaProc.load(std::memory_order_relaxed)) {
    if (::linkat(FHandle.Get(), "", AT_FDCWD, AName.constData(), AT_EMPTY_PATH) == 0)
      return 0;
    if (errno != ENOENT)
      return errno;
  }
  const QByteArray proc = "/proc/self/fd/" + QByteArray::number(FHandle.Get());
  if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, AName.constData(), AT_SYMLINK_FOLLOW) != 0)
    return errno;
  viaProc.store(true, std::memory_order_relaxed);
  return 0;
}

void TZvReplacingFile::NameComplete() {
  // The complete file gets a hidden name beside the target, which the
  // rename then moves over it: the target's mark and a random part, taken
  // only when free, so another writer's name, or one planted by another
  // user, is never removed nor waited for. The file is locked while it has
  // that name: what a killed writer left is the unlocked one.
  ::flock(FHandle.Get(), LOCK_EX | LOCK_NB);
  const QString prefix = JoinHostPath(HostFolderOf(FTarget), HiddenPrefix(FTarget));
  for (int attempt = 0;; ++attempt) {
    const QString name = prefix + QString::number(QRandomGenerator::system()->generate64(), 36);
    const int error = LinkUnnamed(QFile::encodeName(name));
    if (error == 0) {
      FTempPath = name;
      return;
    }
    if (CannotName(error)) {
      NameByCopy();
      return;
    }
    if (error != EEXIST || attempt == 100) {
      Cancel();
      RaiseOSError(error, QStringLiteral("Cannot create file"), FTarget);
    }
  }
}

void TZvReplacingFile::NameByCopy() {
  // The content moves into a hidden named file, with the mode and time the
  // unnamed one was given; later files are named from the start.
  QByteArray name = QFile::encodeName(JoinHostPath(HostFolderOf(FTarget), HiddenPartKind + QStringLiteral("XXXXXX")));
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named < 0) {
    const int error = errno;
    Cancel();
    RaiseOSError(error, QStringLiteral("Cannot create file"), FTarget);
  }
  const TZvHandle unnamed = std::move(FHandle);
  FHandle = TZvHandle(named);
  FTempPath = QFile::decodeName(name);
  const qint64 size = FSize;
  FSize = 0;
  struct stat st {};
  const bool known = ::fstat(unnamed.Get(), &st) == 0;
  auto cancelOnFailure = qScopeGuard([this] { Cancel(); });
  QByteArray buffer(qsizetype(qMin<qint64>(size, 1 << 20)), Qt::Uninitialized);
  for (qint64 at = 0; at < size;) {
    const ssize_t n = RetryInterrupted([&] {
      return ::pread(unnamed.Get(), buffer.data(), size_t(qMin<qint64>(buffer.size(), size - at)), off_t(at));
    });
    if (n <= 0)
      RaiseOSError(n < 0 ? errno : EIO, QStringLiteral("Cannot write file"), FTarget);
    Write(buffer.constData(), n);
    at += n;
  }
  if (!known)
    RaiseOSError(errno, QStringLiteral("Cannot write file"), FTarget);
  // Whatever the unnamed file was given goes with the content: owner,
  // access lists and other attributes, mode and time, and the sync.
  SetOwner(st.st_uid, st.st_gid);
  if (!CopyExtendedAttributes(unnamed.Get(), FHandle.Get()))
    RaiseOSError(errno, QStringLiteral("Cannot set the attributes of"), FTarget);
  SetPermissions(quint32(st.st_mode & 07777));
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (::futimens(FHandle.Get(), times) != 0)
    RaiseOSError(errno, QStringLiteral("Cannot set the time of"), FTarget);
  if (FDurable && ::fdatasync(FHandle.Get()) != 0)
    RaiseOSError(errno, QStringLiteral("Cannot write file"), FTarget);
  cancelOnFailure.dismiss();
  UnnamedUnusable.store(true, std::memory_order_relaxed);
}

void TZvReplacingFile::Write(const void *ABuffer, qint64 ACount) {
  if (!WriteFull(FHandle.Get(), ABuffer, size_t(ACount)))
    RaiseOSError(errno, QStringLiteral("Cannot write file"), FTarget);
  FSize += ACount;
}

void TZvReplacingFile::AppendHole(qint64 ACount) {
  FSize += ACount;
  if (::ftruncate(FHandle.Get(), off_t(FSize)) != 0 || ::lseek(FHandle.Get(), off_t(FSize), SEEK_SET) < 0)
    RaiseOSError(errno, QStringLiteral("Cannot write file"), FTarget);
}

qint64 TZvReplacingFile::CopyFrom(const TZvFile &ASource, qint64 APosition, qint64 ACount,
                                  qint64 AKnownSize) {
  if (FKernelCopy) {
    loff_t from = APosition;
    const ssize_t n = RetryInterrupted(
        [&] { return ::copy_file_range(ASource.Handle(), &from, FHandle.Get(), nullptr, size_t(ACount), 0); });
    if (n > 0) {
      FSize += n;
      return n;
    }
    if (n == 0 && APosition >= AKnownSize)
      return 0;
    // Some file systems cannot do it, and some special files claim an end
    // they do not have: the plain read below decides.
    if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      RaiseOSError(errno, QStringLiteral("Cannot copy into file"), FTarget);
    if (n < 0)
      FKernelCopy = false;
  }
  QByteArray buffer(qsizetype(qMin<qint64>(ACount, 1 << 20)), Qt::Uninitialized);
  const qint64 n = ASource.ReadAt(APosition, buffer.data(), buffer.size());
  Write(buffer.constData(), n);
  return n;
}

void TZvReplacingFile::SetPermissions(quint32 AMode) {
  if (::fchmod(FHandle.Get(), mode_t(AMode & 07777)) != 0)
    RaiseOSError(errno, QStringLiteral("Cannot set the attributes of"), FTarget);
  FModeSet = true;
}

void TZvReplacingFile::SetLastWriteTime(const QDateTime &ATime) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = time_t(ATime.toSecsSinceEpoch());
  times[1].tv_nsec = 0;
  if (::futimens(FHandle.Get(), times) != 0)
    RaiseOSError(errno, QStringLiteral("Cannot set the time of"), FTarget);
}

void TZvReplacingFile::SetOwner(quint32 AUser, quint32 AGroup) {
  struct stat st {};
  if (::fstat(FHandle.Get(), &st) != 0)
    RaiseOSError(errno, QStringLiteral("Cannot read the attributes of"), FTarget);
  if ((st.st_uid != AUser || st.st_gid != AGroup) && ::fchown(FHandle.Get(), uid_t(AUser), gid_t(AGroup)) != 0)
    RaiseOSError(errno, QStringLiteral("Cannot set the owner of"), FTarget);
}

void TZvReplacingFile::Commit() { Finish(true); }

void TZvReplacingFile::CommitNew() { Finish(false); }

void TZvReplacingFile::Finish(bool AReplace) {
  const QByteArray target = QFile::encodeName(FTarget);
  auto cancelOnFailure = qScopeGuard([this] { Cancel(); });
  if (!FModeSet) {
    struct stat old;
    const bool replacing = ::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode);
    SetPermissions(replacing ? quint32(old.st_mode & 07777) : DefaultFilePermissions());
  }
  if (FDurable && ::fdatasync(FHandle.Get()) != 0)
    RaiseOSError(errno, QStringLiteral("Cannot write file"), FTarget);
  cancelOnFailure.dismiss();
  bool named = false; // the content already carries the target's name
  if (FTempPath.isEmpty()) {
    // A free name (nearly always, for extraction and copies) takes the
    // complete file in one call.
    const int error = LinkUnnamed(target);
    named = error == 0;
    if (error == EEXIST && !AReplace) {
      Cancel();
      RaiseOSError(EEXIST, QStringLiteral("Cannot create file"), FTarget);
    }
    if (!named && error != EEXIST && !CannotName(error)) {
      Cancel();
      RaiseOSError(error, QStringLiteral("Cannot create file"), FTarget);
    }
    if (!named)
      NameComplete();
  }
  const int handle = FHandle.Release();
  // A hidden name keeps its lock until the rename: the close below is for
  // the errors a close may report.
  const TZvHandle locked(named ? -1 : ::dup(handle));
  if (::close(handle) != 0) {
    const int error = errno;
    if (named)
      ::unlink(target.constData());
    Cancel();
    RaiseOSError(error, QStringLiteral("Cannot write file"), FTarget);
  }
  if (!named) {
    const QByteArray temp = QFile::encodeName(FTempPath);
    // rename() replaces an existing file in one step and refuses a folder.
    int renamed = AReplace ? ::rename(temp.constData(), target.constData())
                           : ::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
    // A file system without the no-replace rename: a link refuses an
    // existing name as well.
    if (renamed != 0 && errno == EINVAL && !AReplace && (renamed = ::link(temp.constData(), target.constData())) == 0)
      ::unlink(temp.constData());
    if (renamed != 0) {
      const int error = errno;
      Cancel();
      RaiseOSError(error, QStringLiteral("Cannot create file"), FTarget);
    }
    FTempPath.clear();
  }
  if (!FDurable)
    return;
  // Durable files are few and precious: what killed writers of this one
  // left goes now.
  if (!named)
    RemoveLeftHiddenFiles(FTarget);
  if (const int error = SyncFolderOf(FTarget))
    RaiseOSError(error,
                 QStringLiteral("The new content is in place, but a power cut may still undo it: cannot sync the "
                                "folder of"),
                 FTarget);
}

void TZvReplacingFile::CommitAs(const QString &AHostTarget) {
  FTarget = AHostTarget;
  Commit();
}

TZvReplacingFileDevice::TZvReplacingFileDevice(TZvReplacingFile &AFile) : FFile(AFile) {
  open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 TZvReplacingFileDevice::writeData(const char *AData, qint64 ALength) {
  try {
    FFile.Write(AData, ALength);
    return ALength;
  } catch (const EZvError &E) {
    setErrorString(E.Message());
    return -1;
  }
}
