// The real program against the reference service under php-cli, on a
// machine whose home folder is a temporary one.
#include "tests/common/ZvLoopbackHttpServer.h"
#include "tests/common/ZvTestFiles.h"
#include "tests/common/ZvTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Where the end-to-end program looks for its service (see app/CMakeLists.txt).
const char *const KServiceAddress = "127.86.51.7";
constexpr quint16 KServicePort = 8731;

bool ServiceAnswers() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(KServicePort);
  ::inet_pton(AF_INET, KServiceAddress, &address.sin_addr);
  const bool connected = ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  ::close(s);
  return connected;
}

QString BinaryDir() { return qEnvironmentVariable("ZV_BINARY_DIR"); }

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
    FService.start("php", {"-S", QStringLiteral("%1:%2").arg(KServiceAddress).arg(KServicePort),
                           qEnvironmentVariable("ZV_SOURCE_DIR") + "/tools/service/router.php"});
    QVERIFY(FService.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(ServiceAnswers(), 10000);
  }

  // Starts the program; xdg-open is a stand-in that notes its argument.
  void StartProgram(QProcess &AProgram) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The program's settings, lists and registry all stay in the test's home.
    environment.insert("HOME", Work("home"));
    environment.insert("XDG_CONFIG_HOME", Work("home/.config"));
    environment.insert("XDG_DATA_HOME", Work("home/.local/share"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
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

  QString DownloadFolder() const { return Work("home/Zarvex/Download"); }
  // Whether the process has a file open in AFolder that has no name there.
  static bool HoldsUnnamedFileIn(pid_t AProcess, const QString &AFolder) {
    const QString folder = QFileInfo(AFolder).canonicalFilePath();
    const QDir handles(QStringLiteral("/proc/%1/fd").arg(AProcess));
    for (const QString &handle : handles.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
      char target[4096];
      const ssize_t size =
          ::readlink(QFile::encodeName(handles.filePath(handle)).constData(), target, sizeof target - 1);
      const QString path = QFile::decodeName(QByteArray(target, size > 0 ? size : 0));
      if (!folder.isEmpty() && path.startsWith(folder + QLatin1Char('/')) && path.endsWith(QLatin1String(" (deleted)")))
        return true;
    }
    return false;
  }

  QStringList DownloadFolderEntries() const {
    return QDir(DownloadFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }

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

  // A signal to end, while the package arrives, ends the program as closing
  // the window does: the transfer stops, nothing of it is left, the program
  // ends normally and nothing is opened.
  void SignalDuringDownload_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
  }
  void SignalDuringDownload() {
    QFETCH(int, signalNumber);
    TZvLoopbackHttpServer packages;
    const QByteArray package(1000000, 'p');
    packages.Enqueue(TZvScriptedResponse::Ok(package)); // HEAD
    TZvScriptedResponse stalled = TZvScriptedResponse::Ok(package);
    stalled.BodyBytesToSend = 50000;
    stalled.AfterBody = TZvScriptedResponse::HoldUntilClientCloses;
    packages.Enqueue(stalled);
    StartService("salva", "Pack.bin", packages.Url("/Pack.bin"));

    QProcess program;
    StartProgram(program);
    if (QTest::currentTestFailed())
      return;
    // The partial package is being written in the download folder, without
    // a name until it is complete.
    QTRY_VERIFY_WITH_TIMEOUT(HoldsUnnamedFileIn(pid_t(program.processId()), DownloadFolder()), 60000);
    QCOMPARE(DownloadFolderEntries(), QStringList());
    QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
    QVERIFY(program.waitForFinished(60000));

    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(DownloadFolderEntries(), QStringList());
    QVERIFY(!QFile::exists(Work("bin/opened")));
  }
};
ZV_TEST(TestEndToEnd)
#include "tst_EndToEnd.moc"
