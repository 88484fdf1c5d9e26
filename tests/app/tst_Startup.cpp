#include "app/ZvStartup.h"
#include "platform/ZvApplication.h"
#include "platform/ZvError.h"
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
    QCOMPARE(names, QStringList({"language module", "progress state", "progress style", "diagnostics switch",
                                  "decimal separator", "script request manager"}));
  }
};
ZV_TEST(TestStartup)
#include "tst_Startup.moc"
