/*
 * Checks that TZvStartup runs named steps, each with a start function and an optional stop
 * function, and checks the program's own step list. The small tests record into Log through the
 * Start and Stop templates, keyed on the arrays A, B, C and Broken, and compare the order of
 * entries. init clears Log and resets Application before each test. WholeSequenceOnAMachine runs
 * the default sequence on a ZvTestMachine and checks the globals it sets up and that shut-down
 * clears them. FileSizeLimitActsAsFullDisk runs the built program under RLIMIT_FSIZE and uses
 * ServiceSocket to see that it reached its first request.
 */
#include "app/ZvDiagnosticsSwitch.h"
#include "app/ZvStartup.h"
#include "files/_ZvFileUtils.h"
#include "platform/machine/ZvFormatSettings.h"
#include "platform/profile/ZvRegistry.h"
#include "settings/_ZvFolders.h"
#include "settings/_ZvProductManager.h"
#include "settings/_ZvxIniFile.h"
#include "tests/common/ZvTestFiles.h"
#include "tests/common/ZvTestMachine.h"
#include "web/_ZvWebUtils.h"
#include "platform/forms/ZvApplication.h"
#include "platform/machine/ZvError.h"
#include "tests/common/ZvModalWatcher.h"
#include "tests/common/ZvTestMain.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// What the steps of one run did, in order.
QStringList Log;

// Keying the template on a character array gives each named step its own plain function with no
// captured state.
template <const char *Name> void Start() { Log << QStringLiteral("start ") + QLatin1String(Name); }
template <const char *Name> void Stop() { Log << QStringLiteral("stop ") + QLatin1String(Name); }
void StartFails() {
  Log << QStringLiteral("start broken");
  throw EZvError(QStringLiteral("broken step"));
}

// These arrays have static storage, so their addresses can serve as template arguments.
constexpr char A[] = "a", B[] = "b", C[] = "c", Broken[] = "broken";

// A listening socket where the end-to-end program sends its request (see
// app/CMakeLists.txt); it tells whether a connection is waiting.
class ServiceSocket {
public:
  // SOCK_CLOEXEC keeps this socket out of the child program. SO_REUSEADDR lets the fixed port be
  // bound again soon after an earlier run.
  ServiceSocket() : FHandle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int yes = 1;
    ::setsockopt(FHandle, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8731);
    ::inet_pton(AF_INET, "127.86.51.7", &address.sin_addr);
    // FListening is true only if both bind and listen succeed; the test checks it before starting
    // the program.
    FListening = ::bind(FHandle, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                 ::listen(FHandle, 4) == 0;
  }
  ~ServiceSocket() { ::close(FHandle); }
  bool Listening() const { return FListening; }
  bool Connected() const {
    // A zero timeout makes this a plain check. A listening socket reads as ready when a connection
    // waits to be accepted, and since none is ever accepted, the result stays true once a client
    // connects.
    pollfd waiting{FHandle, POLLIN, 0};
    return ::poll(&waiting, 1, 0) == 1;
  }

private:
  int FHandle;
  bool FListening = false;
};
} // namespace

class TestStartup : public QObject {
  Q_OBJECT
private slots:
  void init() {
    Log.clear();
    // Resets the application object so state such as Terminated does not carry over from an
    // earlier test.
    Application() = TApplication();
  }

  void StopsInReverseOrder() {
    {
      // Step b has no stop function, so it is skipped on shut-down. Stops run in reverse order
      // only when the startup object is destroyed.
      const TZvStartup startup({{"a", Start<A>, Stop<A>}, {"b", Start<B>, nullptr}, {"c", Start<C>, Stop<C>}});
      QCOMPARE(Log, QStringList({"start a", "start b", "start c"}));
    }
    QCOMPARE(Log, QStringList({"start a", "start b", "start c", "stop c", "stop a"}));
  }

  // The failed step is reported; the others still start and stop.
  void FailedStepIsReportedAndSkipped() {
    ZvModalWatcher boxes;
    {
      // The broken step's Stop<Broken> never appears in Log, so a step whose start threw is not
      // stopped. Its exception message becomes the box text.
      const TZvStartup startup({{"a", Start<A>, Stop<A>}, {"broken", StartFails, Stop<Broken>}, {"c", Start<C>, Stop<C>}});
    }
    QCOMPARE(Log, QStringList({"start a", "start broken", "start c", "stop c", "stop a"}));
    QCOMPARE(boxes.Boxes.size(), 1);
    QCOMPARE(boxes.Boxes[0].Caption, QStringLiteral("Error"));
    QCOMPARE(boxes.Boxes[0].Text, QStringLiteral("broken step"));
  }

  // An exception leaving main unwinds the sequence like a normal end.
  void StopsWhenAnErrorEndsTheProgram() {
    try {
      const TZvStartup startup({{"a", Start<A>, Stop<A>}, {"b", Start<B>, Stop<B>}});
      throw EZvError(QStringLiteral("fatal"));
    } catch (const EZvError &) {
    }
    QCOMPARE(Log, QStringList({"start a", "start b", "stop b", "stop a"}));
  }

  void ProgramStepsInOrder() {
    QStringList names;
    for (const TZvStartupStep &step : StartupSteps())
      names << QLatin1String(step.Name);
    // The program's own start-up steps are expected in exactly this order.
    QCOMPARE(names, QStringList({"language module", "progress state", "file utilities", "product catalogue",
                                  "shared folders", "catalogue entries and progress style", "diagnostics switch",
                                  "decimal separator", "script request manager"}));
  }

  // The program's own sequence on a machine whose locale writes ",": the
  // folders, stores, lists, catalogue, key and manager exist after start-up,
  // a float setting is stored with ".", and shut-down releases everything.
  void WholeSequenceOnAMachine() {
    ZvTestMachine machine;
    machine.Settings().ModuleFileName = QStringLiteral("C:\\Programmi\\Orvalto\\Orvalto.exe");
    machine.Apply();
    QVERIFY(WriteTestFile(machine.Host(QStringLiteral("C:\\Server\\Liste\\Comuni.txt")), "Forl\xEC\r\n"));
    QVERIFY(WriteTestFile(machine.Host(QStringLiteral("C:\\Zarvex\\Common\\zvxcommon.ini")),
                          "[SOFTWARE\\ZARVEX\\COMMON]\r\nPercorsoArchivi=C:\\Server\\Liste\r\n"));
    // The machine's locale writes ",", yet Scala must be stored as "1.25". This shows the float is
    // written independently of the decimal separator.
    FormatSettings().DecimalSeparator = QLatin1Char(',');
    {
      const TZvStartup startup;
      QCOMPARE(PercorsoImpostazioni, QStringLiteral("C:\\Documents\\Zarvex\\impostazioni\\Orvalto"));
      QVERIFY(QFileInfo(machine.Host(PercorsoImpostazioni)).isDir());
      // Comuni.txt is copied from the folder that PercorsoArchivi names in zvxcommon.ini into the
      // Common\Liste folder, byte for byte.
      QCOMPARE(ReadTestFile(machine.Host(QStringLiteral("C:\\Zarvex\\Common\\Liste\\Comuni.txt"))),
               QByteArray("Forl\xEC\r\n"));
      QCOMPARE(ProductCatalogue->Count(), 2);
      QVERIFY(HandleFileObjectList != nullptr);
      QVERIFY(ZvApplyShowedMessage >= 0xC000);
      QVERIFY(GlobalHttpManager != nullptr);
      QVERIFY(TRegistry(HKEY_CURRENT_USER).KeyExists(QStringLiteral("SOFTWARE\\ZARVEX\\Common")));
      ConfIni->ScriviFloat(QStringLiteral("Finestra"), QStringLiteral("Scala"), 1.25);
      QVERIFY(ReadTestFile(machine.Host(PercorsoImpostazioni + QStringLiteral("\\zvxconf.ini")))
                  .contains("Scala=1.25\r\n"));
    }
    // Once the startup object is gone, every global it set up is null or empty again.
    QVERIFY(GlobalHttpManager == nullptr);
    QVERIFY(ConfIni == nullptr && CommonIni == nullptr);
    QVERIFY(ProductCatalogue == nullptr);
    QVERIFY(HandleFileObjectList == nullptr);
    QVERIFY(PercorsoImpostazioni.isEmpty());
  }

  // Under a file-size limit the real program starts as on a full disk: a
  // list too big to copy is left out whole, and the program goes on to its
  // first request instead of being killed.
  void FileSizeLimitActsAsFullDisk() {
    QTemporaryDir work;
    const QString home = work.filePath(QStringLiteral("home"));
    // grande.lst is 512 KiB, twice the child's 256 KiB file-size limit, while piccola.lst fits
    // easily.
    QVERIFY(WriteTestFile(home + QStringLiteral("/Archivi/grande.lst"), QByteArray(512 * 1024, 'x')));
    QVERIFY(WriteTestFile(home + QStringLiteral("/Archivi/piccola.lst"), "small"));
    QVERIFY(WriteTestFile(home + QStringLiteral("/Zarvex/Common/zvxcommon.ini"),
                          "[SOFTWARE\\ZARVEX\\COMMON]\r\nPercorsoArchivi=C:\\Archivi\r\n"));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/Zarvex/Common/Liste")));
    const ServiceSocket service;
    QVERIFY(service.Listening());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    // This runs in the child before the program starts. Restoring SIGXFSZ to its default means
    // writing past the limit would kill the program, unless the program itself changes that
    // handling.
    program.setChildProcessModifier([] {
      std::signal(SIGXFSZ, SIG_DFL);
      const rlimit limit{256 * 1024, 256 * 1024};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    program.start(qEnvironmentVariable("ZV_BINARY_DIR") + QStringLiteral("/e2e/Orvalto"), {});
    QVERIFY(program.waitForStarted());
    // Waits up to 60 seconds for either the connection or the program's exit. running is read
    // before the kill, so an early death still fails the test.
    QTRY_VERIFY_WITH_TIMEOUT(service.Connected() || program.state() == QProcess::NotRunning, 60000);
    const bool running = program.state() == QProcess::Running;
    program.kill();
    program.waitForFinished();
    QVERIFY(running);
    QVERIFY(service.Connected());
    // Only the small list appears in Liste, so the over-sized copy left no partial file behind.
    QCOMPARE(QDir(home + QStringLiteral("/Zarvex/Common/Liste"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("piccola.lst")});
  }
};
ZV_TEST(TestStartup)
#include "tst_Startup.moc"
