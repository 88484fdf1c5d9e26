#include "ZvReplacingFile.h"

#include "ZvError.h"
#include "ZvFileSystem.h"
#include "ZvPath.h"

#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
QString CannotWrite(const QString &AWinTarget, const QString &AReason) {
  return QStringLiteral("Impossibile scrivere il file %1: %2").arg(AWinTarget, AReason);
}
} // namespace

TZvReplacingFile::TZvReplacingFile(const QString &AWinTarget)
    : FTarget(AWinTarget), FHostTarget(HostPath(AWinTarget)) {
  const QString folder = HostPath(ExtractFilePath(AWinTarget));
  if (FHostTarget.isEmpty() || folder.isEmpty())
    throw EZvError(CannotWrite(AWinTarget, QStringLiteral("percorso non valido")));
  QTemporaryFile temporary(folder + QStringLiteral("/.zvpart-XXXXXX"));
  temporary.setAutoRemove(false);
  if (!temporary.open())
    throw EZvError(CannotWrite(AWinTarget, temporary.errorString()));
  FFile.setFileName(temporary.fileName());
  temporary.close();
  if (!FFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    QFile::remove(FFile.fileName());
    throw EZvError(CannotWrite(AWinTarget, FFile.errorString()));
  }
  // Temporary files are private; the finished file gets the usual rights.
  FFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                       QFileDevice::ReadOther);
}

TZvReplacingFile::~TZvReplacingFile() {
  if (!FCommitted) {
    FFile.close();
    QFile::remove(FFile.fileName());
  }
}

void TZvReplacingFile::Commit() {
  // No fsync: a process that fails or is stopped never leaves a partial
  // file, which is the promise; a power cut is not guarded against, as a
  // package can be fetched again (and syncing 1 GiB costs more than its download).
  if (!FFile.flush())
    throw EZvError(CannotWrite(FTarget, FFile.errorString()));
  FFile.close();
  // rename() replaces an existing file in one step and refuses a folder.
  if (std::rename(QFile::encodeName(FFile.fileName()).constData(),
                  QFile::encodeName(FHostTarget).constData()) != 0)
    throw EZvError(CannotWrite(FTarget, QString::fromLocal8Bit(std::strerror(errno))));
  FCommitted = true;
}
