#pragma once
// A download window on a test machine, talking to a loopback server, with
// its message boxes answered and recorded.
#include "app/OrvaltoMainForm.h"
#include "platform/forms/ZvApplication.h"
#include "platform/machine/ZvShell.h"
#include "tests/common/ZvLoopbackHttpServer.h"
#include "tests/common/ZvModalWatcher.h"
#include "tests/common/ZvTestFiles.h"
#include "tests/common/ZvTestMachine.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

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

  // Scripts the service's answer naming a package (and its signature, when given).
  void EnqueueAnswer(const QString &AName, const QString &AUrl, const QString &ASignature = QString()) {
    QJsonObject answer{{"DownloadUrl", AUrl}, {"DownloadFileName", AName}};
    if (!ASignature.isEmpty())
      answer.insert("DownloadSignature", ASignature);
    Server.Enqueue(TZvScriptedResponse::Ok(QJsonDocument(answer).toJson(), "application/json"));
  }
  // Shows the window, which asks the service from its message queue, and
  // waits until the answer named the package.
  void ShowAndAsk(const QString &AName) {
    Form.show();
    QTRY_COMPARE(Form.GetDownloadFileName(), AName);
  }

  // Host path of a file in the default download folder.
  QString Downloaded(const QString &AName) const {
    return Machine.Host(QStringLiteral("C:\\Zarvex\\Download\\") + AName);
  }
  QStringList DownloadFolderEntries() const { return Entries(Downloaded(QString())); }

  ZvTestMachine Machine;
  TZvLoopbackHttpServer Server;
  // Answers the dialogs that open; by default a message box gets its first
  // button. Boxes are recorded in either case.
  std::function<void(QWidget *ADialog)> OnDialog;
  ZvModalWatcher Boxes{[this](QWidget *ADialog) {
    if (OnDialog)
      OnDialog(ADialog);
    else if (auto *box = qobject_cast<QMessageBox *>(ADialog))
      box->buttons().constFirst()->click();
  }};
  TMainFormDownloadSetup Form;
  QList<ZvShellCall> ShellCalls;

private:
  TShellExecute FPreviousShell;
};
