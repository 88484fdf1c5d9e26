#include "ZvMinisign.h"

#include <QFile>
#include <QProcess>

namespace {
bool Run(const QStringList &AArguments) {
  QProcess minisign;
  minisign.start(QStringLiteral("minisign"), AArguments);
  minisign.closeWriteChannel();
  return minisign.waitForFinished(30000) && minisign.exitStatus() == QProcess::NormalExit &&
         minisign.exitCode() == 0;
}

QByteArray ReadAll(const QString &APath) {
  QFile file(APath);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

ZvMinisignKey::ZvMinisignKey() {
  const QString pub = FFolder.filePath(QStringLiteral("key.pub"));
  if (Run({"-G", "-W", "-f", "-p", pub, "-s", FFolder.filePath(QStringLiteral("key.sec"))}))
    FPublicKeyLine = ReadAll(pub).split('\n').value(1).trimmed();
}

QString ZvMinisignKey::Sign(const QString &AHostFile, const QString &ATrustedComment, bool ALegacy) const {
  const QString sig = FFolder.filePath(QStringLiteral("last.minisig"));
  QStringList arguments = {"-S", "-s", FFolder.filePath(QStringLiteral("key.sec")), "-m", AHostFile,
                           "-x", sig, "-t", ATrustedComment};
  if (ALegacy)
    arguments.append(QStringLiteral("-l"));
  return Run(arguments) ? QString::fromUtf8(ReadAll(sig)) : QString();
}

QString ZvMinisignKey::SignBytes(const QByteArray &AContent) const {
  const QString scratch = FFolder.filePath(QStringLiteral("scratch"));
  QFile file(scratch);
  if (!file.open(QIODevice::WriteOnly) || file.write(AContent) != AContent.size())
    return QString();
  file.close();
  return Sign(scratch);
}
