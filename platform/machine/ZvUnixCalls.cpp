/*
 * Implements the owning file handle and the whole-buffer file calls. Each system call goes through
 * RetryInterrupted, reads and writes loop until the count is done, and a handle is closed when it
 * is replaced or destroyed.
 */
#include "ZvUnixCalls.h"

#include <QFile>

#include <unistd.h>

TZvHandle &TZvHandle::operator=(TZvHandle &&AOther) noexcept {
  // Without this check a self-move would close the handle and then take the already-closed number
  // back.
  if (this != &AOther) {
    if (FHandle >= 0)
      ::close(FHandle);
    FHandle = AOther.Release();
  }
  return *this;
}

TZvHandle::~TZvHandle() {
  if (FHandle >= 0)
    ::close(FHandle);
}

TZvHandle OpenHandle(const char *APath, int AFlags, mode_t AMode, int AFolder) {
  // O_CLOEXEC is always added, so handles are not inherited by programs this process starts.
  return TZvHandle(RetryInterrupted([&] { return ::openat(AFolder, APath, AFlags | O_CLOEXEC, AMode); }));
}

TZvHandle OpenHandle(const QByteArray &APath, int AFlags, mode_t AMode, int AFolder) {
  return OpenHandle(APath.constData(), AFlags, AMode, AFolder);
}

TZvHandle OpenHandle(const QString &AHostPath, int AFlags, mode_t AMode, int AFolder) {
  return OpenHandle(QFile::encodeName(AHostPath), AFlags, AMode, AFolder);
}

ssize_t ReadFullAt(int AHandle, void *ABuffer, size_t ACount, off_t APosition) {
  char *out = static_cast<char *>(ABuffer);
  size_t done = 0;
  while (done < ACount) {
    const ssize_t n =
        RetryInterrupted([&] { return ::pread(AHandle, out + done, ACount - done, APosition + off_t(done)); });
    if (n < 0)
      return -1;
    // pread returning 0 means end of file, so the count can fall short: asking for 10 bytes with 4
    // left returns 4.
    if (n == 0)
      break;
    done += size_t(n);
  }
  return ssize_t(done);
}

bool WriteFullAt(int AHandle, const void *ABuffer, size_t ACount, off_t APosition) {
  const char *in = static_cast<const char *>(ABuffer);
  for (size_t done = 0; done < ACount;) {
    const ssize_t n = RetryInterrupted([&] {
      // A negative position writes at the file's own offset, which advances with each piece
      // written.
      return APosition < 0 ? ::write(AHandle, in + done, ACount - done)
                           : ::pwrite(AHandle, in + done, ACount - done, APosition + off_t(done));
    });
    if (n < 0)
      return false;
    done += size_t(n);
  }
  return true;
}
