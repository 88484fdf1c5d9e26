#include "platform/machine/ZvQuitSignals.h"
#include "tests/common/ZvTestMain.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTest>

#include <atomic>
#include <memory>
#include <pthread.h>
#include <thread>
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

  // A signal that arrives on another thread while the object goes reaches
  // neither a file that took over one of its descriptors nor a default
  // action that kills the process: the actions from before come back.
  void SignalsWhileTheObjectGoes() {
    static std::atomic<int> earlierHandlerCalls{0};
    struct sigaction counting = {}, original = {};
    counting.sa_handler = [](int) { ++earlierHandlerCalls; };
    sigemptyset(&counting.sa_mask);
    QCOMPARE(::sigaction(SIGHUP, &counting, &original), 0);
    const auto restore = qScopeGuard([&original] { ::sigaction(SIGHUP, &original, nullptr); });
    for (int round = 0; round < 200; ++round) {
      auto quitSignals = std::make_unique<TZvQuitSignals>([] {});
      std::atomic<bool> stop{false};
      std::atomic<int> sent{0};
      std::thread sender([&stop, &sent] {
        while (!stop) {
          ::pthread_kill(::pthread_self(), SIGHUP);
          ++sent;
        }
      });
      while (sent == 0) // signals are coming while the object goes
        std::this_thread::yield();
      quitSignals.reset();
      QTemporaryFile file; // takes the lowest free descriptor
      QVERIFY(file.open());
      const int beforeEnd = sent;
      while (sent <= beforeEnd) // and after the earlier action is back
        std::this_thread::yield();
      stop = true;
      sender.join();
      QCOMPARE(QFileInfo(file.fileName()).size(), 0);
    }
    QVERIFY(earlierHandlerCalls > 0);
  }
};
ZV_TEST(TestQuitSignals)
#include "tst_QuitSignals.moc"
