// What follows a saved package: open the folder, or unpack the package and
// start its installer; then the window closes.
#include "OrvaltoMainForm.h"

#include "files/ZvPackageSignature.h"
#include "files/_ZvFileUtils.h"
#include "platform/forms/ZvApplication.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvPath.h"
#include "platform/machine/ZvError.h"
#include "platform/machine/ZvShell.h"
#include "platform/machine/ZvThreads.h"
#include "platform/forms/cxProgressBar.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QLabel>
#include <atomic>
#include <cerrno>
#include <exception>
#include <functional>
#include <thread>

namespace {
// Runs AWork on a thread of its own while the window handles its messages,
// so that the window stays drawn and a close or a quit is noticed: AStop
// then turns true, and AWork is to stop at its next piece of work. Raises
// what AWork raised.
void RunHandlingMessages(const std::function<void(const std::atomic<bool> &AStop)> &AWork) {
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::exception_ptr error;
  QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
  std::thread worker = StartThread([&] {
    try {
      AWork(stop);
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    dispatcher->wakeUp();
  });
  if (!worker.joinable())
    RaiseOSError(errno, QStringLiteral("Cannot start a worker thread"));
  while (!done) {
    if (Application().Terminated())
      stop = true;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  worker.join();
  if (error)
    std::rethrow_exception(error);
}
} // namespace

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
  TZvSignatureCheck check = TZvSignatureCheck::Unreadable;
  RunHandlingMessages([&](const std::atomic<bool> &AStop) {
    check = VerifyPackageSignature(ATargetPath, PackageKey, DownloadSignature, &AStop);
  });
  if (Application().Terminated())
    return; // the package stays saved; nothing is opened or started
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
  if (Install(ATargetPath))
    close();
}

bool TMainFormDownloadSetup::Install(const QString &ATargetPath) {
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
      bool extracted = false;
      // Stopped between two pieces, the package stays saved.
      if (!NotEnding([&] {
            RunHandlingMessages([&](const std::atomic<bool> &AStop) {
              extracted = ExtractZipFile(ATargetPath, folder, false, &AStop);
            });
          }))
        return false;
      if (extracted) {
        installerPath = IncludeTrailingPathDelimiter(folder) + GetZipFirstFileName(ATargetPath);
        verifiedInstaller = true;
      }
    }
  }
  // Once the program is ending nothing is started.
  if (Application().Terminated())
    return false;
  if (!installerPath.isEmpty() && FileExists(installerPath) && verifiedInstaller) {
    cxProgressBar1->SetPosition(0);
    SetAvanzamento(QStringLiteral("Sto installando...") + DownloadFileName);
    ShellOpen(installerPath);
  } else {
    ShellOpen(ATargetPath);
  }
  return true;
}
