#include "platform/disk/ZvFileLock.h"

#include "platform/machine/ZvBackoff.h"
#include "platform/machine/ZvError.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TZvFileLock::TZvFileLock(const QString &AHostPath) : FPath(AHostPath) { OpenFile(); }

TZvFileLock::~TZvFileLock() {
  // Removed before it is unlocked: whoever gets the lock next sees that
  // its file has no name any more and takes a fresh one.
  if (FLocked)
    ::unlink(QFile::encodeName(FPath).constData());
}

void TZvFileLock::OpenFile() {
  // Opened to read only, which any user who may read it can lock: a file
  // left by a killed holder of another user blocks no one. A link planted
  // under the name is refused, and a FIFO must not block the open.
  FHandle = OpenHandle(FPath, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (!FHandle)
    RaiseOSError(errno, QStringLiteral("Cannot lock"), FPath);
  // Readable by the others whatever the umask, when it is ours to change.
  struct stat st;
  if (::fstat(FHandle.Get(), &st) == 0 && st.st_uid == ::geteuid() && S_ISREG(st.st_mode) && (st.st_mode & 0444) != 0444)
    ::fchmod(FHandle.Get(), 0644);
}

bool TZvFileLock::IsLockedFile(const struct stat &AStat) const {
  struct stat held;
  return ::fstat(FHandle.Get(), &held) == 0 && FileIdentity(held) == FileIdentity(AStat);
}

bool TZvFileLock::Lock(int AWaitMilliseconds) {
  TZvBackoff backoff(AWaitMilliseconds);
  while (!FLocked) {
    if (RetryInterrupted([&] { return ::flock(FHandle.Get(), LOCK_EX | LOCK_NB); }) == 0) {
      struct stat named;
      if (::lstat(QFile::encodeName(FPath).constData(), &named) == 0 && IsLockedFile(named)) {
        // Another name for some other file is no lock of ours to write in.
        if (!S_ISREG(named.st_mode) || named.st_nlink != 1)
          RaiseOSError(EEXIST, QStringLiteral("Cannot lock"), FPath);
        FLocked = true;
        break;
      }
      // The holder before us removed this file: lock the current one.
      OpenFile();
    } else if (errno != EWOULDBLOCK) {
      RaiseOSError(errno, QStringLiteral("Cannot lock"), FPath);
    } else if (!backoff.Wait()) {
      return false;
    }
  }
  return true;
}
