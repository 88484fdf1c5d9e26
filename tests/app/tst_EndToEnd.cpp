// The real program against the reference service under php-cli, on a
// machine whose home folder is a temporary one.
#include "tests/common/ZvLoopbackHttpServer.h"
#include "tests/common/ZvTestFiles.h"
#include "tests/common/ZvTestMain.h"
#include "tests/common/ZvXvfb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Where the end-to-end program looks for its service (see app/CMakeLists.txt).
const char *const ServiceAddress = "127.86.51.7";
constexpr quint16 ServicePort = 8731;

bool ServiceAnswers() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(ServicePort);
  ::inet_pton(AF_INET, ServiceAddress, &address.sin_addr);
  const bool connected = ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  ::close(s);
  return connected;
}

QString BinaryDir() { return qEnvironmentVariable("ZV_BINARY_DIR"); }

// Bytes the process has written so far (its threads' included).
qint64 BytesWritten(qint64 APid) {
  QFile io(QStringLiteral("/proc/%1/io").arg(APid));
  if (!io.open(QIODevice::ReadOnly))
    return -1;
  for (const QByteArray &line : io.readAll().split('\n'))
    if (line.startsWith("wchar:"))
      return line.mid(6).trimmed().toLongLong();
  return -1;
}

// True when the window shows more than a blank area: some of its pixels are light.
bool Drawn(const QImage &AImage) {
  int light = 0;
  for (int y = 0; y < AImage.height(); ++y)
    for (int x = 0; x < AImage.width(); ++x)
      light += qGray(AImage.pixel(x, y)) > 160;
  return light > 100;
}

} // namespace

class TestEndToEnd : public QObject {
  Q_OBJECT

  QTemporaryDir FWork;
  QProcess FService;

  QString Work(const QString &AName) const { return FWork.filePath(AName); }

  // AUrl, when given, points the package at another server.
  void StartService(const QString &AOperation, const QString &APackage, const QString &AUrl = QString()) {
    QJsonObject entry{{"Sender", "Orvalto"}, {"Package", APackage}, {"TipoOperazione", AOperation}};
    if (!AUrl.isEmpty())
      entry.insert("Url", AUrl);
    QVERIFY(WriteTestFile(Work("manifest.json"),
                      QJsonDocument(QJsonObject{{"packages", QJsonArray{entry}}}).toJson()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ZV_SERVICE_MANIFEST", Work("manifest.json"));
    environment.insert("ZV_SERVICE_PACKAGES", Work("packages"));
    FService.setProcessEnvironment(environment);
    FService.setStandardOutputFile(QProcess::nullDevice());
    FService.setStandardErrorFile(QProcess::nullDevice());
    FService.start("php", {"-S", QStringLiteral("%1:%2").arg(ServiceAddress).arg(ServicePort),
                           qEnvironmentVariable("ZV_SOURCE_DIR") + "/tools/service/router.php"});
    QVERIFY(FService.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(ServiceAnswers(), 10000);
  }

  // Starts the program, offscreen unless an X display is named; xdg-open is
  // a stand-in that notes its argument.
  void StartProgram(QProcess &AProgram, const QString &ADisplay = QString(),
                    const QList<QPair<QString, QString>> &AMoreEnvironment = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : AMoreEnvironment)
      environment.insert(name, value);
    // The program's settings, lists and registry all stay in the test's home.
    environment.insert("HOME", Work("home"));
    environment.insert("XDG_CONFIG_HOME", Work("home/.config"));
    environment.insert("XDG_DATA_HOME", Work("home/.local/share"));
    environment.insert("QT_QPA_PLATFORM", ADisplay.isEmpty() ? "offscreen" : "xcb");
    if (!ADisplay.isEmpty())
      environment.insert("DISPLAY", ADisplay);
    environment.insert("PATH", Work("bin") + ":" + environment.value("PATH"));
    AProgram.setProcessEnvironment(environment);
    AProgram.setProcessChannelMode(QProcess::ForwardedChannels);
    AProgram.start(BinaryDir() + "/e2e/Orvalto", {});
    QVERIFY(AProgram.waitForStarted());
  }

  // Runs the program to its end.
  void RunProgram() {
    QProcess program;
    StartProgram(program);
    if (QTest::currentTestFailed())
      return;
    QVERIFY(program.waitForFinished(120000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
  }

  // The program ends normally, well before anything its peers would still
  // do; one still running then is killed, not left behind.
  static void EndsNormally(QProcess &AProgram) {
    const bool ended = AProgram.waitForFinished(20000);
    if (!ended) {
      AProgram.kill();
      AProgram.waitForFinished();
    }
    QVERIFY(ended);
    QCOMPARE(AProgram.exitStatus(), QProcess::NormalExit);
    QCOMPARE(AProgram.exitCode(), 0);
  }

  // The service's answer that orders Pack.bin of APackages saved at once.
  static TZvScriptedResponse SaveOrder(const TZvLoopbackHttpServer &APackages) {
    return TZvScriptedResponse::Ok(QJsonDocument(QJsonObject{{"DownloadUrl", APackages.Url("/Pack.bin")},
                                                             {"DownloadFileName", "Pack.bin"},
                                                             {"TipoOperazione", "salva"}})
                                       .toJson(),
                                   "application/json");
  }

  // A scripted service at the program's service address, which may still be
  // taken by a service of another run for a while; null when it stays taken.
  static std::unique_ptr<TZvLoopbackHttpServer> ScriptedService() {
    std::unique_ptr<TZvLoopbackHttpServer> service;
    QTest::qWaitFor(
        [&] {
          try {
            service = std::make_unique<TZvLoopbackHttpServer>(ServiceAddress, ServicePort);
          } catch (const std::exception &) {
          }
          return service != nullptr;
        },
        20000);
    return service;
  }

  QString DownloadFolder() const { return Work("home/Zarvex/Download"); }
  QStringList DownloadFolderEntries() const { return Entries(DownloadFolder()); }

private slots:
  void initTestCase() {
    QVERIFY2(QFile::exists(BinaryDir() + "/e2e/Orvalto"), "ZV_BINARY_DIR must name the build folder");
    QVERIFY(!QStandardPaths::findExecutable("php").isEmpty());
    QVERIFY(!QStandardPaths::findExecutable("minisign").isEmpty());
  }

  void init() {
    QVERIFY(FWork.isValid());
    for (const char *folder : {"home", "packages", "bin"})
      QVERIFY(QDir(FWork.path()).mkpath(folder));
    QVERIFY(WriteTestFile(Work("bin/xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n", true));
  }
  void cleanup() {
    FService.kill();
    FService.waitForFinished();
    QDir(FWork.path()).removeRecursively();
    QDir().mkpath(FWork.path());
  }

  void AutomaticSave() {
    QByteArray package(700 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < package.size(); ++i)
      package[i] = char(i * 7 + i / 251);
    QVERIFY(WriteTestFile(Work("packages/Pack.bin"), package));
    StartService("salva", "Pack.bin");
    RunProgram();
    if (QTest::currentTestFailed())
      return;
    QCOMPARE(ReadTestFile(DownloadFolder() + "/Pack.bin"), package);
    // The whole start-up ran: the per-program settings folder, the lists
    // folder and the registry key exist.
    QVERIFY(QFileInfo(Work("home/Documents/Zarvex/impostazioni/e2e")).isDir());
    QVERIFY(QFileInfo(Work("home/Zarvex/Common/Liste")).isDir());
    QVERIFY(QFileInfo(Work("home/.local/share/Zarvex/registry.sqlite3")).isFile());
    // The opener runs on its own after the program has ended.
    QTRY_COMPARE_WITH_TIMEOUT(ReadTestFile(Work("bin/opened")), (DownloadFolder() + "\n").toUtf8(), 20000);
  }

  void SignedInstall() {
    // A zip whose first entry is an installer that leaves a marker beside itself.
    QVERIFY(QDir(FWork.path()).mkpath("content"));
    QVERIFY(WriteTestFile(Work("content/Installa"), "#!/bin/sh\ncd \"$(dirname \"$0\")\" && echo ran > installed\n", true));
    QVERIFY(WriteTestFile(Work("content/LEGGIMI.txt"), "demo"));
    QProcess zip;
    zip.setWorkingDirectory(Work("content"));
    zip.start("zip", {"-q", Work("packages/Pack.zip"), "Installa", "LEGGIMI.txt"});
    QVERIFY(zip.waitForFinished());
    QCOMPARE(zip.exitCode(), 0);
    QProcess minisign;
    minisign.start("minisign", {"-S", "-s", BinaryDir() + "/e2e-keys/key.sec", "-m", Work("packages/Pack.zip")});
    QVERIFY(minisign.waitForFinished());
    QCOMPARE(minisign.exitCode(), 0);

    StartService("installa", "Pack.zip");
    RunProgram();
    if (QTest::currentTestFailed())
      return;
    QCOMPARE(ReadTestFile(DownloadFolder() + "/LEGGIMI.txt"), QByteArray("demo"));
    // The installer runs on its own after the program has ended.
    QTRY_COMPARE_WITH_TIMEOUT(ReadTestFile(DownloadFolder() + "/installed"), QByteArray("ran\n"), 20000);
    QVERIFY(!QFile::exists(Work("bin/opened")));
  }

  // The close box or a signal to end ends the program at once in every
  // phase of the package request, as closing the window does: the request
  // stops, nothing of the package is left, the program ends normally (its
  // shut-down ran) and nothing is opened. A second signal during that
  // shut-down changes nothing.
  void EndWhileThePackageServerHoldsItsReply_data() {
    QTest::addColumn<QString>("ending");       // "close box", or the signals sent in a row
    QTest::addColumn<int>("heldRequest");      // 0: the HEAD, 1: the GET
    QTest::addColumn<qsizetype>("bodyBytes");  // -1: no reply at all; else the head and these bytes
    QTest::newRow("SIGTERM, HEAD without reply") << "SIGTERM" << 0 << qsizetype(-1);
    QTest::newRow("SIGTERM, GET without reply") << "SIGTERM" << 1 << qsizetype(-1);
    QTest::newRow("SIGTERM, GET head then nothing") << "SIGTERM" << 1 << qsizetype(0);
    QTest::newRow("SIGTERM twice, GET without reply") << "SIGTERM SIGTERM" << 1 << qsizetype(-1);
    QTest::newRow("SIGTERM twice, body stops") << "SIGTERM SIGTERM" << 1 << qsizetype(50000);
    QTest::newRow("SIGINT, body stops") << "SIGINT" << 1 << qsizetype(50000);
    QTest::newRow("SIGHUP, body stops") << "SIGHUP" << 1 << qsizetype(50000);
    QTest::newRow("close box, HEAD without reply") << "close box" << 0 << qsizetype(-1);
    QTest::newRow("close box, GET without reply") << "close box" << 1 << qsizetype(-1);
    QTest::newRow("close box, GET head then nothing") << "close box" << 1 << qsizetype(0);
  }
  void EndWhileThePackageServerHoldsItsReply() {
    QFETCH(QString, ending);
    QFETCH(int, heldRequest);
    QFETCH(qsizetype, bodyBytes);
    TZvLoopbackHttpServer packages;
    const QByteArray package(1000000, 'p');
    if (heldRequest == 1)
      packages.Enqueue(TZvScriptedResponse::Ok(package)); // HEAD
    TZvScriptedResponse held = TZvScriptedResponse::Ok(package);
    held.NoAnswer = bodyBytes < 0;
    held.BodyBytesToSend = qMax<qsizetype>(bodyBytes, 0);
    held.AfterBody = TZvScriptedResponse::HoldUntilClientCloses;
    packages.Enqueue(held);
    StartService("salva", "Pack.bin", packages.Url("/Pack.bin"));
    std::unique_ptr<ZvXvfb> display;
    if (ending == "close box") {
      display = std::make_unique<ZvXvfb>();
      QVERIFY2(!display->Display().isEmpty(), "Xvfb did not start");
    }

    QProcess program;
    StartProgram(program, display ? display->Display() : QString());
    if (QTest::currentTestFailed())
      return;
    QTRY_VERIFY_WITH_TIMEOUT(packages.Requests().size() > heldRequest, 60000);
    QElapsedTimer ended;
    ended.start();
    if (display) {
      // Pressed once, when the window is on the screen.
      QTRY_VERIFY_WITH_TIMEOUT(display->WindowShown("Zarvex - download"), 10000);
      QVERIFY(display->PressCloseBox("Zarvex - download"));
    } else {
      for (const QString &name : ending.split(' '))
        QCOMPARE(::kill(pid_t(program.processId()), name == "SIGTERM" ? SIGTERM : name == "SIGINT" ? SIGINT : SIGHUP),
                 0);
    }
    // No time limit of the program is shorter than 30 seconds: ending within
    // ten shows that nothing waited for the server.
    QVERIFY(program.waitForFinished(10000));
    qInfo("ended %lld ms after the %s", ended.elapsed(), qPrintable(ending));

    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(packages.Requests().size(), heldRequest + 1);
    QCOMPARE(DownloadFolderEntries(), QStringList());
    QVERIFY(!QFile::exists(Work("bin/opened")));
  }

  // While the program asks the service the window is drawn, and the close
  // box or a signal to end ends the program without waiting for the
  // service, whether it never answers, answers long after or then drops
  // the connection; nothing starts after it (no HEAD, no package request).
  void EndWhileTheServiceIsAsked_data() {
    QTest::addColumn<QString>("ending");  // "close box" or "SIGTERM"
    QTest::addColumn<QString>("service"); // "silent", "late" or "drops"
    for (const char *ending : {"close box", "SIGTERM"})
      for (const char *service : {"silent", "late", "drops"})
        QTest::addRow("%s, %s service", ending, service) << QString::fromLatin1(ending) << QString::fromLatin1(service);
  }
  void EndWhileTheServiceIsAsked() {
    QFETCH(QString, ending);
    QFETCH(QString, service);
    TZvLoopbackHttpServer packages;
    packages.Enqueue(TZvScriptedResponse::Ok(QByteArray(100000, 'p')));
    packages.Enqueue(TZvScriptedResponse::Ok(QByteArray(100000, 'p')));
    std::unique_ptr<TZvLoopbackHttpServer> infoService = ScriptedService();
    QVERIFY(infoService);
    TZvScriptedResponse answer = SaveOrder(packages);
    answer.NoAnswer = service == "silent";
    answer.DelayMs = service == "silent" ? 0 : 60000; // past the program's wait for its end
    answer.DropInstead = service == "drops";
    infoService->Enqueue(answer);
    ZvXvfb display;
    QVERIFY2(!display.Display().isEmpty(), "Xvfb did not start");

    QProcess program;
    StartProgram(program, display.Display());
    if (QTest::currentTestFailed())
      return;
    QTRY_VERIFY_WITH_TIMEOUT(infoService->Requests().size() == 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(display.WindowShown("Zarvex - download"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(Drawn(display.Grab("Zarvex - download")), 2000);
    if (ending == "close box")
      QVERIFY(display.PressCloseBox("Zarvex - download"));
    else
      QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    EndsNormally(program);
    if (QTest::currentTestFailed())
      return;
    QCOMPARE(packages.Requests().size(), 0);
    QCOMPARE(DownloadFolderEntries(), QStringList());
    QVERIFY(!QFile::exists(Work("bin/opened")));
  }

  // A signal to end while a large package is unpacked stops the unpacking:
  // the saved package stays whole, the large entry is never unpacked whole
  // and no installer starts.
  void QuitWhileUnpackingALargePackage() {
    QVERIFY(QDir(FWork.path()).mkpath("content"));
    QVERIFY(WriteTestFile(Work("content/Installa"), "#!/bin/sh\ncd \"$(dirname \"$0\")\" && echo ran > installed\n", true));
    QByteArray data(200 << 20, Qt::Uninitialized);
    QRandomGenerator(28).fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    QVERIFY(WriteTestFile(Work("content/data.bin"), data));
    data.clear();
    QProcess zip;
    zip.setWorkingDirectory(Work("content"));
    zip.start("zip", {"-q", "-0", Work("packages/Pack.zip"), "Installa", "data.bin"});
    QVERIFY(zip.waitForFinished(60000));
    QCOMPARE(zip.exitCode(), 0);
    QProcess minisign;
    minisign.start("minisign", {"-S", "-s", BinaryDir() + "/e2e-keys/key.sec", "-m", Work("packages/Pack.zip")});
    QVERIFY(minisign.waitForFinished(60000));
    QCOMPARE(minisign.exitCode(), 0);
    StartService("installa", "Pack.zip");

    QProcess program;
    StartProgram(program);
    if (QTest::currentTestFailed())
      return;
    // The unpacking has begun once the program has written more than the
    // package; looked at every few milliseconds, as it is soon over.
    const qint64 packageSize = QFileInfo(Work("packages/Pack.zip")).size();
    QVERIFY(QTest::qWaitFor([&] { return BytesWritten(program.processId()) > packageSize + (16 << 20); }, 60000));
    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    EndsNormally(program);
    if (QTest::currentTestFailed())
      return;
    QVERIFY(ReadTestFile(DownloadFolder() + "/Pack.zip") == ReadTestFile(Work("packages/Pack.zip")));
    // The installer comes only after a whole unpacking.
    QVERIFY(QFileInfo(DownloadFolder() + "/data.bin").size() < qint64(200) << 20);
    QVERIFY(!QFile::exists(DownloadFolder() + "/installed"));
    QVERIFY(!QFile::exists(Work("bin/opened")));
  }

  // On a screen too small for it (800x600 at twice the scale) the window is
  // placed whole inside the screen, "..." and "Chiudi" within reach.
  void WindowInsideASmallScreen() {
    std::unique_ptr<TZvLoopbackHttpServer> infoService = ScriptedService();
    QVERIFY(infoService);
    TZvScriptedResponse silent;
    silent.NoAnswer = true;
    infoService->Enqueue(silent);
    ZvXvfb display(QSize(800, 600));
    QVERIFY2(!display.Display().isEmpty(), "Xvfb did not start");
    QProcess program;
    StartProgram(program, display.Display(), {{"QT_SCALE_FACTOR", "2"}});
    if (QTest::currentTestFailed())
      return;
    QTRY_VERIFY_WITH_TIMEOUT(display.WindowShown("Zarvex - download"), 20000);
    const QRect placed = display.WindowGeometry("Zarvex - download");
    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    QVERIFY(program.waitForFinished(10000));
    QVERIFY2(QRect(0, 0, 800, 600).contains(placed),
             qPrintable(QStringLiteral("%1,%2 %3x%4").arg(placed.x()).arg(placed.y()).arg(placed.width()).arg(placed.height())));
  }

  // A service that trickles its answer's head, a byte every 30 ms for half a
  // minute, holds nothing: a signal to end ends the program normally while
  // the service is still at it, and no package is asked for.
  void EndWhileTheServiceTrickles() {
    TZvLoopbackHttpServer packages;
    std::unique_ptr<TZvLoopbackHttpServer> infoService = ScriptedService();
    QVERIFY(infoService);
    TZvScriptedResponse answer = SaveOrder(packages);
    answer.Headers.append("X-Pad: " + QByteArray(1000, 'p'));
    answer.HeadBytePauseMs = 30;
    infoService->Enqueue(answer);

    QProcess program;
    StartProgram(program);
    if (QTest::currentTestFailed())
      return;
    QTRY_VERIFY_WITH_TIMEOUT(infoService->Requests().size() == 1, 20000);
    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    EndsNormally(program);
    if (QTest::currentTestFailed())
      return;
    QCOMPARE(infoService->AnswersSent(), 0); // the trickle was still going
    QCOMPARE(packages.Requests().size(), 0);
    QCOMPARE(DownloadFolderEntries(), QStringList());
  }
};
ZV_TEST(TestEndToEnd)
#include "tst_EndToEnd.moc"
