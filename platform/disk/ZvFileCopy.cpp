#include "platform/disk/ZvFileCopy.h"

#include "platform/machine/ZvError.h"
#include "platform/disk/ZvFileIO.h"
#include "platform/disk/ZvReplacingFile.h"

#include <cerrno>

namespace {
constexpr qint64 ChunkBytes = qint64(4) << 20;
} // namespace

void CopyFileContent(const TZvFile &ASource, qint64 ASize, TZvReplacingFile &ATarget, qint64 AStep,
                     const std::function<void(qint64 ADone)> &AOnStep) {
  // One kernel call covers many steps; each step is still reported.
  const qint64 chunk = AStep * qMax<qint64>(1, ChunkBytes / AStep);
  qint64 done = 0;
  for (;;) {
    const qint64 n = ATarget.CopyFrom(ASource, done, chunk, ASize);
    if (n == 0)
      break;
    if (AOnStep)
      for (qint64 step = done + AStep; step < done + n; step += AStep)
        AOnStep(step);
    done += n;
    if (AOnStep)
      AOnStep(done);
  }
  if (done < ASize)
    throw EZvOSError(EIO, QStringLiteral("Cannot copy into \"%1\": the source became shorter")
                              .arg(ATarget.Target()));
}

bool RegularSource(const TZvFile &ASource, struct stat &AAtOpen) {
  return ::fstat(ASource.Handle(), &AAtOpen) == 0 && S_ISREG(AAtOpen.st_mode);
}

bool SourceUnchanged(const TZvFile &ASource, const struct stat &AAtOpen) {
  struct stat now;
  return ::fstat(ASource.Handle(), &now) == 0 && now.st_size == AAtOpen.st_size &&
         now.st_mtim.tv_sec == AAtOpen.st_mtim.tv_sec && now.st_mtim.tv_nsec == AAtOpen.st_mtim.tv_nsec;
}
