#include "platform/disk/ZvFileLock.h"

#include "platform/machine/ZvError.h"
#include "platform/machine/ZvUnixCalls.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
[[noreturn]] void RaiseLock(int AError, const QString &APath) {
  throw EZvOSError(quint32(AError), QStringLiteral("Cannot lock \"%1\": %2")
                                        .arg(APath, QString::fromLocal8Bit(std::strerror(AError))));
}
} // namespace

TZvFileLock::TZvFileLock(const QString &AHostPath) : FPath(AHostPath) { OpenFile(); }

TZvFileLock::~TZvFileLock() {
  // Removed before it is unlocked: whoever gets the lock next sees that
  // its file has no name any more and takes a fresh one.
  if (FLocked)
    ::unlink(QFile::encodeName(FPath).constData());
  if (FHandle >= 0)
    ::close(FHandle);
}

void TZvFileLock::OpenFile() {
  // A link planted under the name would lead the holder's writes elsewhere.
  FHandle = ::open(QFile::encodeName(FPath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (FHandle < 0)
    RaiseLock(errno, FPath);
}

bool TZvFileLock::IsLockedFile(const struct stat &AStat) const {
  struct stat held;
  return ::fstat(FHandle, &held) == 0 && FileIdentity(held) == FileIdentity(AStat);
}

bool TZvFileLock::Holds(int AHandle) const {
  struct stat other;
  return FLocked && ::fstat(AHandle, &other) == 0 && IsLockedFile(other);
}

bool TZvFileLock::Lock(int AWaitMilliseconds) {
  const QDeadlineTimer deadline(AWaitMilliseconds);
  while (!FLocked) {
    if (::flock(FHandle, LOCK_EX | LOCK_NB) == 0) {
      struct stat named;
      if (::lstat(QFile::encodeName(FPath).constData(), &named) == 0 && IsLockedFile(named)) {
        // Another name for some other file is no lock of ours to write in.
        if (!S_ISREG(named.st_mode) || named.st_nlink != 1)
          RaiseLock(EEXIST, FPath);
        FLocked = true;
        break;
      }
      // The holder before us removed this file: lock the current one.
      ::close(FHandle);
      FHandle = -1;
      OpenFile();
    } else if (errno != EWOULDBLOCK && errno != EINTR) {
      RaiseLock(errno, FPath);
    } else {
      QThread::msleep(5);
    }
    if (deadline.hasExpired() && !FLocked)
      return false;
  }
  return true;
}
