/*
 * Runs the minisign tool to make a password-less key pair in a private temporary folder, then
 * signs files with that key. Every signature goes to the same last.minisig file and SignBytes
 * reuses one scratch file, so each call overwrites the result of the previous one.
 */
#include "ZvMinisign.h"

#include "ZvTestFiles.h"
#include "ZvTestTools.h"

namespace {
bool Run(const QStringList &AArguments) { return RunTool(QStringLiteral("minisign"), AArguments).Exit == 0; }
} // namespace

ZvMinisignKey::ZvMinisignKey() {
  const QString pub = FFolder.filePath(QStringLiteral("key.pub"));
  if (Run({"-G", "-W", "-f", "-p", pub, "-s", FFolder.filePath(QStringLiteral("key.sec"))}))
    FPublicKeyLine = ReadTestFile(pub).split('\n').value(1).trimmed();
}

QString ZvMinisignKey::Sign(const QString &AHostFile, const QString &ATrustedComment, bool ALegacy) const {
  const QString sig = FFolder.filePath(QStringLiteral("last.minisig"));
  QStringList arguments = {"-S", "-s", FFolder.filePath(QStringLiteral("key.sec")), "-m", AHostFile,
                           "-x", sig, "-t", ATrustedComment};
  if (ALegacy)
    arguments.append(QStringLiteral("-l"));
  // An empty string means the tool failed.
  return Run(arguments) ? QString::fromUtf8(ReadTestFile(sig)) : QString();
}

QString ZvMinisignKey::SignBytes(const QByteArray &AContent) const {
  const QString scratch = FFolder.filePath(QStringLiteral("scratch"));
  return WriteTestFile(scratch, AContent) ? Sign(scratch) : QString();
}
