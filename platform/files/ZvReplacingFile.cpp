#include "platform/files/ZvReplacingFile.h"

#include "platform/machine/ZvError.h"
#include "platform/files/ZvFileIO.h"

#include <QFile>
#include <QCryptographicHash>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    : TZvReplacingFile(AHostTarget, AHostTarget.left(AHostTarget.lastIndexOf(QLatin1Char('/')) + 1)) {}

TZvReplacingFile::TZvReplacingFile(const QString &AHostTarget, const QString &AHostTempFolder) : FTarget(AHostTarget) {
  if (AHostTarget.isEmpty() || AHostTarget.endsWith(QLatin1Char('/')))
    Fail(ENOENT, QStringLiteral("Cannot create file"));
  const QString folder = AHostTempFolder.isEmpty() || AHostTempFolder.endsWith(QLatin1Char('/'))
                             ? AHostTempFolder
                             : AHostTempFolder + QLatin1Char('/');
  // Mode 0600 until committed.
  FHandle = ::open(folder.isEmpty() ? "." : QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC,
                   0600);
  if (FHandle >= 0)
    return;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    Fail(errno, QStringLiteral("Cannot create file"));
  QByteArray temp = QFile::encodeName(folder + QStringLiteral(".zvpart.XXXXXX"));
  FHandle = ::mkostemp(temp.data(), O_CLOEXEC);
  if (FHandle < 0)
    Fail(errno, QStringLiteral("Cannot create file"));
  FTempPath = QFile::decodeName(temp);
}

TZvReplacingFile::~TZvReplacingFile() { Cancel(); }

void TZvReplacingFile::Fail(int AError, const QString &AWhat) {
  throw EZvOSError(quint32(AError), QStringLiteral("%1 \"%2\": %3")
                                        .arg(AWhat, FTarget, QString::fromLocal8Bit(std::strerror(AError))));
}

void TZvReplacingFile::Cancel() {
  if (FHandle >= 0)
    ::close(FHandle);
  FHandle = -1;
  if (!FTempPath.isEmpty())
    ::unlink(QFile::encodeName(FTempPath).constData());
  FTempPath.clear();
}

int TZvReplacingFile::LinkUnnamed(const QByteArray &AName) const {
  // Naming an open file by its handle needs CAP_DAC_READ_SEARCH; its entry
  // in /proc does not. Which one works is found once.
  static std::atomic<bool> viaProc{false};
  if (!viaProc.load(std::memory_order_relaxed)) {
    if (::linkat(FHandle, "", AT_FDCWD, AName.constData(), AT_EMPTY_PATH) == 0)
      return 0;
    if (errno != ENOENT)
      return errno;
  }
  const QByteArray proc = "/proc/self/fd/" + QByteArray::number(FHandle);
  if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, AName.constData(), AT_SYMLINK_FOLLOW) != 0)
    return errno;
  viaProc.store(true, std::memory_order_relaxed);
  return 0;
}

void TZvReplacingFile::NameComplete() {
  // The complete file gets a hidden name beside the target, which the
  // rename then moves over it. The name follows from the target's, so that
  // what a writer stopped between link and rename leaves is taken by the
  // next one.
  const qsizetype slash = FTarget.lastIndexOf(QLatin1Char('/'));
  const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(FTarget.mid(slash + 1)), QCryptographicHash::Sha1);
  const QString name = FTarget.left(slash + 1) + QStringLiteral(".zvpart.") + QString::fromLatin1(hash.toHex().left(16));
  const QByteArray encoded = QFile::encodeName(name);
  int error = LinkUnnamed(encoded);
  if (error == EEXIST) {
    ::unlink(encoded.constData());
    error = LinkUnnamed(encoded);
  }
  if (error != 0) {
    Cancel();
    Fail(error, QStringLiteral("Cannot create file"));
  }
  FTempPath = name;
}

void TZvReplacingFile::Write(const void *ABuffer, qint64 ACount) {
  const char *in = static_cast<const char *>(ABuffer);
  while (ACount > 0) {
    const ssize_t n = ::write(FHandle, in, size_t(ACount));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      Fail(errno, QStringLiteral("Cannot write file"));
    }
    in += n;
    ACount -= n;
    FSize += n;
  }
}

qint64 TZvReplacingFile::CopyFrom(const TZvFile &ASource, qint64 APosition, qint64 ACount,
                                  qint64 AKnownSize) {
  while (FKernelCopy) {
    loff_t from = APosition;
    const ssize_t n = ::copy_file_range(ASource.Handle(), &from, FHandle, nullptr, size_t(ACount), 0);
    if (n > 0) {
      FSize += n;
      return n;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n == 0 && APosition >= AKnownSize)
      return 0;
    // Some file systems cannot do it, and some special files claim an end
    // they do not have: the plain read below decides.
    if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      Fail(errno, QStringLiteral("Cannot copy into file"));
    if (n < 0)
      FKernelCopy = false;
    break;
  }
  QByteArray buffer(qsizetype(qMin<qint64>(ACount, 1 << 20)), Qt::Uninitialized);
  const qint64 n = ASource.ReadAt(APosition, buffer.data(), buffer.size());
  Write(buffer.constData(), n);
  return n;
}

void TZvReplacingFile::SetPermissions(quint32 AMode) {
  if (::fchmod(FHandle, mode_t(AMode & 07777)) != 0)
    Fail(errno, QStringLiteral("Cannot set the attributes of"));
  FModeSet = true;
}

void TZvReplacingFile::SetLastWriteTime(const QDateTime &ATime) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = time_t(ATime.toSecsSinceEpoch());
  times[1].tv_nsec = 0;
  if (::futimens(FHandle, times) != 0)
    Fail(errno, QStringLiteral("Cannot set the time of"));
}

void TZvReplacingFile::Commit() {
  // No fsync: a process that fails or is stopped never leaves a partial
  // file, which is the promise; a power cut is not guarded against.
  const QByteArray target = QFile::encodeName(FTarget);
  try {
    if (!FModeSet) {
      struct stat old;
      const bool replacing = ::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode);
      SetPermissions(replacing ? quint32(old.st_mode & 07777) : DefaultFilePermissions());
    }
  } catch (...) {
    Cancel();
    throw;
  }
  if (FDurable && ::fsync(FHandle) != 0) {
    const int error = errno;
    Cancel();
    Fail(error, QStringLiteral("Cannot write file"));
  }
  if (FTempPath.isEmpty())
    NameComplete();
  const int handle = FHandle;
  FHandle = -1;
  if (::close(handle) != 0) {
    const int error = errno;
    Cancel();
    Fail(error, QStringLiteral("Cannot write file"));
  }
  // rename() replaces an existing file in one step and refuses a folder.
  if (::rename(QFile::encodeName(FTempPath).constData(), target.constData()) != 0) {
    const int error = errno;
    Cancel();
    Fail(error, QStringLiteral("Cannot create file"));
  }
  FTempPath.clear();
  if (FDurable) {
    // The rename is on disk once the folder is; the new content is in
    // place whatever this gives.
    const qsizetype slash = FTarget.lastIndexOf(QLatin1Char('/'));
    const int folder = ::open(slash < 0 ? "." : QFile::encodeName(FTarget.left(slash + 1)).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
  }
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
