#include "platform/files/ZvFileLock.h"

#include "platform/machine/ZvError.h"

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
  FHandle = ::open(QFile::encodeName(FPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (FHandle < 0)
    RaiseLock(errno, FPath);
}

bool TZvFileLock::NameLeadsHere() const {
  struct stat held, named;
  return ::fstat(FHandle, &held) == 0 && ::stat(QFile::encodeName(FPath).constData(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool TZvFileLock::Lock(int AWaitMilliseconds) {
  const QDeadlineTimer deadline(AWaitMilliseconds);
  while (!FLocked) {
    if (::flock(FHandle, LOCK_EX | LOCK_NB) == 0) {
      if (NameLeadsHere()) {
        FLocked = true;
        break;
      }
      // The holder before us removed this file: lock the current one.
      ::close(FHandle);
      FHandle = -1;
      OpenFile();
      continue;
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
      RaiseLock(errno, FPath);
    if (deadline.hasExpired())
      return false;
    QThread::msleep(5);
  }
  return true;
}
