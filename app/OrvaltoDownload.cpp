// The package download: HEAD for the size, one GET into the destination.
#include "OrvaltoMainForm.h"

#include "platform/forms/ZvApplication.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvPath.h"
#include "platform/disk/ZvReplacingFile.h"
#include "platform/forms/cxProgressBar.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>

namespace {
// A name from the service must stay a plain file name inside the chosen
// folder that Windows and the host can both hold (it also travels quoted to
// the shell). The empty name is let through: the write then fails.
bool IsAcceptableFileName(const QString &AName, const QString &ATargetPath) {
  if (AName.isEmpty())
    return true;
  if (!IsValidWindowsFileName(AName) || AName.contains(QChar(0x7F)))
    return false;
  return HostPath(ATargetPath).isEmpty() || HostCanHoldFile(ATargetPath);
}
} // namespace

void TMainFormDownloadSetup::DownloadFile(bool AInstall) {
  if (FDownloading || Application().Terminated())
    return;
  FDownloading = true;
  const auto notDownloading = qScopeGuard([this] { FDownloading = false; });
  // "..." stays usable: another folder chosen now is for the next download.
  const TWorkRunning running(*this, AInstall ? ButtonSalvaEInstalla : ButtonSalva);
  // The box shows the folder the package goes to, not text typed by hand.
  if (IncludeTrailingPathDelimiter(EditDestFolder->text()) != PercorsoDest)
    EditDestFolder->setText(PercorsoDest);
  // Only a completed download leaves the bar as its transfer ended.
  bool completing = false;
  const auto resetBar = qScopeGuard([this, &completing] {
    if (!completing)
      cxProgressBar1->SetPosition(0);
  });
  const THourglass hourglass;
  const QString targetPath = IncludeTrailingPathDelimiter(PercorsoDest) + DownloadFileName;
  if (!IsAcceptableFileName(DownloadFileName, targetPath)) {
    Application().ShowMessage(
        QStringLiteral("Il nome del file \"%1\" indicato dal server non è valido: il download è stato annullato.")
            .arg(ZvShownText(DownloadFileName)));
    return;
  }

  IdHTTP1.ConnectTimeout = ConnectTimeoutMs;
  IdHTTP1.ReadTimeout = InactivityTimeoutMs;
  try {
    IdHTTP1.Head(DownloadUrl);
  } catch (const std::exception &) {
    if (!Application().Terminated()) // a close drops the HEAD too
      Application().ShowMessage(QStringLiteral("File ") + DownloadFileName + QStringLiteral(" non trovato!!!"));
    return;
  }
  if (Application().Terminated())
    return;
  const qint64 announced = IdHTTP1.Response().ContentLength;

  {
    // The GET has no inactivity limit: closing the window ends it.
    IdHTTP1.ReadTimeout = 0;
    TZvReplacingFile package(HostPath(targetPath));
    package.SetDurable(); // the user cannot get it again for free
    TZvReplacingFileDevice stream(package);
    if (!NotEnding([&] { IdHTTP1.Get(IdHTTP1.URL(), &stream); }))
      return;
    // A redirection ends the GET without a body: nothing of the package came.
    if (IdHTTP1.Response().ResponseCode / 100 != 2)
      throw EZvError(QStringLiteral("Download di %1 non riuscito: il server ha risposto \"%2\".")
                         .arg(DownloadFileName, IdHTTP1.Response().ResponseText));
    if (announced > 0 && package.Size() < announced)
      throw EZvError(QStringLiteral("Download di %1 incompleto: ricevuti %2 byte su %3.")
                         .arg(DownloadFileName)
                         .arg(package.Size())
                         .arg(announced));
    package.Commit();
  }

  if (Application().Terminated())
    return;
  completing = true;
  CompleteDownload(targetPath, AInstall);
}
