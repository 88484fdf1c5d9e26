// Real processes on one settings file: concurrent writers lose nothing, and a
// writer killed at any moment leaves a file that loads with every key it held.
#include "platform/machine/ZvError.h"
#include "platform/profile/ZvIniModel.h"
#include "platform/profile/ZvIniText.h"
#include "settings/_ZvxIniFile.h"
#include "tests/common/ZvSyscallFilter.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"
#include "tests/common/ZvTestUsers.h"
#include "tests/settings/ZvIniTestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <csignal>
#include <optional>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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

// A shared record lock on the whole file: of the open file (OFD), or of the
// process.
bool LockShared(int AHandle, bool AOfOpenFile) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(AHandle, AOfOpenFile ? F_OFD_SETLK : F_SETLK, &lock) == 0;
}

// The name of the hidden file of kind AKind ("zvlock", "zvjournal") beside
// the file AHostPath.
QString HiddenName(const QString &AHostPath, const char *AKind) {
  struct stat st {};
  if (::stat(QFile::encodeName(AHostPath).constData(), &st) != 0)
    return QString();
  return QFileInfo(AHostPath).path() + QStringLiteral("/.%1.%2.%3")
                                           .arg(QLatin1String(AKind))
                                           .arg(quint64(st.st_dev), 0, 16)
                                           .arg(quint64(st.st_ino), 0, 16);
}

QString LockFileName(const QString &AHostPath) { return HiddenName(AHostPath, "zvlock"); }

// The system.posix_acl_default value of a folder whose new files let the
// user AUser read and write them.
QByteArray AccessListHandingDown(uid_t AUser) {
  return AccessListValue({{0x01, 7}, {0x02, 6, AUser}, {0x04, 5}, {0x10, 7}, {0x20, 5}});
}

// The settings file with AContent, on a drive C whose folder has ADriveMode
// (so that another user may reach it, or plant files in it).
QString SettingsOnDrive(const ZvTestMachine &AMachine, mode_t ADriveMode, const QByteArray &AContent) {
  const QString drive = AMachine.DriveRoot(QLatin1Char('C'));
  if (!SetMode(drive, ADriveMode))
    QTest::qFail("cannot set the mode of drive C", __FILE__, __LINE__);
  const QString host = AMachine.Host(Ini);
  WriteTestFile(host, AContent);
  return host;
}

// Whether the user nobody can open AHostPath for reading.
bool NobodyOpens(const QString &AHostPath) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (!BecomeNobody())
      ::_exit(3);
    ::_exit(::open(QFile::encodeName(AHostPath).constData(), O_RDONLY | O_NONBLOCK) >= 0 ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether this process takes the writers' lock of AHostPath within a second.
bool TakesLock(const QString &AHostPath, std::optional<TZvIniLock> &ALock) {
  try {
    ALock.emplace(AHostPath, 1000);
    return true;
  } catch (const EZvError &) {
    return false;
  }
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
// A child process that holds the writers' lock of a settings file until
// the test lets it go.
class TLockHolder {
public:
  explicit TLockHolder(const QString &AHostPath) {
    if (::pipe(FReady) != 0 || ::pipe(FRelease) != 0)
      return;
    FChild = Spawn([&] {
      ::close(FRelease[1]);
      std::optional<TZvIniLock> lock;
      char byte = TakesLock(AHostPath, lock) ? 1 : 0;
      if (::write(FReady[1], &byte, 1) == 1 && ::read(FRelease[0], &byte, 1) < 0) // until the test is done
        ::_exit(4);
    });
    char locked = 0;
    FLocked = ReadAll(FReady[0], &locked, 1) && locked == 1;
  }
  ~TLockHolder() {
    for (const int handle : {FReady[0], FReady[1], FRelease[0], FRelease[1]})
      if (handle >= 0)
        ::close(handle);
  }
  TLockHolder(const TLockHolder &) = delete;
  TLockHolder &operator=(const TLockHolder &) = delete;
  bool Locked() const { return FLocked; }
  // Lets the lock go; whether the child then ended cleanly.
  bool Release() {
    ::close(FRelease[1]);
    FRelease[1] = -1;
    return ExitedCleanly(FChild);
  }

private:
  int FReady[2] = {-1, -1};
  int FRelease[2] = {-1, -1};
  pid_t FChild = -1;
  bool FLocked = false;
};
} // namespace

class TestIniProcesses : public QObject {
  Q_OBJECT
private slots:
  // One process writes through the single-value path, the other through
  // whole-file merges: neither undoes the other's keys, also where they use
  // two names of one file, which is then rewritten in place, and where a
  // reader holds the file locked all along (only the journal's lock then
  // keeps the next writer from a rewrite in progress).
  void TwoWritersLoseNothing_data() {
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("readerHolds");
    QTest::addColumn<int>("rounds"); // each rewrite in place syncs three times
    QTest::newRow("one name") << Ini << false << 500;
    QTest::newRow("two names of one file a reader holds") << QStringLiteral("C:\\second.ini") << true << 100;
  }
  void TwoWritersLoseNothing() {
    QFETCH(QString, second);
    QFETCH(bool, readerHolds);
    QFETCH(int, rounds);
    ZvTestMachine machine;
    if (second != Ini) {
      WriteTestFile(machine.Host(Ini), "");
      QVERIFY(::link(QFile::encodeName(machine.Host(Ini)).constData(), QFile::encodeName(machine.Host(second)).constData()) ==
              0);
    }
    const int held = readerHolds ? ::open(QFile::encodeName(machine.Host(Ini)).constData(), O_RDONLY) : -1;
    QVERIFY(!readerHolds || LockShared(held, true));
    const pid_t single = Spawn([&] {
      TZvxIniFile ini(Ini);
      for (int i = 0; i < rounds; ++i)
        ini.ScriviValore(QStringLiteral("S"), QStringLiteral("single%1").arg(i), QString::number(i));
    });
    const pid_t whole = Spawn([&] {
      TZvxIniFile ini(second);
      TZvxIniFile source(QStringLiteral("C:\\source.ini"));
      for (int i = 0; i < rounds; ++i) {
        source.EliminaSezione(QStringLiteral("S"));
        source.ScriviValore(QStringLiteral("S"), QStringLiteral("whole%1").arg(i), QString::number(i));
        ini.ImportaFileIni(QStringLiteral("C:\\source.ini"));
      }
    });
    QVERIFY(ExitedCleanly(single));
    QVERIFY(ExitedCleanly(whole));
    if (held >= 0)
      ::close(held);
    const TZvIniModel model = TZvIniModel::Load(machine.Host(Ini));
    QVERIFY(model.Section(QStringLiteral("S")));
    const TZvIniSection &section = *model.Section(QStringLiteral("S"));
    QCOMPARE(section.Lines.size(), 2 * rounds);
    for (int i = 0; i < rounds; ++i) {
      QCOMPARE(TZvIniModel::Value(section, QStringLiteral("single%1").arg(i)), QString::number(i));
      QCOMPARE(TZvIniModel::Value(section, QStringLiteral("whole%1").arg(i)), QString::number(i));
    }
  }

  // Another process holds a lock on the file. A reader's flock(), shared
  // or exclusive, which anyone who may read the file can take, stops
  // neither the owner's writes nor other readers; nor does a shared record
  // lock of another user who may only read the file, which any reader may
  // take (by a rename, and in place for a hard-linked file). A change that
  // holds the lock longer than the old wait of about a second is waited for.
  void LockHolders_data() {
    QTest::addColumn<QString>("holder");
    for (const char *holder : {"reader's shared flock", "reader's exclusive flock", "slow change",
                               "another user's shared record lock",
                               "another user's shared process lock on a hard-linked file"})
      QTest::newRow(holder) << QString::fromLatin1(holder);
  }
  void LockHolders() {
    QFETCH(QString, holder);
    const bool otherUser = holder.startsWith(QLatin1String("another user"));
    if (otherUser && ::geteuid() != 0)
      QSKIP("another user needs root to make");
    ZvTestMachine machine;
    const QString host = machine.Host(Ini);
    WriteTestFile(host, "[S]\r\nk=old\r\n");
    if (otherUser)
      QVERIFY(::chmod(QFile::encodeName(machine.DriveRoot(QLatin1Char('C'))).constData(), 0755) == 0);
    if (holder.contains(QLatin1String("hard-linked")))
      QVERIFY(::link(QFile::encodeName(host).constData(), QFile::encodeName(host + QStringLiteral(".link")).constData()) ==
              0);
    int ready[2], release[2];
    QVERIFY(::pipe(ready) == 0 && ::pipe(release) == 0);
    const pid_t child = Spawn([&] {
      ::close(release[1]);
      char byte = 0;
      if (holder == QLatin1String("slow change")) {
        std::optional<TZvIniLock> lock;
        byte = TakesLock(host, lock) ? 1 : 0;
        if (::write(ready[1], &byte, 1) != 1)
          return;
        // As a change whose syncs take long: held past the old wait.
        QThread::msleep(6000);
        return;
      }
      if (otherUser && !BecomeNobody())
        ::_exit(3);
      const int handle = ::open(QFile::encodeName(host).constData(), O_RDONLY);
      if (otherUser)
        byte = handle >= 0 && LockShared(handle, holder.contains(QLatin1String("record"))) ? 1 : 0;
      else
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

  // A writer who cannot make the lock file (no right in the folder: it
  // writes in place under the file's own lock) and one who holds it write
  // distinct keys at once: neither undoes the other's.
  void WritersWithAndWithoutTheLockFileLoseNothing() {
    ZV_SKIP_UNLESS_ROOT("another user needs root to make");
    ZvTestMachine machine;
    const QString host = SettingsOnDrive(machine, 0755, "");
    QVERIFY(::chmod(QFile::encodeName(host).constData(), 0666) == 0);
    const auto writer = [](const char *AName, bool ANobody) {
      return Spawn([=] {
        if (ANobody && !BecomeNobody())
          ::_exit(3);
        TZvxIniFile ini(Ini);
        for (int i = 0; i < 200; ++i)
          ini.ScriviValore(QStringLiteral("S"), QStringLiteral("%1%2").arg(QLatin1String(AName)).arg(i), QString::number(i));
      });
    };
    const pid_t without = writer("without", true);
    const pid_t with = writer("with", false);
    QVERIFY(ExitedCleanly(without));
    QVERIFY(ExitedCleanly(with));
    const TZvIniModel model = TZvIniModel::Load(host);
    QVERIFY(model.Section(QStringLiteral("S")));
    QCOMPARE(model.Section(QStringLiteral("S"))->Lines.size(), 400);
  }

  // A writer in the middle of an in-place rewrite holds its journal's lock:
  // a reader, and the next writer, wait for it and see the finished
  // content, never the one half written. (The rewrite is let go on only
  // once the other process has looked at the journal.)
  void LiveJournalIsWaitedFor_data() {
    QTest::addColumn<bool>("writer");
    QTest::newRow("reader") << false;
    QTest::newRow("writer") << true;
  }
  void LiveJournalIsWaitedFor() {
    QFETCH(bool, writer);
    ZvTestMachine machine;
    const QString host = machine.Host(Ini);
    WriteTestFile(host, "[S]\r\nk=old\r\n");
    const QByteArray journal = QFile::encodeName(HiddenName(host, "zvjournal"));
    int ready[2], release[2], result[2];
    QVERIFY(::pipe(ready) == 0 && ::pipe(release) == 0 && ::pipe(result) == 0);
    const pid_t rewriter = Spawn([&] {
      const int handle = ::open(journal.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      char byte = handle >= 0 && ::fcntl(handle, F_OFD_SETLK, &lock) == 0 ? 1 : 0;
      WriteTestFile(host, "[S]\r\nk=nld\r\n"); // half written
      if (::write(ready[1], &byte, 1) != 1 || !ReadAll(release[0], &byte, 1))
        return;
      WriteTestFile(host, "[S]\r\nk=new\r\n");
      ::unlink(journal.constData());
    });
    char ok = 0;
    QVERIFY(ReadAll(ready[0], &ok, 1));
    QCOMPARE(ok, char(1));
    const int watch = ::inotify_init1(IN_CLOEXEC);
    QVERIFY(watch >= 0 && ::inotify_add_watch(watch, journal.constData(), IN_OPEN) >= 0);
    const pid_t other = Spawn([&] {
      TZvxIniFile ini(Ini);
      if (writer)
        ini.ScriviValore(QStringLiteral("S"), QStringLiteral("j"), QStringLiteral("1"));
      const QByteArray seen = ini.LeggiValore(QStringLiteral("S"), QStringLiteral("k"), QString()).toLatin1();
      if (::write(result[1], seen.constData(), 3) != 3)
        ::_exit(1);
    });
    char event[sizeof(struct inotify_event) + 256];
    QVERIFY(::read(watch, event, sizeof event) > 0);
    QVERIFY(::write(release[1], &ok, 1) == 1);
    char seen[3] = {};
    QVERIFY(ReadAll(result[0], seen, 3));
    QCOMPARE(QByteArray(seen, 3), QByteArray("new"));
    QVERIFY(ExitedCleanly(rewriter));
    QVERIFY(ExitedCleanly(other));
    QCOMPARE(ReadTestFile(host), writer ? QByteArray("[S]\r\nk=new\r\nj=1\r\n") : QByteArray("[S]\r\nk=new\r\n"));
    for (const int handle : {watch, ready[0], ready[1], release[0], release[1], result[0], result[1]})
      ::close(handle);
  }

  // The writers' lock file opens only to those who may write the file: to
  // its group where the group may write it, to others where they may; a
  // reader who may only read the file cannot open it, so cannot hold it.
  // Its name goes when the change ends.
  void LockFileOpensToWritersOnly_data() {
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("lockMode");
    QTest::newRow("owner writes") << 0644 << 0600;
    QTest::newRow("group writes") << 0664 << 0660;
    QTest::newRow("everyone writes") << 0666 << 0666;
  }
  void LockFileOpensToWritersOnly() {
    QFETCH(int, fileMode);
    QFETCH(int, lockMode);
    ZV_SKIP_UNLESS_ROOT("another user needs root to make");
    ZvTestMachine machine;
    const QString host = SettingsOnDrive(machine, 0755, "[S]\r\nk=old\r\n");
    const gid_t group = ::getpwnam("nobody")->pw_gid + 1; // a group nobody is not in
    QVERIFY(::chown(QFile::encodeName(host).constData(), 0, group) == 0);
    QVERIFY(::chmod(QFile::encodeName(host).constData(), mode_t(fileMode)) == 0);
    const QString lockName = LockFileName(host);
    TLockHolder holder(host);
    QVERIFY(holder.Locked());
    struct stat lock {};
    QVERIFY(::lstat(QFile::encodeName(lockName).constData(), &lock) == 0);
    QCOMPARE(int(lock.st_mode & 07777), lockMode);
    QCOMPARE(lock.st_gid, group);
    const pid_t reader = Spawn([&] {
      if (!BecomeNobody())
        ::_exit(3);
      const int handle = ::open(QFile::encodeName(lockName).constData(), O_RDONLY | O_NONBLOCK);
      ::_exit(handle >= 0 ? 0 : errno == EACCES ? 1 : 2);
    });
    int status = 0;
    QCOMPARE(::waitpid(reader, &status, 0), reader);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), (fileMode & 02) ? 0 : 1);
    QVERIFY(holder.Release());
    QCOMPARE(Entries(machine.DriveRoot(QLatin1Char('C'))), QStringList{QStringLiteral("shared.ini")});
  }

  // A folder whose access list hands down access to new files: the file
  // written beside and renamed, the journal of a rewrite in place and the
  // lock file let in no one the file keeps out.
  void HandedDownAccessListGoes_data() {
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("by a rename") << false;
    QTest::newRow("in place") << true;
  }
  void HandedDownAccessListGoes() {
    QFETCH(bool, inPlace);
    ZV_SKIP_UNLESS_ROOT("another user needs root to make");
    ZvTestMachine machine;
    const QString drive = machine.DriveRoot(QLatin1Char('C'));
    const QString host = SettingsOnDrive(machine, 0755, "[S]\r\nk=" + QByteArray(600, 'o') + "\r\n");
    // Its group may read it; nobody, not in the group, may not.
    QVERIFY(::chmod(QFile::encodeName(host).constData(), 0640) == 0);
    if (inPlace)
      QVERIFY(::link(QFile::encodeName(host).constData(), QFile::encodeName(host + QStringLiteral(".link")).constData()) ==
              0);
    const QByteArray list = AccessListHandingDown(::getpwnam("nobody")->pw_uid);
    if (::setxattr(QFile::encodeName(drive).constData(), "system.posix_acl_default", list.constData(), size_t(list.size()),
                   0) != 0)
      QSKIP("this file system keeps no access lists");
    const QString journal = HiddenName(host, "zvjournal");
    const pid_t writer = Spawn([&] {
      // Killed once the journal is made, in the rewrite in place.
      if (inPlace && !KillAtSystemCall(__NR_fdatasync))
        ::_exit(3);
      TZvxIniFile(Ini).ScriviValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new"));
    });
    int status = 0;
    QCOMPARE(::waitpid(writer, &status, 0), writer);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
      QSKIP("this machine does not let the test filter system calls");
    QVERIFY(!NobodyOpens(host));
    if (inPlace) {
      QVERIFY(QFileInfo::exists(journal));
      QVERIFY(!NobodyOpens(journal));
    }
  }

  // In a sticky folder everyone may write in, another user puts something
  // under the name of a file's lock file before its owner writes, and holds
  // it: the owner cannot remove it, does not trust it, and writes through
  // the file's own lock, without touching what was planted (a link is not
  // followed, a pipe does not block).
  void PlantedLockFile_data() {
    QTest::addColumn<QString>("planted");
    for (const char *planted : {"pipe", "link to another file", "another user's file, held"})
      QTest::newRow(planted) << QString::fromLatin1(planted);
  }
  void PlantedLockFile() {
    QFETCH(QString, planted);
    ZV_SKIP_UNLESS_ROOT("another user needs root to make");
    ZvTestMachine machine;
    const QString drive = machine.DriveRoot(QLatin1Char('C'));
    const QString host = SettingsOnDrive(machine, 01777, "[S]\r\nk=old\r\n");
    const QString other = drive + QStringLiteral("/other.ini");
    WriteTestFile(other, "other");
    const QByteArray lockName = QFile::encodeName(LockFileName(host));
    int ready[2], release[2];
    QVERIFY(::pipe(ready) == 0 && ::pipe(release) == 0);
    const pid_t planter = Spawn([&] {
      ::close(release[1]);
      if (!BecomeNobody())
        ::_exit(3);
      bool made = false;
      if (planted == QLatin1String("pipe")) {
        made = ::mkfifo(lockName.constData(), 0666) == 0;
      } else if (planted == QLatin1String("link to another file")) {
        made = ::symlink(QFile::encodeName(other).constData(), lockName.constData()) == 0;
      } else {
        const int handle = ::open(lockName.constData(), O_RDWR | O_CREAT | O_EXCL, 0666);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        made = handle >= 0 && ::fcntl(handle, F_OFD_SETLK, &lock) == 0;
      }
      char byte = made ? 1 : 0;
      if (::write(ready[1], &byte, 1) != 1 || ::read(release[0], &byte, 1) < 0)
        return;
    });
    char ok = 0;
    QVERIFY(ReadAll(ready[0], &ok, 1));
    QCOMPARE(ok, char(1));
    struct stat before {}, after {};
    QVERIFY(::lstat(lockName.constData(), &before) == 0);
    TZvxIniFile ini(Ini);
    ini.ScriviValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new"));
    ini.EliminaChiave(QStringLiteral("S"), QStringLiteral("none"));
    QCOMPARE(ReadTestFile(host), QByteArray("[S]\r\nk=new\r\n\r\n"));
    ::close(release[1]);
    QVERIFY(ExitedCleanly(planter));
    QVERIFY(::lstat(lockName.constData(), &after) == 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(ReadTestFile(other), QByteArray("other"));
    for (const int handle : {ready[0], ready[1], release[0]})
      ::close(handle);
  }

  // A writer killed after its rename, while it syncs the folder, leaves its
  // lock file under the old and the new file's names; the next writer
  // removes both, and no lock file stays beside the file.
  void KilledAfterTheRenameLeavesNoLockFile() {
    ZvTestMachine machine;
    const QString host = machine.Host(Ini);
    WriteTestFile(host, "[S]\r\nk=old\r\n");
    const pid_t writer = ::fork();
    if (writer == 0) {
      if (!KillAtSystemCall(__NR_fsync))
        ::_exit(3);
      TZvxIniFile(Ini).ScriviValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new"));
      ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(writer, &status, 0), writer);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
      QSKIP("this machine does not let the test filter system calls");
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS);
    QCOMPARE(ReadTestFile(host), QByteArray("[S]\r\nk=new\r\n"));
    TZvxIniFile(Ini).ScriviValore(QStringLiteral("S"), QStringLiteral("j"), QStringLiteral("1"));
    QCOMPARE(ReadTestFile(host), QByteArray("[S]\r\nk=new\r\nj=1\r\n"));
    QCOMPARE(Entries(QFileInfo(host).path()), QStringList{QStringLiteral("shared.ini")});
  }

  // A change that holds the lock for good: a single-value write is dropped
  // after one wait, not one wait for each attempt, and the platform's write
  // reports the failure.
  void HeldLockDropsTheWrite() {
    ZvTestMachine machine;
    const QString host = machine.Host(Ini);
    WriteTestFile(host, "[S]\r\nk=old\r\n");
    TLockHolder holder(host);
    QVERIFY(holder.Locked());
    TZvxIniFile ini(Ini);
    ini.ScriviValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new"));
    QVERIFY_THROWS_EXCEPTION(EIniFileException, ini.FileIni()->WriteString(QStringLiteral("S"), QStringLiteral("k"),
                                                                           QStringLiteral("new")));
    QVERIFY(holder.Release());
    QCOMPARE(ReadTestFile(host), QByteArray("[S]\r\nk=old\r\n"));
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
    QCOMPARE(Entries(QFileInfo(host).path()),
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
      // A loaded machine may be slow to finish the journal: a generous wait.
      { TZvIniLock finished(host, 10000); }
      QCOMPARE(ReadTestFile(host), seen);
    }
    ::kill(reader, SIGKILL);
    int status = 0;
    QCOMPARE(::waitpid(reader, &status, 0), reader);
    QVERIFY2(WIFSIGNALED(status), "the reader saw a value that was never written");
    QCOMPARE(Entries(QFileInfo(host).path()),
             (QStringList{QStringLiteral("shared.ini"), QStringLiteral("shared.ini.link")}));
  }
};

ZV_TEST(TestIniProcesses)
#include "tst_IniProcesses.moc"
