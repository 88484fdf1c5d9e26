#include "ZvWindowFixture.h"
#include "platform/forms/cxProgressBar.h"
#include "platform/machine/ZvQuitSignals.h"
#include "tests/common/ZvTestMain.h"

#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <csignal>
#include <chrono>
#include <future>

namespace {
QByteArray Package(qsizetype ASize) {
  QByteArray bytes(ASize, Qt::Uninitialized);
  QRandomGenerator generator(ASize);
  for (char &b : bytes)
    b = static_cast<char>(generator.generate());
  return bytes;
}

// The HEAD's answer, then the package in pieces with a pause after each, so
// that the download is still running while the test acts. Returns the package.
QByteArray EnqueueSlowPackage(TZvLoopbackHttpServer &AServer, qsizetype ASize, qsizetype AChunkSize) {
  const QByteArray package = Package(ASize);
  AServer.Enqueue(TZvScriptedResponse::Ok(package));
  TZvScriptedResponse slow = TZvScriptedResponse::Ok(package);
  slow.ChunkSize = AChunkSize;
  slow.ChunkPauseMs = 5;
  AServer.Enqueue(slow);
  return package;
}

// Gives the window a package name and URL the way the service does.
void Inform(ZvWindowFixture &f, const QString &AName, const QString &AUrl) {
  f.EnqueueAnswer(AName, AUrl);
  f.Form.RequestDownloadInfo();
}

// Ends the window's request from another thread unless the window has ended
// it itself within ten seconds, so that a window that cannot be closed fails
// the test instead of hanging it.
class TRescue {
public:
  explicit TRescue(TIdHTTP &AClient)
      : FRescued(std::async(std::launch::async, [&AClient, done = FDone.get_future()] {
          if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
            return false;
          AClient.Disconnect();
          return true;
        })) {}
  // True when the request had to be ended from outside.
  bool Rescued() {
    FDone.set_value();
    return FRescued.get();
  }

private:
  std::promise<void> FDone;
  std::future<bool> FRescued;
};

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
    // The box does not sit over a bar that claims the package came.
    double barUnderTheBox = -1;
    f.OnDialog = [&](QWidget *ADialog) {
      barUnderTheBox = f.Form.cxProgressBar1->Position();
      qobject_cast<QMessageBox *>(ADialog)->buttons().constFirst()->click();
    };
    f.Form.ButtonSalvaEInstalla->click();
    QCOMPARE(f.Server.Requests().size(), requestsMade);
    QCOMPARE(barUnderTheBox, 0.0);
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
    // The error box does not sit over a bar that claims the package complete.
    double barUnderTheBox = -1;
    f.OnDialog = [&](QWidget *ADialog) {
      barUnderTheBox = f.Form.cxProgressBar1->Position();
      qobject_cast<QMessageBox *>(ADialog)->buttons().constFirst()->click();
    };
    f.Form.ButtonSalva->click();
    QCOMPARE(f.Boxes.Boxes.size(), 1);
    QCOMPARE(f.Boxes.Boxes[0].Caption, QStringLiteral("Error"));
    QVERIFY(f.DownloadFolderEntries().isEmpty());
    QCOMPARE(barUnderTheBox, 0.0);
    QCOMPARE(f.Form.cxProgressBar1->Position(), 0.0);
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
    EnqueueSlowPackage(f.Server, 256 * 1024, 1024);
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

  // Closing is never refused: the window closes at once whatever phase the
  // package request is in, and nothing of the package is left.
  void CloseWhileTheServerHoldsItsReply_data() {
    QTest::addColumn<int>("heldRequest"); // 1: the HEAD, 2: the GET
    QTest::addColumn<bool>("headFirst");  // the held reply sends its head, then stalls
    QTest::newRow("HEAD, no reply") << 1 << false;
    QTest::newRow("GET, no reply") << 2 << false;
    QTest::newRow("GET, head then nothing") << 2 << true;
  }
  void CloseWhileTheServerHoldsItsReply() {
    QFETCH(int, heldRequest);
    QFETCH(bool, headFirst);
    ZvWindowFixture f;
    f.EnqueueAnswer(QStringLiteral("Pack.bin"), f.Server.Url("/p"));
    f.ShowAndAsk(QStringLiteral("Pack.bin"));
    const QByteArray package = Package(64 * 1024);
    TZvScriptedResponse held = TZvScriptedResponse::Ok(package);
    held.NoAnswer = !headFirst;
    held.BodyBytesToSend = 0;
    held.AfterBody = TZvScriptedResponse::HoldUntilClientCloses;
    if (heldRequest == 2)
      f.Server.Enqueue(TZvScriptedResponse::Ok(package));
    f.Server.Enqueue(held);
    QVERIFY(WriteTestFile(f.Downloaded("Pack.bin"), "old"));

    // Closes the window once the held request has reached the server.
    QTimer closer;
    closer.setInterval(2);
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (f.Server.Requests().size() > heldRequest && f.Form.isVisible())
        f.Form.close();
    });
    closer.start();
    TRescue rescue(f.Form.IdHTTP1);
    f.Form.ButtonSalva->click();
    closer.stop();

    QVERIFY(!rescue.Rescued());
    QVERIFY(Application().Terminated());
    QCOMPARE(f.Server.Requests().size(), heldRequest + 1);
    QCOMPARE(ReadTestFile(f.Downloaded("Pack.bin")), QByteArray("old"));
    QCOMPARE(f.DownloadFolderEntries(), QStringList{QStringLiteral("Pack.bin")});
    QVERIFY(f.Boxes.Boxes.isEmpty());
    QVERIFY(f.ShellCalls.isEmpty());
  }

  // "..." stays usable while the bar moves; the folder chosen then is for
  // later downloads: the running one still lands where it started, and that
  // folder is the one opened (also when the package cannot be verified).
  void FolderChosenDuringTheDownload_data() {
    QTest::addColumn<bool>("install");
    QTest::newRow("Salva") << false;
    QTest::newRow("Salva e Installa, unverified") << true;
  }
  void FolderChosenDuringTheDownload() {
    QFETCH(bool, install);
    ZvWindowFixture f;
    QVERIFY(QDir(f.Machine.DriveRoot('C')).mkpath(QStringLiteral("Other")));
    Inform(f, QStringLiteral("Pack.bin"), f.Server.Url("/p"));
    const QByteArray package = EnqueueSlowPackage(f.Server, 64 * 1024, 4096);
    int picked = 0;
    ZvModalWatcher picker([&](QWidget *ADialog) {
      if (auto *dialog = qobject_cast<QFileDialog *>(ADialog)) {
        ++picked;
        dialog->reject();
      }
    });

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
    (install ? f.Form.ButtonSalvaEInstalla : f.Form.ButtonSalva)->click();
    chooser.stop();

    QVERIFY(enabledWhileRunning);
    QCOMPARE(picked, 1);
    QCOMPARE(f.Form.PercorsoDest, QStringLiteral("C:\\Other\\"));
    QCOMPARE(ReadTestFile(f.Downloaded("Pack.bin")), package);
    QVERIFY(QDir(f.Machine.Host(QStringLiteral("C:\\Other"))).isEmpty());
    QCOMPARE(f.Boxes.Boxes.size(), install ? 1 : 0);
    QCOMPARE(f.ShellCalls.size(), 1);
    QCOMPARE(f.ShellCalls[0].File, QStringLiteral("\"C:\\Zarvex\\Download\\\""));
    QVERIFY(f.Form.ButtonSelectFolder->isEnabled());
  }

  // After a failed download the button that started it has the keyboard
  // focus again, so that a key press retries instead of replacing the
  // folder in the folder box.
  void FocusReturnsToTheStarter_data() {
    QTest::addColumn<QString>("starter");
    QTest::newRow("Salva") << "ButtonSalva";
    QTest::newRow("Salva e Installa") << "ButtonSalvaEInstalla";
  }
  void FocusReturnsToTheStarter() {
    QFETCH(QString, starter);
    ZvWindowFixture f;
    f.EnqueueAnswer(QStringLiteral("Pack.bin"), f.Server.Url("/p"));
    f.ShowAndAsk(QStringLiteral("Pack.bin"));
    QVERIFY(QTest::qWaitForWindowActive(&f.Form));
    auto *button = f.Form.findChild<QPushButton *>(starter);
    button->setFocus(Qt::TabFocusReason);
    f.Server.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 404 Not Found"));

    QTest::keyClick(button, Qt::Key_Space);

    QCOMPARE(f.Boxes.Boxes.size(), 1);
    QCOMPARE(f.Boxes.Boxes[0].Text, QStringLiteral("File Pack.bin non trovato!!!"));
    QVERIFY(button->isEnabled());
    // The window is active again once the box has gone (offscreen, by hand).
    f.Form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.Form));
    QCOMPARE(QApplication::focusWidget(), button);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
    QCOMPARE(f.Form.EditDestFolder->text(), QStringLiteral("C:\\Zarvex\\Download\\"));
  }

  // While a download runs the keyboard cannot change the folder: the focus
  // rests on the bar and the folder box is read-only. The folder picker,
  // opened meanwhile, does not hold the transfer up.
  void KeyboardAndPickerDuringADownload() {
    ZvWindowFixture f;
    f.EnqueueAnswer(QStringLiteral("Pack.bin"), f.Server.Url("/p"));
    f.ShowAndAsk(QStringLiteral("Pack.bin"));
    QVERIFY(QTest::qWaitForWindowActive(&f.Form));
    f.Form.ButtonSalva->setFocus(Qt::TabFocusReason);
    const QByteArray package = EnqueueSlowPackage(f.Server, 64 * 1024, 4096);
    QWidget *focusWhileRunning = nullptr;
    // The bar's position when the picker went: the window closes it as the
    // download ends.
    double positionAtPickerEnd = -1;
    QElapsedTimer open;
    f.OnDialog = [&](QWidget *ADialog) {
      auto *dialog = qobject_cast<QFileDialog *>(ADialog);
      QVERIFY(dialog);
      if (!open.isValid()) {
        open.start();
        QObject::connect(dialog, &QDialog::finished,
                         [&] { positionAtPickerEnd = f.Form.cxProgressBar1->Position(); });
      }
      if (open.elapsed() > 10000) // a transfer held up by the picker fails the test, not hangs it
        dialog->reject();
    };
    QTimer keys;
    keys.setInterval(2);
    QObject::connect(&keys, &QTimer::timeout, [&] {
      if (focusWhileRunning || f.Form.cxProgressBar1->Position() <= 0 || !f.Form.Downloading())
        return;
      focusWhileRunning = QApplication::focusWidget();
      QTest::keyClick(f.Form.EditDestFolder, Qt::Key_X);
      QTest::keyClick(f.Form.EditDestFolder, Qt::Key_Space);
      f.Form.ButtonSelectFolder->click();
    });
    keys.start();
    QTest::keyClick(f.Form.ButtonSalva, Qt::Key_Space);
    keys.stop();
    QTRY_VERIFY(!f.Form.FileOpenDialog1.Showing());

    QCOMPARE(focusWhileRunning, f.Form.cxProgressBar1);
    QCOMPARE(f.Form.EditDestFolder->text(), QStringLiteral("C:\\Zarvex\\Download\\"));
    QVERIFY(!f.Form.EditDestFolder->isReadOnly());
    QCOMPARE(positionAtPickerEnd, 100.0);
    QCOMPARE(ReadTestFile(f.Downloaded("Pack.bin")), package);
  }

  // A key pressed twice or held on "Salva" never ends the download that its
  // first press started: the key events go where the window system sends
  // them, to the focused control, whichever it is by then.
  void RepeatedKeysDoNotEndTheDownload_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("first");  // P/R: press/release; lower case: repeated by the key being held
    QTest::addColumn<QString>("during"); // while the bar moves
    QTest::addColumn<QString>("after");
    QTest::newRow("Enter held") << int(Qt::Key_Return) << "P" << "rprprprp" << "R";
    QTest::newRow("Enter twice") << int(Qt::Key_Return) << "P" << "RPR" << "";
    QTest::newRow("keypad Enter twice") << int(Qt::Key_Enter) << "P" << "RPR" << "";
    QTest::newRow("Space twice") << int(Qt::Key_Space) << "PR" << "PR" << "";
    QTest::newRow("Space pressed again and held") << int(Qt::Key_Space) << "PR" << "PrprprR" << "";
  }
  void RepeatedKeysDoNotEndTheDownload() {
    QFETCH(int, key);
    QFETCH(QString, first);
    QFETCH(QString, during);
    QFETCH(QString, after);
    ZvWindowFixture f;
    f.EnqueueAnswer(QStringLiteral("Pack.bin"), f.Server.Url("/p"));
    f.ShowAndAsk(QStringLiteral("Pack.bin"));
    QVERIFY(QTest::qWaitForWindowActive(&f.Form));
    QCOMPARE(QApplication::focusWidget(), f.Form.ButtonSalva);
    const QByteArray package = EnqueueSlowPackage(f.Server, 64 * 1024, 4096);
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
    const auto send = [&](const QString &AEvents) {
      for (const QChar event : AEvents)
        QTest::simulateEvent(f.Form.windowHandle(), event.toUpper() == QLatin1Char('P'), key, Qt::NoModifier, text,
                             event.isLower());
    };
    bool sent = false;
    bool endingAfterTheKeys = true;
    QTimer keys;
    keys.setInterval(2);
    QObject::connect(&keys, &QTimer::timeout, [&] {
      if (sent || f.Form.cxProgressBar1->Position() <= 0 || !f.Form.Downloading())
        return;
      sent = true;
      send(during);
      endingAfterTheKeys = Application().Terminated();
    });
    keys.start();
    send(first);
    keys.stop();
    send(after);

    QVERIFY(sent);
    QVERIFY(!endingAfterTheKeys);
    QCOMPARE(ReadTestFile(f.Downloaded("Pack.bin")), package);
    QCOMPARE(f.ShellCalls.size(), 1); // the folder is opened, the window closes
    QVERIFY(f.Boxes.Boxes.isEmpty());
  }

  // The repeated presses of a held Enter do not answer the box that its
  // first press brought up: the user sees it.
  void HeldEnterLeavesTheBoxOpen() {
    ZvWindowFixture f;
    f.EnqueueAnswer(QStringLiteral("Pack.bin"), f.Server.Url("/p"));
    f.ShowAndAsk(QStringLiteral("Pack.bin"));
    QVERIFY(QTest::qWaitForWindowActive(&f.Form));
    QCOMPARE(QApplication::focusWidget(), f.Form.ButtonSalva);
    f.Server.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 404 Not Found"));
    bool openAfterTheRepeats = false;
    f.OnDialog = [&](QWidget *ADialog) {
      auto *box = qobject_cast<QMessageBox *>(ADialog);
      QVERIFY(QTest::qWaitForWindowActive(box));
      for (int i = 0; i < 5; ++i)
        QTest::simulateEvent(box->windowHandle(), true, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
      openAfterTheRepeats = box->isVisible();
      if (box->isVisible())
        box->buttons().constFirst()->click();
    };
    QTest::simulateEvent(f.Form.windowHandle(), true, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), false);
    QTest::simulateEvent(f.Form.windowHandle(), false, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), false);
    QCOMPARE(f.Boxes.Boxes.size(), 1);
    QCOMPARE(f.Boxes.Boxes[0].Text, QStringLiteral("File Pack.bin non trovato!!!"));
    QVERIFY(openAfterTheRepeats);
  }

  // A quit signal ends the program as closing the window does, whatever
  // dialog is open: the dialog goes, and the operation that opened it stops.
  void QuitSignalWhileADialogIsOpen_data() {
    QTest::addColumn<bool>("duringTheDownload"); // the folder picker, opened while the bar moves
    QTest::newRow("box of an unverified package") << false;
    QTest::newRow("folder picker") << true;
  }
  void QuitSignalWhileADialogIsOpen() {
    QFETCH(bool, duringTheDownload);
    ZvWindowFixture f;
    Inform(f, QStringLiteral("Pack.bin"), f.Server.Url("/p"));
    EnqueueSlowPackage(f.Server, 64 * 1024, 4096);
    // As the program does: a quit signal closes the window.
    const TZvQuitSignals quitSignals([&f] { f.Form.close(); });
    // The signal goes once; a dialog still open at the next look is answered
    // by hand, so that a fault fails the test instead of hanging it.
    int signalled = 0;
    int answeredByHand = 0;
    f.OnDialog = [&](QWidget *ADialog) {
      if (signalled++ == 0)
        ::raise(SIGTERM);
      else if (auto *box = qobject_cast<QMessageBox *>(ADialog))
        box->buttons().constFirst()->click(), ++answeredByHand;
      else
        static_cast<QDialog *>(ADialog)->reject(), ++answeredByHand;
    };
    QTimer chooser;
    chooser.setInterval(2);
    QObject::connect(&chooser, &QTimer::timeout, [&] {
      if (duringTheDownload && f.Form.cxProgressBar1->Position() > 0 && signalled == 0 &&
          !QApplication::activeModalWidget())
        f.Form.ButtonSelectFolder->click();
    });
    chooser.start();
    f.Form.ButtonSalvaEInstalla->click();
    chooser.stop();

    QCOMPARE(signalled, 1);
    QCOMPARE(answeredByHand, 0);
    QVERIFY(Application().Terminated());
    QVERIFY(f.ShellCalls.isEmpty());
    QCOMPARE(f.DownloadFolderEntries(),
             duringTheDownload ? QStringList() : QStringList{QStringLiteral("Pack.bin")});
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
