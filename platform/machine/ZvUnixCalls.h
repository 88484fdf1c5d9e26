#pragma once
// The host's file calls in the one form every room uses: handles that close
// themselves, opened close-on-exec, retried when a signal interrupts them,
// whole reads and writes at a position, and a file's identity. These calls
// report errno and raise nothing; what fails above them is raised through
// RaiseOSError (ZvError.h). Safe from any thread.
#include <QHashFunctions>

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

class QByteArray;
class QString;

// Calls ACall again for as long as it fails with EINTR; its last result.
template <typename TCall> auto RetryInterrupted(TCall ACall) {
  auto result = ACall();
  while (result == -1 && errno == EINTR)
    result = ACall();
  return result;
}

// An open file handle that closes itself; empty (-1) when none.
class TZvHandle {
public:
  TZvHandle() = default;
  explicit TZvHandle(int AHandle) : FHandle(AHandle) {}
  TZvHandle(TZvHandle &&AOther) noexcept : FHandle(AOther.Release()) {}
  TZvHandle &operator=(TZvHandle &&AOther) noexcept;
  ~TZvHandle();
  TZvHandle(const TZvHandle &) = delete;
  TZvHandle &operator=(const TZvHandle &) = delete;

  int Get() const { return FHandle; }
  // Gives the handle up to the caller, who closes it.
  int Release() {
    const int handle = FHandle;
    FHandle = -1;
    return handle;
  }
  explicit operator bool() const { return FHandle >= 0; }

private:
  int FHandle = -1;
};

// Opens APath (relative ones from the folder AFolder) with AFlags and
// O_CLOEXEC, retried when a signal interrupts it; an empty handle with
// errno set when it cannot.
TZvHandle OpenHandle(const char *APath, int AFlags, mode_t AMode = 0, int AFolder = AT_FDCWD);
TZvHandle OpenHandle(const QByteArray &APath, int AFlags, mode_t AMode = 0, int AFolder = AT_FDCWD);
// The same for a host path.
TZvHandle OpenHandle(const QString &AHostPath, int AFlags, mode_t AMode = 0, int AFolder = AT_FDCWD);

// Reads ACount bytes at APosition, fewer only at the end of the file: the
// count read, or -1 with errno set.
ssize_t ReadFullAt(int AHandle, void *ABuffer, size_t ACount, off_t APosition);
// Writes all ACount bytes at APosition, or at the file's position when
// APosition is -1; false with errno set when it cannot.
bool WriteFullAt(int AHandle, const void *ABuffer, size_t ACount, off_t APosition);
inline bool WriteFull(int AHandle, const void *ABuffer, size_t ACount) {
  return WriteFullAt(AHandle, ABuffer, ACount, -1);
}

// Two names or handles lead to one file when device and inode agree, so
// hard links and letter-case variants count as one.
struct TZvFileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
  friend bool operator==(const TZvFileIdentity &, const TZvFileIdentity &) = default;
};
inline TZvFileIdentity FileIdentity(const struct stat &AStat) { return {AStat.st_dev, AStat.st_ino}; }
inline size_t qHash(const TZvFileIdentity &AIdentity, size_t ASeed = 0) {
  return qHashMulti(ASeed, AIdentity.Device, AIdentity.Inode);
}
