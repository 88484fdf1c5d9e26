#include "platform/machine/ZvBackoff.h"
#include "platform/machine/ZvError.h"
#include "platform/machine/ZvHostPath.h"
#include "platform/machine/ZvThreads.h"
#include "platform/machine/ZvUnixCalls.h"
#include "tests/common/ZvTestMain.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

class TestUnixCalls : public QObject {
  Q_OBJECT
private slots:
  // The raised text names what failed, the path when there is one, and the
  // system's words; the code is the errno.
  void RaisedTexts_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    const QString system = QString::fromLocal8Bit(std::strerror(ENOSPC));
    QTest::newRow("path") << QStringLiteral("/t/a b") << QStringLiteral("Cannot write file \"/t/a b\": ") + system;
    QTest::newRow("none") << QString() << QStringLiteral("Cannot write file: ") + system;
  }
  void RaisedTexts() {
    QFETCH(QString, path);
    QFETCH(QString, text);
    QString raised;
    try {
      RaiseOSError(ENOSPC, QStringLiteral("Cannot write file"), path);
    } catch (const EZvOSError &E) {
      raised = E.Message();
      QCOMPARE(E.Code(), quint32(ENOSPC));
    }
    QCOMPARE(raised, text);
  }

  void HostPaths_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sibling");
    QTest::newRow("deep") << "/a/b/c.ini" << "/a/b" << "c.ini" << "/a/b/.x";
    QTest::newRow("root") << "/c.ini" << "/" << "c.ini" << "/.x";
    QTest::newRow("bare") << "c.ini" << "." << "c.ini" << ".x";
  }
  void HostPaths() {
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, sibling);
    QCOMPARE(HostFolderOf(path), folder);
    QCOMPARE(HostNameOf(path), name);
    QCOMPARE(HostSiblingOf(path, QStringLiteral(".x")), sibling);
    // Joined back, folder and name name the same file, with one slash.
    const QString joined = JoinHostPath(folder, name);
    QCOMPARE(joined, folder == QLatin1String(".") ? QStringLiteral("./") + path : path);
  }

  // Every writer of one file meets the same hidden name, and files of other
  // names get other ones, whatever their folder.
  void HiddenNamesFollowTheName() {
    const QString name = HiddenNameFor(QStringLiteral("/a/b.zip"), HiddenZipLockKind);
    QVERIFY(name.startsWith(QLatin1String(".zvzip.")));
    QCOMPARE(name.size(), 7 + 16);
    QCOMPARE(HiddenNameFor(QStringLiteral("/c/b.zip"), HiddenZipLockKind), name);
    QVERIFY(HiddenNameFor(QStringLiteral("/a/B.zip"), HiddenZipLockKind) != name);
  }

  // A handle opens close-on-exec, closes when it goes, moves without
  // closing, and an open that fails leaves it empty with the errno.
  void HandlesCloseThemselves() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("f"));
    int raw = -1;
    {
      TZvHandle handle = OpenHandle(path, O_RDWR | O_CREAT, 0600);
      QVERIFY(handle);
      raw = handle.Get();
      QVERIFY(::fcntl(raw, F_GETFD) & FD_CLOEXEC);
      TZvHandle moved = std::move(handle);
      QVERIFY(!handle);
      QCOMPARE(moved.Get(), raw);
      QVERIFY(::fcntl(raw, F_GETFD) >= 0);
    }
    QCOMPARE(::fcntl(raw, F_GETFD), -1);
    QCOMPARE(errno, EBADF);
    TZvHandle released = OpenHandle(path, O_RDONLY);
    raw = released.Release();
    QVERIFY(!released);
    QVERIFY(::fcntl(raw, F_GETFD) >= 0);
    ::close(raw);
    errno = 0;
    QVERIFY(!OpenHandle(folder.filePath(QStringLiteral("none/f")), O_RDONLY));
    QCOMPARE(errno, ENOENT);
  }

  // The started thread runs with the quit signals blocked, whatever the
  // starting thread had.
  void ThreadsBlockTheQuitSignals() {
    sigset_t none, was;
    sigemptyset(&none);
    QCOMPARE(::pthread_sigmask(SIG_SETMASK, &none, &was), 0);
    sigset_t seen;
    std::thread thread = StartThread([&seen] { ::pthread_sigmask(SIG_BLOCK, nullptr, &seen); });
    QVERIFY(thread.joinable());
    thread.join();
    ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
      QVERIFY(sigismember(&seen, signal));
  }

  // A long wait takes few wake-ups, and it ends: false once the deadline
  // has passed, at once for none.
  void BackoffWakesRarely() {
    TZvBackoff none(0);
    QVERIFY(!none.Wait());
    TZvBackoff backoff(300);
    int wakeUps = 0;
    while (backoff.Wait())
      ++wakeUps;
    QVERIFY2(wakeUps > 0 && wakeUps < 20, qPrintable(QString::number(wakeUps)));
  }
};

ZV_TEST(TestUnixCalls)
#include "tst_UnixCalls.moc"
