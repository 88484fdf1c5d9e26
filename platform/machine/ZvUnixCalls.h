#pragma once
// The host's file calls in the one form every room uses: retried when a
// signal interrupts them, whole reads and writes at a position, and a
// file's identity. Safe from any thread.
#include <QHashFunctions>

#include <cerrno>
#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

// Calls ACall again for as long as it fails with EINTR; its last result.
template <typename TCall> auto RetryInterrupted(TCall ACall) {
  auto result = ACall();
  while (result == -1 && errno == EINTR)
    result = ACall();
  return result;
}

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
