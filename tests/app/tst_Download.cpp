#include "ZvWindowFixture.h"
#include "platform/forms/cxProgressBar.h"
#include "tests/common/ZvTestMain.h"

#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <QDialog>
#include <QLineEdit>

namespace {
QByteArray Package(qsizetype ASize) {
  QByteArray bytes(ASize, Qt::Uninitialized);
  QRandomGenerator generator(ASize);
  for (char &b : bytes)
    b = static_cast<char>(generator.generate());
  return bytes;
}

// Gives the window a package name and URL the way the service does.
void Inform(ZvWindowFixture &f, const QString &AName, const QString &AUrl) {
  f.EnqueueAnswer(AName, AUrl);
  f.Form.RequestDownloadInfo();
}

// The answer to the HEAD: announces ALength bytes, none when -1.
TZvScriptedResponse HeadAnswer(qsizetype ALength) {
  TZvScriptedResponse head = TZvScriptedResponse::Ok(QByteArray(qMax<qsizetype>(ALength, 0), 'h'));
  head.AddContentLength = ALength >= 0;
  return head;
}
} // namespace

class TestDownload : public QObject {
  Q_OBJECT
private slots:
  void SavesThePackage() {
    ZvWindowFixture f;
    Inform(f, QStringLiteral("Pack.bin"), f.Server.Url("/files/Pack.bin"));
    const QByteArray package = Package(300 * 1024);
    f.Server.Enqueue(TZvScriptedResponse::Ok(package));
    f.Server.Enqueue(TZvScriptedResponse::Ok(package));
    QVERIFY(WriteTestFile(f.Downloaded("Pack.bin"), "an older package"));
    f.Form.ButtonSalva->click();

    const auto requests = f.Server.Requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests[1].RequestLine, QByteArray("HEAD /files/Pack.bin HTTP/1.1"));
    QCOMPARE(requests[2].RequestLine, QByteArray("GET /files/Pack.bin HTTP/1.1"));
    QVERIFY(requests[2].Header("Range").isNull());
    QCOMPARE(ReadTestFile(f.Downloaded("Pack.bin")), package);
    QCOMPARE(f.DownloadFolderEntries(), QStringList{QStringLiteral("Pack.bin")});
    QCOMPARE(f.Form.cxProgressBar1->Position(), 100.0);
    QCOMPARE(f.Form.WorkCountMax, qint64(package.size()));
    QCOMPARE(f.Form.LabelAvanzamento->text(), QStringLiteral("Download... Pack.bin"));
    QVERIFY(f.Boxes.Boxes.isEmpty());
    QCOMPARE(Application().ScreenCursor(), TCursor::crDefault);
    QVERIFY(f.Form.ButtonSalva->isEnabled());
    QVERIFY(!f.Form.Downloading());
  }

  // "{server}" stands for the loopback server's address.
  void PackageNotFound_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("requestsMade");
    QTest::newRow("HEAD 404") << "{server}/missing" << 2;
    QTest::newRow("empty URL") << "" << 1;
    // The escaped NUL would cut the URL and fetch /missing instead.
    QTest::newRow("escaped NUL") << QStringLiteral("{server}/missing") + QChar(0) + "/../Pack.bin" << 1;
    QTest::newRow("line break") << "{server}/missing\r\nX-Injected: 1" << 1;
  }
  void PackageNotFound() {
    QFETCH(QString, url);
    QFETCH(int, requestsMade);
    ZvWindowFixture f;
    Inform(f, QStringLiteral("Pack.bin"), url.replace(QLatin1String("{server}"), f.Server.Url(QString())));
    f.Server.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 404 Not Found"));
    f.Form.ButtonSalvaEInstalla->click();
    QCOMPARE(f.Server.Requests().size(), requestsMade);
    QCOMPARE(f.Boxes.Boxes.size(), 1);
    QCOMPARE(f.Boxes.Boxes[0].Text, QStringLiteral("File Pack.bin non trovato!!!"));
    QVERIFY(f.DownloadFolderEntries().isEmpty());
    QCOMPARE(Application().ScreenCursor(), TCursor::crDefault);
  }

  // Only the body of a 2xx answer is ever saved: a redirection (whose body
  // is dropped) is reported and the old file stays.
  void OnlyASuccessfulGetIsSaved_data() {
    QTest::addColumn<qsizetype>("headLength"); // -1: HEAD without Content-Length
    QTest::addColumn<QByteArray>("getStatus");
    QTest::newRow("302, HEAD without length") << qsizetype(-1) << QByteArray("HTTP/1.1 302 Found");
    QTest::newRow("307, HEAD of length 0") << qsizetype(0) << QByteArray("HTTP/1.1 307 Temporary Redirect");
    QTest::newRow("301, HEAD with length") << qsizetype(100) << QByteArray("HTTP/1.1 301 Moved Permanently");
  }
  void OnlyASuccessfulGetIsSaved() {
    QFETCH(qsizetype, headLength);
    QFETCH(QByteArray, getStatus);
    ZvWindowFixture f;
    Inform(f, QStringLiteral("Pack.bin"), f.Server.Url("/p"));
    f.Server.Enqueue(HeadAnswer(headLength));
    f.Server.Enqueue(TZvScriptedResponse::Status(getStatus, {"Location: " + f.Server.Url("/q").toUtf8()},
                                                 "<html>moved</html>"));
    QVERIFY(WriteTestFile(f.Downloaded("Pack.bin"), "old"));
    f.Form.ButtonSalva->click();

    QCOMPARE(f.Server.Requests().size(), 3);
    QCOMPARE(f.Boxes.Boxes.size(), 1);
    QCOMPARE(f.Boxes.Boxes[0].Caption, QStringLiteral("Error"));
    QCOMPARE(ReadTestFile(f.Downloaded("Pack.bin")), QByteArray("old"));
    QCOMPARE(f.DownloadFolderEntries(), QStringList{QStringLiteral("Pack.bin")});
    QVERIFY(f.ShellCalls.isEmpty());
    QVERIFY(!Application().Terminated());
  }

  // Whatever HEAD says, one GET fetches the package; only a short body fails.
  void AnnouncedLength_data() {
    QTest::addColumn<qsizetype>("headLength"); // -1: HEAD without Content-Length
    QTest::addColumn<qsizetype>("bodyLength");
    QTest::addColumn<bool>("saved");
    QTest::newRow("no length") << qsizetype(-1) << qsizetype(5000) << true;
    QTest::newRow("length 0") << qsizetype(0) << qsizetype(5000) << true;
    QTest::newRow("longer body") << qsizetype(500) << qsizetype(5000) << true;
    QTest::newRow("shorter body") << qsizetype(5000) << qsizetype(500) << false;
  }
  void AnnouncedLength() {
    QFETCH(qsizetype, headLength);
    QFETCH(qsizetype, bodyLength);
    QFETCH(bool, saved);
    ZvWindowFixture f;
    Inform(f, QStringLiteral("Pack.bin"), f.Server.Url("/p"));
    f.Server.Enqueue(HeadAnswer(headLength));
    const QByteArray package = Package(bodyLength);
    f.Server.Enqueue(TZvScriptedResponse::Ok(package));
    QVERIFY(WriteTestFile(f.Downloaded("Pack.bin"), "old"));
    f.Form.ButtonSalva->click();

    QCOMPARE(f.Server.Requests().size(), 3);
    QCOMPARE(ReadTestFile(f.Downloaded("Pack.bin")), saved ? package : QByteArray("old"));
    QCOMPARE(f.Boxes.Boxes.size(), saved ? 0 : 1);
    if (!saved) {
      QCOMPARE(f.Boxes.Boxes[0].Caption, QStringLiteral("Error"));
      QVERIFY(f.Boxes.Boxes[0].Text.contains(QStringLiteral("incompleto")));
    }
    QCOMPARE(f.DownloadFolderEntries(), QStringList{QStringLiteral("Pack.bin")});
  }

  void ConnectionLostMidBody() {
    ZvWindowFixture f;
    Inform(f, QStringLiteral("Pack.bin"), f.Server.Url("/p"));
    const QByteArray package = Package(20000);
    f.Server.Enqueue(TZvScriptedResponse::Ok(package));
    TZvScriptedResponse cut = TZvScriptedResponse::Ok(package);
    cut.BodyBytesToSend = 7000;
    cut.AfterBody = TZvScriptedResponse::Close;
    f.Server.Enqueue(cut);
    f.Form.ButtonSalva->click();
    QCOMPARE(f.Boxes.Boxes.size(), 1);
    QCOMPARE(f.Boxes.Boxes[0].Caption, QStringLiteral("Error"));
    QVERIFY(f.DownloadFolderEntries().isEmpty());
  }

  // Names from the service that would leave the chosen folder are refused
  // before anything is fetched.
  void UnsafeNames_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("parent step") << "..\\evil.exe";
    QTest::newRow("forward slash") << "sub/evil.exe";
    QTest::newRow("absolute") << "\\Windows\\evil.exe";
    QTest::newRow("drive") << "D:evil.exe";
    QTest::newRow("dot") << ".";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("control character") << QStringLiteral("evil\nname.exe");
    QTest::newRow("NUL") << QStringLiteral("Pack") + QChar(0) + QStringLiteral(".exe");
    // Names Windows cannot hold (the name also travels quoted to the shell).
    QTest::newRow("device name") << "CON";
    QTest::newRow("device name with extension") << "NUL.txt";
    QTest::newRow("device name, other case and blank") << "com1 .zip";
    QTest::newRow("trailing dot") << "Setup.exe.";
    QTest::newRow("trailing blank") << "Setup.exe ";
    for (const char *c : {"<", ">", "\"", "|", "?", "*"})
      QTest::newRow(c) << QStringLiteral("Set%1up.exe").arg(QLatin1String(c));
    QTest::newRow("256 characters") << QString(252, 'a') + ".zip";
    // 255 characters for Windows, but 508 bytes of UTF-8 for the host.
    QTest::newRow("too long for the host") << QString(250, QChar(0xE8)) + ".zip";
  }
  void UnsafeNames() {
    QFETCH(QString, name);
    ZvWindowFixture f;
    Inform(f, name, f.Server.Url("/p"));
    f.Form.ButtonSalva->click();
    QCOMPARE(f.Server.Requests().size(), 1);
    QCOMPARE(f.Boxes.Boxes.size(), 1);
    QVERIFY(f.Boxes.Boxes[0].Text.contains(QStringLiteral("non è valido")));
    QVERIFY(f.DownloadFolderEntries().isEmpty());
    QVERIFY(QDir(f.Machine.DriveRoot('C')).entryList(QDir::Files).isEmpty());
  }

  // The longest name Windows and the host both hold is fine.
  void LongestNameIsSaved() {
    ZvWindowFixture f;
    const QString name = QString(251, 'a') + ".zip";
    Inform(f, name, f.Server.Url("/p"));
    f.Server.Enqueue(TZvScriptedResponse::Ok("package"));
    f.Server.Enqueue(TZvScriptedResponse::Ok("package"));
    f.Form.ButtonSalva->click();
    QVERIFY(f.Boxes.Boxes.isEmpty());
    QCOMPARE(ReadTestFile(f.Downloaded(name)), QByteArray("package"));
  }

  // The target is then the folder itself: writing fails once the package is in.
  void EmptyName() {
    ZvWindowFixture f;
    Inform(f, QString(), f.Server.Url("/p"));
    f.Server.Enqueue(TZvScriptedResponse::Ok("package"));
    f.Server.Enqueue(TZvScriptedResponse::Ok("package"));
    f.Form.ButtonSalva->click();
    QCOMPARE(f.Server.Requests().size(), 3);
    QCOMPARE(f.Boxes.Boxes.size(), 1);
    QCOMPARE(f.Boxes.Boxes[0].Caption, QStringLiteral("Error"));
    QVERIFY(f.DownloadFolderEntries().isEmpty());
  }

  void CloseDuringTransfer() {
    ZvWindowFixture f;
    // The shown window asks the service first, from its message queue.
    f.EnqueueAnswer(QStringLiteral("Pack.bin"), f.Server.Url("/p"));
    f.ShowAndAsk(QStringLiteral("Pack.bin"));
    const QByteArray package = Package(256 * 1024);
    f.Server.Enqueue(TZvScriptedResponse::Ok(package));
    TZvScriptedResponse slow = TZvScriptedResponse::Ok(package);
    slow.ChunkSize = 1024;
    slow.ChunkPauseMs = 5;
    f.Server.Enqueue(slow);
    QVERIFY(WriteTestFile(f.Downloaded("Pack.bin"), "old"));

    // Once bytes arrive, a second click is refused and then the window is closed.
    int clicksWhileRunning = 0;
    QTimer closer;
    closer.setInterval(2);
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (f.Form.cxProgressBar1->Position() <= 0 || !f.Form.isVisible())
        return;
      clicksWhileRunning += f.Form.ButtonSalva->isEnabled() ? 1 : 0;
      f.Form.ButtonSalvaClick();
      f.Form.close();
    });
    closer.start();
    f.Form.ButtonSalvaClick();
    closer.stop();

    QVERIFY(Application().Terminated());
    QCOMPARE(clicksWhileRunning, 0);
    QCOMPARE(f.Server.Requests().size(), 3);
    QCOMPARE(ReadTestFile(f.Downloaded("Pack.bin")), QByteArray("old"));
    QCOMPARE(f.DownloadFolderEntries(), QStringList{QStringLiteral("Pack.bin")});
    QVERIFY(f.Boxes.Boxes.isEmpty());
  }

  // "..." stays usable while the bar moves; the folder chosen then is for
  // later downloads, the running one still lands where it started.
  void FolderChosenDuringTheDownload() {
    ZvWindowFixture f;
    QVERIFY(QDir(f.Machine.DriveRoot('C')).mkpath(QStringLiteral("Other")));
    Inform(f, QStringLiteral("Pack.bin"), f.Server.Url("/p"));
    const QByteArray package = Package(64 * 1024);
    f.Server.Enqueue(TZvScriptedResponse::Ok(package));
    TZvScriptedResponse slow = TZvScriptedResponse::Ok(package);
    slow.ChunkSize = 4096;
    slow.ChunkPauseMs = 5;
    f.Server.Enqueue(slow);
    ZvModalWatcher picker([](QWidget *ADialog) { static_cast<QDialog *>(ADialog)->reject(); });

    bool enabledWhileRunning = false;
    QTimer chooser;
    chooser.setInterval(2);
    QObject::connect(&chooser, &QTimer::timeout, [&] {
      if (f.Form.cxProgressBar1->Position() <= 0 || enabledWhileRunning || !f.Form.Downloading())
        return;
      enabledWhileRunning = f.Form.ButtonSelectFolder->isEnabled();
      f.Form.EditDestFolder->setText(QStringLiteral("C:\\Other"));
      f.Form.ButtonSelectFolder->click();
    });
    chooser.start();
    f.Form.ButtonSalva->click();
    chooser.stop();

    QVERIFY(enabledWhileRunning);
    QCOMPARE(picker.DialogsHandled, 1);
    QCOMPARE(f.Form.PercorsoDest, QStringLiteral("C:\\Other\\"));
    QCOMPARE(ReadTestFile(f.Downloaded("Pack.bin")), package);
    QVERIFY(QDir(f.Machine.Host(QStringLiteral("C:\\Other"))).isEmpty());
    QVERIFY(f.Form.ButtonSelectFolder->isEnabled());
  }

  // A server that stops sending does not hold the window: closing it still
  // ends the transfer.
  void CloseWhileServerIsSilent() {
    ZvWindowFixture f;
    f.EnqueueAnswer(QStringLiteral("Pack.bin"), f.Server.Url("/p"));
    f.ShowAndAsk(QStringLiteral("Pack.bin"));
    const QByteArray package = Package(64 * 1024);
    f.Server.Enqueue(TZvScriptedResponse::Ok(package));
    TZvScriptedResponse stalled = TZvScriptedResponse::Ok(package);
    stalled.BodyBytesToSend = 1000;
    stalled.AfterBody = TZvScriptedResponse::HoldUntilClientCloses;
    f.Server.Enqueue(stalled);

    QTimer closer;
    closer.setInterval(2);
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (f.Form.cxProgressBar1->Position() > 0 && f.Form.isVisible())
        f.Form.close();
    });
    closer.start();
    f.Form.ButtonSalvaClick();
    closer.stop();

    QVERIFY(Application().Terminated());
    QVERIFY(f.DownloadFolderEntries().isEmpty());
    QVERIFY(f.Boxes.Boxes.isEmpty());
  }
};
ZV_TEST(TestDownload)
#include "tst_Download.moc"
