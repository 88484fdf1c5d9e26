// The package download: HEAD for the size, one GET into the destination.
#include "OrvaltoMainForm.h"

#include "platform/ZvApplication.h"
#include "platform/ZvFileSystem.h"
#include "platform/ZvPath.h"
#include "platform/ZvReplacingFile.h"

#include <QPushButton>

namespace {
// A name from the service must stay a plain file name inside the chosen folder.
bool IsPlainFileName(const QString &AName) {
  if (AName == QLatin1String(".") || AName == QLatin1String(".."))
    return false;
  for (const QChar c : AName)
    if (c == QLatin1Char('\\') || c == QLatin1Char('/') || c == QLatin1Char(':') || c.unicode() < 0x20 ||
        c.unicode() == 0x7F)
      return false;
  return true;
}

// Keeps a second download from starting while one runs: the buttons that
// start one are disabled meanwhile and get their state back afterwards.
class TDownloadRunning {
public:
  TDownloadRunning(bool &AFlag, std::initializer_list<QPushButton *> AButtons) : FFlag(AFlag) {
    FFlag = true;
    for (QPushButton *button : AButtons) {
      FButtons.append({button, button->isEnabled()});
      button->setEnabled(false);
    }
  }
  ~TDownloadRunning() {
    for (const auto &[button, enabled] : FButtons)
      button->setEnabled(enabled);
    FFlag = false;
  }

private:
  bool &FFlag;
  QList<QPair<QPushButton *, bool>> FButtons;
};
} // namespace

void TMainFormDownloadSetup::DownloadFile(bool AInstall) {
  if (FDownloading)
    return;
  const TDownloadRunning running(FDownloading, {ButtonSalva, ButtonSalvaEInstalla, ButtonSelectFolder});
  const THourglass hourglass;
  const QString targetPath = IncludeTrailingPathDelimiter(PercorsoDest) + DownloadFileName;
  if (!DownloadFileName.isEmpty() && !IsPlainFileName(DownloadFileName)) {
    Application().ShowMessage(
        QStringLiteral("Il nome del file \"%1\" indicato dal server non è valido: il download è stato annullato.")
            .arg(DownloadFileName));
    return;
  }

  IdHTTP1.ConnectTimeout = KConnectTimeoutMs;
  IdHTTP1.ReadTimeout = KInactivityTimeoutMs;
  try {
    IdHTTP1.Head(DownloadUrl);
  } catch (const std::exception &) {
    Application().ShowMessage(QStringLiteral("File ") + DownloadFileName + QStringLiteral(" non trovato!!!"));
    return;
  }
  const qint64 announced = IdHTTP1.Response().ContentLength;

  {
    // The GET has no inactivity limit: closing the window ends it.
    IdHTTP1.ReadTimeout = 0;
    TZvReplacingFile package(HostPath(targetPath));
    TZvReplacingFileDevice stream(package);
    try {
      IdHTTP1.Get(IdHTTP1.URL(), &stream);
    } catch (const std::exception &) {
      if (Application().Terminated())
        return; // the window was closed: the dropped connection is no error
      throw;
    }
    if (Application().Terminated())
      return;
    if (announced > 0 && package.Size() < announced)
      throw EZvError(QStringLiteral("Download di %1 incompleto: ricevuti %2 byte su %3.")
                         .arg(DownloadFileName)
                         .arg(package.Size())
                         .arg(announced));
    package.Commit();
  }

  if (Application().Terminated())
    return;
  CompleteDownload(targetPath, AInstall);
}
