/*
 * Copies ASource into ATarget in pieces of AStep bytes, reporting the bytes done after each piece,
 * until CopyFrom returns 0.
 */
#include "ZvFileCopy.h"

#include "ZvError.h"
#include "ZvFileIO.h"
#include "ZvReplacingFile.h"

#include <cerrno>

void CopyFileContent(const TZvFile &ASource, qint64 ASize, TZvReplacingFile &ATarget, qint64 AStep,
                     const std::function<void(qint64 ADone)> &AOnStep) {
  qint64 done = 0;
  for (;;) {
    const qint64 n = ATarget.CopyFrom(ASource, done, AStep);
    if (n == 0)
      break;
    done += n;
    if (AOnStep)
      AOnStep(done);
  }
  // Stopping short of ASize means the source shrank during the copy.
  if (done < ASize)
    throw EZvOSError(EIO, QStringLiteral("Cannot copy into \"%1\": the source became shorter")
                              .arg(ATarget.Target()));
}
