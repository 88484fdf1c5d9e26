#include "platform/machine/ZvQuitSignals.h"
#include "tests/common/ZvTestMain.h"

#include <QTest>
#include <csignal>

class TestQuitSignals : public QObject {
  Q_OBJECT
private slots:
  // Each signal to end becomes a call from the event loop; a second one
  // before the program has ended is taken the same way instead of killing
  // the process midway through its shut-down.
  void EverySignalIsTaken() {
    int calls = 0;
    const TZvQuitSignals quitSignals([&calls] { ++calls; });
    for (const int signal : {SIGTERM, SIGTERM, SIGINT, SIGHUP})
      QCOMPARE(::raise(signal), 0);
    QCOMPARE(calls, 0); // not from inside the handler
    QTRY_VERIFY(calls > 0);
    QCOMPARE(::raise(SIGTERM), 0);
    const int before = calls;
    QTRY_COMPARE(calls, before + 1);
  }
};
ZV_TEST(TestQuitSignals)
#include "tst_QuitSignals.moc"
