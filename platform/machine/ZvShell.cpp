/*
 * Routes ShellExecuteW through a replaceable handler kept in a function-local static. The default
 * handler, OpenOnHost, accepts only the "open" operation, maps the Windows path to a host path and
 * starts it detached. Results follow the shell's convention: error codes are at most 32, and
 * HandedOver, above 32, means success.
 */
#include "platform/machine/ZvShell.h"

#include "platform/machine/ZvFileSystem.h"

#include <QFileInfo>
#include <QProcess>

namespace {
constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_NOASSOC = 31;
constexpr int HandedOver = 42;

QString Unquoted(const QString &AFile) {
  if (AFile.size() >= 2 && AFile.startsWith(QLatin1Char('"')) && AFile.endsWith(QLatin1Char('"')))
    return AFile.mid(1, AFile.size() - 2);
  return AFile;
}

int OpenOnHost(QWidget *, const QString &AOperation, const QString &AFile, const QString &,
               const QString &, int) {
  if (AOperation != QLatin1String("open"))
    return SE_ERR_NOASSOC;
  // Quotes around the whole path are dropped first; a path no drive maps gives an empty host path
  // and SE_ERR_FNF.
  const QString host = HostPath(Unquoted(AFile));
  const QFileInfo info(host);
  if (host.isEmpty() || !info.exists())
    return SE_ERR_FNF;
  bool started;
  if (info.isFile() && info.isExecutable())
    started = QProcess::startDetached(host, {}, info.absolutePath());
  else
    started = QProcess::startDetached(QStringLiteral("xdg-open"), {host});
  return started ? HandedOver : SE_ERR_NOASSOC;
}

TShellExecute &Handler() {
  static TShellExecute handler = OpenOnHost;
  return handler;
}
} // namespace

int ShellExecuteW(QWidget *AOwner, const QString &AOperation, const QString &AFile,
                  const QString &AParameters, const QString &ADirectory, int AShowCmd) {
  return Handler()(AOwner, AOperation, AFile, AParameters, ADirectory, AShowCmd);
}

TShellExecute SetShellExecute(TShellExecute AHandler) {
  // The old handler is moved out before the new one goes in, so the caller can put it back later.
  TShellExecute previous = std::move(Handler());
  Handler() = std::move(AHandler);
  return previous;
}
