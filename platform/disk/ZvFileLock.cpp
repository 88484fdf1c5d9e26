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
  // Opened to read only, which any user who may read it can lock: a file
  // left by a killed holder of another user blocks no one. A link planted
  // under the name is refused, and a FIFO must not block the open.
  FHandle = ::open(QFile::encodeName(FPath).constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                   0644);
  if (FHandle < 0)
    RaiseLock(errno, FPath);
  // Readable by the others whatever the umask, when it is ours to change.
  struct stat st;
  if (::fstat(FHandle, &st) == 0 && st.st_uid == ::geteuid() && S_ISREG(st.st_mode) && (st.st_mode & 0444) != 0444)
    ::fchmod(FHandle, 0644);
}

bool TZvFileLock::IsLockedFile(const struct stat &AStat) const {
  struct stat held;
  return ::fstat(FHandle, &held) == 0 && FileIdentity(held) == FileIdentity(AStat);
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
