#pragma once
// A download window on a test machine, talking to a loopback server, with
// its message boxes answered and recorded.
#include "app/OrvaltoMainForm.h"
#include "platform/ZvApplication.h"
#include "platform/ZvShell.h"
#include "tests/common/ZvLoopbackHttpServer.h"
#include "tests/common/ZvModalWatcher.h"
#include "tests/common/ZvTestMachine.h"

#include <QDir>
#include <QFile>

// One call of the shell's "open", as made.
struct ZvShellCall {
  QWidget *Owner;
  QString Operation;
  QString File;
  QString Parameters;
  QString Directory;
  int ShowCmd;
};

struct ZvWindowFixture {
  ZvWindowFixture() {
    Application() = TApplication();
    Form.DownloadInfoUrl = Server.Url(QStringLiteral("/web_download/GetUrlDownload.php"));
    FPreviousShell = SetShellExecute([this](QWidget *AOwner, const QString &AOperation, const QString &AFile,
                                            const QString &AParameters, const QString &ADirectory, int AShowCmd) {
      ShellCalls.append({AOwner, AOperation, AFile, AParameters, ADirectory, AShowCmd});
      return 42;
    });
  }
  ~ZvWindowFixture() { SetShellExecute(FPreviousShell); }

  // Host path of a file in the default download folder.
  QString Downloaded(const QString &AName) const {
    return Machine.Host(QStringLiteral("C:\\Zarvex\\Download\\") + AName);
  }
  QStringList DownloadFolderEntries() const {
    return QDir(Downloaded(QString())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }
  static QByteArray ReadAll(const QString &AHostPath) {
    QFile file(AHostPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  ZvTestMachine Machine;
  TZvLoopbackHttpServer Server;
  ZvModalWatcher Boxes;
  TMainFormDownloadSetup Form;
  QList<ZvShellCall> ShellCalls;

private:
  TShellExecute FPreviousShell;
};
