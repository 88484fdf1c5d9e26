// Real processes on one settings file: concurrent writers lose nothing, and a
// writer killed at any moment leaves a file that loads with every key it held.
#include "platform/profile/ZvIniModel.h"
#include "platform/profile/ZvIniText.h"
#include "settings/_ZvxIniFile.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"
#include "tests/settings/ZvIniTestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
const QString Ini = QStringLiteral("C:\\shared.ini");

// Runs AWork in a child process; returns its id.
template <typename TWork> pid_t Spawn(TWork AWork) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    AWork();
    ::_exit(0);
  }
  return pid;
}

bool ExitedCleanly(pid_t APid) {
  int status = 0;
  return ::waitpid(APid, &status, 0) == APid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ReadAll(int AHandle, void *ABuffer, size_t ACount) {
  char *at = static_cast<char *>(ABuffer);
  while (ACount > 0) {
    const ssize_t n = ::read(AHandle, at, ACount);
    if (n <= 0)
      return false;
    at += n;
    ACount -= size_t(n);
  }
  return true;
}
} // namespace

class TestIniProcesses : public QObject {
  Q_OBJECT
private slots:
  // One process writes through the single-value path, the other through
  // whole-file merges: neither undoes the other's keys.
  void TwoWritersLoseNothing() {
    ZvTestMachine machine;
    const pid_t single = Spawn([] {
      TZvxIniFile ini(Ini);
      for (int i = 0; i < 500; ++i)
        ini.ScriviValore(QStringLiteral("S"), QStringLiteral("single%1").arg(i), QString::number(i));
    });
    const pid_t whole = Spawn([] {
      TZvxIniFile ini(Ini);
      TZvxIniFile source(QStringLiteral("C:\\source.ini"));
      for (int i = 0; i < 500; ++i) {
        source.EliminaSezione(QStringLiteral("S"));
        source.ScriviValore(QStringLiteral("S"), QStringLiteral("whole%1").arg(i), QString::number(i));
        ini.ImportaFileIni(QStringLiteral("C:\\source.ini"));
      }
    });
    QVERIFY(ExitedCleanly(single));
    QVERIFY(ExitedCleanly(whole));
    const TZvIniModel model = TZvIniModel::Load(machine.Host(Ini));
    QVERIFY(model.Section(QStringLiteral("S")));
    const TZvIniSection &section = *model.Section(QStringLiteral("S"));
    QCOMPARE(section.Lines.size(), 1000);
    for (int i = 0; i < 500; ++i) {
      QCOMPARE(TZvIniModel::Value(section, QStringLiteral("single%1").arg(i)), QString::number(i));
      QCOMPARE(TZvIniModel::Value(section, QStringLiteral("whole%1").arg(i)), QString::number(i));
    }
  }

  // Another process holds a lock on the file. A reader's flock(), shared
  // or exclusive, which anyone who may read the file can take, stops
  // neither the owner's writes nor other readers; a change that holds the
  // lock longer than the old wait of about a second is waited for.
  void LockHolders_data() {
    QTest::addColumn<QString>("holder");
    for (const char *holder : {"reader's shared flock", "reader's exclusive flock", "slow change"})
      QTest::newRow(holder) << QString::fromLatin1(holder);
  }
  void LockHolders() {
    QFETCH(QString, holder);
    ZvTestMachine machine;
    const QString host = machine.Host(Ini);
    WriteTestFile(host, "[S]\r\nk=old\r\n");
    int ready[2], release[2];
    QVERIFY(::pipe(ready) == 0 && ::pipe(release) == 0);
    const pid_t child = Spawn([&] {
      ::close(release[1]);
      char byte = 0;
      if (holder == QLatin1String("slow change")) {
        TZvIniLock lock(host, 1000);
        byte = lock.Locked() ? 1 : 0;
        if (::write(ready[1], &byte, 1) != 1)
          return;
        // As a change whose syncs take long: held past the old wait.
        QThread::msleep(6000);
        return;
      }
      const int handle = ::open(QFile::encodeName(host).constData(), O_RDONLY);
      byte = handle >= 0 && ::flock(handle, holder.contains(QLatin1String("shared")) ? LOCK_SH : LOCK_EX) == 0 ? 1 : 0;
      if (::write(ready[1], &byte, 1) != 1)
        return;
      if (::read(release[0], &byte, 1) < 0) // until the test is done
        return;
    });
    char locked = 0;
    QVERIFY(ReadAll(ready[0], &locked, 1));
    QCOMPARE(locked, char(1));
    TZvxIniFile ini(Ini);
    // (A read would wait for the slow change to end.)
    if (holder != QLatin1String("slow change"))
      QCOMPARE(ini.LeggiValore(QStringLiteral("S"), QStringLiteral("k"), QString()), QStringLiteral("old"));
    ini.ScriviValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new"));
    ini.EliminaChiave(QStringLiteral("S"), QStringLiteral("none"));
    QCOMPARE(ini.LeggiValore(QStringLiteral("S"), QStringLiteral("k"), QString()), QStringLiteral("new"));
    ::close(release[1]);
    QVERIFY(ExitedCleanly(child));
    QCOMPARE(ReadTestFile(host), QByteArray("[S]\r\nk=new\r\n\r\n"));
    for (const int handle : {ready[0], ready[1], release[0]})
      ::close(handle);
  }

  // A change that holds the lock for good: a single-value write is dropped
  // after one wait, not one wait for each attempt, and the platform's write
  // reports the failure.
  void HeldLockDropsTheWrite() {
    ZvTestMachine machine;
    const QString host = machine.Host(Ini);
    WriteTestFile(host, "[S]\r\nk=old\r\n");
    int ready[2], release[2];
    QVERIFY(::pipe(ready) == 0 && ::pipe(release) == 0);
    const pid_t holder = Spawn([&] {
      ::close(release[1]);
      TZvIniLock lock(host, 1000);
      char byte = lock.Locked() ? 1 : 0;
      if (::write(ready[1], &byte, 1) != 1)
        return;
      if (::read(release[0], &byte, 1) < 0) // until the test is done
        return;
    });
    char locked = 0;
    QVERIFY(ReadAll(ready[0], &locked, 1));
    QCOMPARE(locked, char(1));
    TZvxIniFile ini(Ini);
    ini.ScriviValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new"));
    QVERIFY_THROWS_EXCEPTION(EIniFileException, ini.FileIni()->WriteString(QStringLiteral("S"), QStringLiteral("k"),
                                                                           QStringLiteral("new")));
    ::close(release[1]);
    QVERIFY(ExitedCleanly(holder));
    QCOMPARE(ReadTestFile(host), QByteArray("[S]\r\nk=old\r\n"));
    for (const int handle : {ready[0], ready[1], release[0]})
      ::close(handle);
  }

  // The writer reports each finished change through a pipe; it is killed a
  // random number of changes and microseconds later, many times over.
  void KilledWriterLeavesAWholeFile() {
    ZvTestMachine machine;
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    const QString host = machine.Host(Ini);
    WriteTestFile(host, "[T]\r\na=1\r\n");
    int written = 0; // keys k0 .. k(written-1) were reported as stored
    for (int round = 0; round < 30; ++round) {
      int pipe[2];
      QVERIFY(::pipe(pipe) == 0);
      const int first = written;
      const pid_t writer = Spawn([&] {
        ::close(pipe[0]);
        TZvxIniFile ini(Ini);
        for (int i = first;; ++i) {
          ini.ScriviValore(QStringLiteral("S"), QStringLiteral("k%1").arg(i), QString::number(i));
          // The section moves back and forth through whole-file rewrites.
          if (ini.EsisteSezione(QStringLiteral("T")))
            ini.RinominaSezione(QStringLiteral("T"), QStringLiteral("U"));
          else
            ini.RinominaSezione(QStringLiteral("U"), QStringLiteral("T"));
          if (::write(pipe[1], &i, sizeof i) != sizeof i)
            return;
        }
      });
      ::close(pipe[1]);
      const int reports = int(random.bounded(1, 20));
      for (int n = 0; n < reports; ++n) {
        int i = -1;
        QVERIFY(ReadAll(pipe[0], &i, sizeof i));
        QCOMPARE(i, written);
        ++written;
      }
      const qint64 spin = random.bounded(0, 3000); // microseconds into the next change
      QElapsedTimer clock;
      clock.start();
      while (clock.nsecsElapsed() < spin * 1000) {
      }
      ::kill(writer, SIGKILL);
      ::waitpid(writer, nullptr, 0);
      ::close(pipe[0]);

      const TZvIniModel model = TZvIniModel::Load(host);
      QVERIFY(model.Clean());
      const TZvIniSection *section = model.Section(QStringLiteral("S"));
      QVERIFY(section);
      for (int i = 0; i < written; ++i)
        QCOMPARE(TZvIniModel::Value(*section, QStringLiteral("k%1").arg(i)), QString::number(i));
      const TZvIniSection *t = model.Section(QStringLiteral("T"));
      const TZvIniSection *u = model.Section(QStringLiteral("U"));
      QVERIFY((t && !u) || (u && !t));
      QCOMPARE((t ? t : u)->Lines, QStringList{QStringLiteral("a=1")});
    }
    // No partial copy stays beside the file once the next change is done.
    TZvxIniFile(Ini).ScriviValore(QStringLiteral("S"), QStringLiteral("last"), QStringLiteral("1"));
    QCOMPARE(QDir(QFileInfo(host).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("shared.ini")});
  }

  // A hard-linked file is rewritten in place. Its writer is killed at random
  // moments while it swaps a long value for a short one and back, through
  // both paths, and a reader in another process reads all along: the file
  // always reads as one whole content, and the next writer leaves exactly
  // its bytes.
  void KilledInPlaceWriterLeavesOldOrNew() {
    ZvTestMachine machine;
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    const QString host = machine.Host(Ini);
    const QString longValue(9000, QLatin1Char('a')), shortValue(10, QLatin1Char('b'));
    const auto whole = [](const QString &AValue) {
      return "[S]\r\nv=" + AValue.toLatin1() + "\r\n\r\n[T]\r\nw=1\r\n\r\n";
    };
    WriteTestFile(host, whole(longValue));
    QVERIFY(::link(QFile::encodeName(host).constData(), QFile::encodeName(host + QStringLiteral(".link")).constData()) ==
            0);
    const pid_t reader = Spawn([&] {
      TZvxIniFile ini(Ini);
      for (;;) {
        const QString value = ini.LeggiValore(QStringLiteral("S"), QStringLiteral("v"), QStringLiteral("default"));
        if (value != longValue.left(2047) && value != shortValue) // a read gives at most 2047 characters
          ::_exit(1);
      }
    });
    for (int round = 0; round < 200; ++round) {
      int pipe[2];
      QVERIFY(::pipe(pipe) == 0);
      const pid_t writer = Spawn([&] {
        ::close(pipe[0]);
        TZvxIniFile ini(Ini);
        for (int i = 0;; ++i) {
          ini.ScriviValore(QStringLiteral("S"), QStringLiteral("v"), i % 2 ? longValue : shortValue);
          ini.EliminaChiave(QStringLiteral("T"), QStringLiteral("none")); // a whole rewrite to the same bytes
          if (i == 0 && ::write(pipe[1], &i, sizeof i) != sizeof i)
            return;
        }
      });
      ::close(pipe[1]);
      int first = -1;
      QVERIFY(ReadAll(pipe[0], &first, sizeof first));
      const qint64 spin = random.bounded(0, 2000);
      QElapsedTimer clock;
      clock.start();
      while (clock.nsecsElapsed() < spin * 1000) {
      }
      ::kill(writer, SIGKILL);
      ::waitpid(writer, nullptr, 0);
      ::close(pipe[0]);

      const QByteArray seen = ReadIniText(host).Bytes;
      QVERIFY2(seen == whole(longValue) || seen == whole(shortValue), qPrintable(QStringLiteral("round %1").arg(round)));
      { TZvIniLock finished(host, 1000); }
      QCOMPARE(ReadTestFile(host), seen);
    }
    ::kill(reader, SIGKILL);
    int status = 0;
    QCOMPARE(::waitpid(reader, &status, 0), reader);
    QVERIFY2(WIFSIGNALED(status), "the reader saw a value that was never written");
    QCOMPARE(QFileInfo(host).dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("shared.ini"), QStringLiteral("shared.ini.link")}));
  }
};

ZV_TEST(TestIniProcesses)
#include "tst_IniProcesses.moc"
