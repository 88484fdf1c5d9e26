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

#include <QTest>

namespace {
// What the steps of one run did, in order.
QStringList Log;

template <const char *Name> void Start() { Log << QStringLiteral("start ") + QLatin1String(Name); }
template <const char *Name> void Stop() { Log << QStringLiteral("stop ") + QLatin1String(Name); }
void StartFails() {
  Log << QStringLiteral("start broken");
  throw EZvError(QStringLiteral("broken step"));
}

constexpr char A[] = "a", B[] = "b", C[] = "c", Broken[] = "broken";
} // namespace

class TestStartup : public QObject {
  Q_OBJECT
private slots:
  void init() {
    Log.clear();
    Application() = TApplication();
  }

  void StopsInReverseOrder() {
    {
      const TZvStartup startup({{"a", Start<A>, Stop<A>}, {"b", Start<B>, nullptr}, {"c", Start<C>, Stop<C>}});
      QCOMPARE(Log, QStringList({"start a", "start b", "start c"}));
    }
    QCOMPARE(Log, QStringList({"start a", "start b", "start c", "stop c", "stop a"}));
  }

  // The failed step is reported; the others still start and stop.
  void FailedStepIsReportedAndSkipped() {
    ZvModalWatcher boxes;
    {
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
    FormatSettings().DecimalSeparator = QLatin1Char(',');
    {
      const TZvStartup startup;
      QCOMPARE(PercorsoImpostazioni, QStringLiteral("C:\\Documents\\Zarvex\\impostazioni\\Orvalto"));
      QVERIFY(QFileInfo(machine.Host(PercorsoImpostazioni)).isDir());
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
    QVERIFY(GlobalHttpManager == nullptr);
    QVERIFY(ConfIni == nullptr && CommonIni == nullptr);
    QVERIFY(ProductCatalogue == nullptr);
    QVERIFY(HandleFileObjectList == nullptr);
    QVERIFY(PercorsoImpostazioni.isEmpty());
  }
};
ZV_TEST(TestStartup)
#include "tst_Startup.moc"
