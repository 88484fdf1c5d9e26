#include "ZvUnixCalls.h"

#include <unistd.h>

ssize_t ReadFullAt(int AHandle, void *ABuffer, size_t ACount, off_t APosition) {
  char *out = static_cast<char *>(ABuffer);
  size_t done = 0;
  while (done < ACount) {
    const ssize_t n =
        RetryInterrupted([&] { return ::pread(AHandle, out + done, ACount - done, APosition + off_t(done)); });
    if (n < 0)
      return -1;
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
      return APosition < 0 ? ::write(AHandle, in + done, ACount - done)
                           : ::pwrite(AHandle, in + done, ACount - done, APosition + off_t(done));
    });
    if (n < 0)
      return false;
    done += size_t(n);
  }
  return true;
}
