// What follows a saved package: open the folder, or unpack the package and
// start its installer; then the window closes.
#include "OrvaltoMainForm.h"

#include "files/ZvPackageSignature.h"
#include "files/_ZvFileUtils.h"
#include "platform/forms/ZvApplication.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvPath.h"
#include "platform/machine/ZvShell.h"
#include "platform/forms/cxProgressBar.h"

#include <QLabel>

void TMainFormDownloadSetup::ShellOpen(const QString &APath) {
  ShellExecuteW(this, QStringLiteral("open"), QLatin1Char('"') + APath + QLatin1Char('"'), QString(), QString(),
                SW_SHOWNORMAL);
}

void TMainFormDownloadSetup::CompleteDownload(const QString &ATargetPath, bool AInstall) {
  // Another folder may have been chosen meanwhile: show the one that holds the package.
  const QString savedIn = ExtractFilePath(ATargetPath);
  if (!AInstall) {
    ShellOpen(savedIn);
    close();
    return;
  }

  SetAvanzamento(QStringLiteral("Sto estraendo...") + DownloadFileName);
  LabelAvanzamento->repaint();

  // Nothing downloaded is unpacked or started unless its signature holds.
  const TZvSignatureCheck check = VerifyPackageSignature(ATargetPath, PackageKey, DownloadSignature);
  if (check != TZvSignatureCheck::Verified) {
    Application().ShowMessage(QStringLiteral("Impossibile verificare il pacchetto %1 (%2): è stato solo "
                                             "salvato, senza estrarlo né avviarlo.")
                                  .arg(DownloadFileName, SignatureCheckText(check)));
    if (Application().Terminated()) // a quit signal closed the box and the window
      return;
    ShellOpen(savedIn);
    close();
    return;
  }

  QString installerPath;
  // Only the package itself or what was unpacked from it has been verified;
  // another program lying in the folder is never started.
  bool verifiedInstaller = false;
  if (FileExists(ATargetPath)) {
    cxProgressBar1->SetPosition(0);
    installerPath = ChangeFileExt(ATargetPath, QStringLiteral(".exe"));
    // The package is itself the installer: start the very file saved, never
    // another one whose name differs only in letter case.
    verifiedInstaller = SameText(installerPath, ATargetPath);
    if (verifiedInstaller)
      installerPath = ATargetPath;
    if (SameText(ExtractFileExt(ATargetPath), QStringLiteral(".zip"))) {
      const QString folder = ExtractFilePath(ATargetPath);
      if (ExtractZipFile(ATargetPath, folder, false)) {
        installerPath = IncludeTrailingPathDelimiter(folder) + GetZipFirstFileName(ATargetPath);
        verifiedInstaller = true;
      }
    }
  }
  if (!installerPath.isEmpty() && FileExists(installerPath) && verifiedInstaller) {
    if (Application().Terminated())
      return;
    cxProgressBar1->SetPosition(0);
    SetAvanzamento(QStringLiteral("Sto installando...") + DownloadFileName);
    ShellOpen(installerPath);
  } else {
    ShellOpen(ATargetPath);
  }
  close();
}
