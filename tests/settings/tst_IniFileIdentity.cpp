// A settings file stays the file it is: links, owner, group, mode and hard
// links survive both write paths, the change lands where a rename cannot
// (no right or no room in the folder), and a failed write leaves nothing new.
#include "platform/machine/ZvError.h"
#include "platform/profile/ZvIniText.h"
#include "settings/_ZvProductManager.h"
#include "settings/_ZvxIniFile.h"
#include "tests/common/ZvSmallDisk.h"
#include "tests/common/ZvSyscallFilter.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"
#include "tests/common/ZvTestUsers.h"
#include "tests/settings/ZvIniTestFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
const QByteArray Before("[S]\r\nk=old\r\n");

struct stat StatOf(const QString &APath, bool AFollow = true) {
  struct stat st {};
  const QByteArray name = QFile::encodeName(APath);
  if ((AFollow ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0)
    st.st_ino = 0;
  return st;
}

// The system.posix_acl_access value of an access list: owner rw, the user
// AUser nothing, group and others r.
QByteArray AccessListShuttingOut(uid_t AUser) {
  return AccessListValue({{0x01, 6}, {0x02, 0, AUser}, {0x04, 4}, {0x10, 4}, {0x20, 4}});
}

// The two write paths: a single value, and a whole-file change.
void WriteBoth(const QString &AIni) {
  TZvxIniFile ini(AIni);
  ini.ScriviValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new"));
  ini.RinominaSezione(QStringLiteral("S"), QStringLiteral("T"));
}
enum class TKilled { AtTheCall, NoFilter, Otherwise };
// Runs a writer of AValue to ANameIni in a child, which first runs ABecome
// when given (to become another user), and kills it at its first ACall.
// NoFilter where the machine does not let the test filter system calls.
TKilled KillWriterAt(int ACall, const QString &ANameIni, const QString &AValue,
                     const std::function<bool()> &ABecome = {}) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (ABecome && !ABecome())
      ::_exit(4);
    if (!KillAtSystemCall(ACall))
      ::_exit(3);
    TZvxIniFile(ANameIni).ScriviValore(QStringLiteral("S"), QStringLiteral("k"), AValue);
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child)
    return TKilled::Otherwise;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
    return TKilled::NoFilter;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS ? TKilled::AtTheCall : TKilled::Otherwise;
}

// The one hidden name in AFolder: the journal a rewrite left.
QString JournalIn(const QString &AFolder) {
  const QStringList hidden = QDir(AFolder).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(QRegularExpression(QStringLiteral("^\\.")));
  return hidden.size() == 1 ? AFolder + QLatin1Char('/') + hidden.first() : QString();
}
} // namespace

class TestIniFileIdentity : public QObject {
  Q_OBJECT
private slots:
  // A fresh machine for every test, its drive C: a folder of its own.
  void init() {
    FMachine = std::make_unique<ZvTestMachine>();
    FDrive = FMachine->DriveRoot(QLatin1Char('C'));
  }
  void cleanup() { FMachine.reset(); }

  void WritesKeepTheFile_data() {
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"symbolic link", "link to a link", "hard link", "other owner", "unwritable folder",
                             "sticky folder"})
      QTest::newRow(kind) << QString::fromLatin1(kind);
  }
  void WritesKeepTheFile() {
    QFETCH(QString, kind);
    const bool root = ::geteuid() == 0;
    QVERIFY(QDir(FDrive).mkdir(QStringLiteral("real")));
    const QString real = FDrive + QStringLiteral("/real/a.ini");
    WriteTestFile(real, Before);
    const QString named = FDrive + QStringLiteral("/a.ini"); // what the store is given
    const QString folder = FDrive + QStringLiteral("/real");
    bool asNobody = false;
    if (kind == QLatin1String("symbolic link")) {
      QVERIFY(SymLink(QStringLiteral("real/a.ini"), named));
    } else if (kind == QLatin1String("link to a link")) {
      QVERIFY(SymLink(real, FDrive + QStringLiteral("/b.ini")));
      QVERIFY(SymLink(QStringLiteral("b.ini"), named));
    } else if (kind == QLatin1String("hard link")) {
      QVERIFY(HardLink(real, named));
    } else if (kind == QLatin1String("other owner")) {
      if (!root)
        QSKIP("a file of another user that this user may write needs root to make");
      const TZvTestUser nobody = Nobody();
      QVERIFY(SetOwner(real, nobody.Uid, nobody.Gid));
      QVERIFY(SetMode(real, 0666));
      QVERIFY(SymLink(real, named));
    } else {
      // A writable file in a folder the writer may not change: read-only,
      // or sticky with the file of another user (root makes the writer
      // nobody; otherwise the folder is made read-only for its owner).
      QVERIFY(SetMode(real, 0666));
      QVERIFY(SymLink(real, named));
      const bool sticky = kind == QLatin1String("sticky folder");
      if (sticky && !root)
        QSKIP("a sticky folder holding another user's file needs root to make");
      asNobody = root;
      QVERIFY(SetMode(folder, sticky ? 01777 : root ? 0755 : 0555));
      QVERIFY(SetMode(FDrive, 0755));
    }
    const struct stat before = StatOf(real);
    const QString ini = QStringLiteral("C:\\a.ini");
    // A folder that takes no new file takes no journal either: the file is
    // written in place without one.
    if (asNobody)
      QVERIFY(AsNobody([&] { WriteBoth(ini); }));
    else
      WriteBoth(ini);
    SetMode(folder, 0755);

    QCOMPARE(ReadTestFile(real), QByteArray("[T]\r\nk=new\r\n\r\n"));
    const struct stat after = StatOf(real);
    if (kind == QLatin1String("hard link"))
      QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_nlink, before.st_nlink);
    if (kind != QLatin1String("hard link"))
      QVERIFY(S_ISLNK(StatOf(named, false).st_mode));
    QCOMPARE(Entries(FDrive + QStringLiteral("/real")), QStringList{QStringLiteral("a.ini")});
  }

  // In a sticky folder everyone may write in, a link another user planted
  // is not followed (as the kernel's rule has it): neither read nor written
  // through. The writer's own link there is followed.
  void PlantedLinkInASharedFolder() {
    ZV_SKIP_UNLESS_ROOT("a link of another user needs root to make");
    QVERIFY(SetMode(FDrive, 0755));
    const QString shared = FDrive + QStringLiteral("/shared");
    QVERIFY(QDir().mkdir(shared));
    QVERIFY(SetMode(shared, 01777));
    const QString victim = FDrive + QStringLiteral("/victim.ini");
    WriteTestFile(victim, Before);
    QVERIFY(AsNobody([&] {
      if (!SymLink(victim, shared + QStringLiteral("/a.ini")))
        throw EZvOSError(quint32(errno), QString());
    }));
    TZvxIniFile ini(QStringLiteral("C:\\shared\\a.ini"));
    QCOMPARE(ini.LeggiValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("none")), QStringLiteral("none"));
    try {
      WriteBoth(QStringLiteral("C:\\shared\\a.ini"));
    } catch (const EZvError &) {
    }
    QCOMPARE(ReadTestFile(victim), Before);
    QVERIFY(S_ISLNK(StatOf(shared + QStringLiteral("/a.ini"), false).st_mode));
    QVERIFY(SymLink(victim, shared + QStringLiteral("/own.ini")));
    const TZvxIniFile own(QStringLiteral("C:\\shared\\own.ini"));
    QCOMPARE(own.LeggiValore(QStringLiteral("S"), QStringLiteral("k"), QString()), QStringLiteral("old"));
  }

  // A dangling link gets its target, on both paths.
  void DanglingLinkGetsItsTarget() {
    QVERIFY(QDir(FDrive).mkdir(QStringLiteral("real")));
    QVERIFY(SymLink(QStringLiteral("real/a.ini"), FDrive + QStringLiteral("/a.ini")));
    QVERIFY(SymLink(QStringLiteral("real/b.ini"), FDrive + QStringLiteral("/b.ini")));
    TZvxIniFile(QStringLiteral("C:\\a.ini")).ScriviValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    TZvxIniFile(QStringLiteral("C:\\b.ini")).EliminaChiave(QStringLiteral("S"), QStringLiteral("k"));
    QCOMPARE(ReadTestFile(FDrive + QStringLiteral("/real/a.ini")), QByteArray("[S]\r\nk=v\r\n"));
    QCOMPARE(ReadTestFile(FDrive + QStringLiteral("/real/b.ini")), QByteArray());
    QVERIFY(S_ISLNK(StatOf(FDrive + QStringLiteral("/a.ini"), false).st_mode));
    QVERIFY(S_ISLNK(StatOf(FDrive + QStringLiteral("/b.ini"), false).st_mode));
    // A loop of links takes nothing and never hangs.
    QVERIFY(SymLink(QStringLiteral("loop.ini"), FDrive + QStringLiteral("/loop.ini")));
    TZvxIniFile loop(QStringLiteral("C:\\loop.ini"));
    loop.ScriviValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    QVERIFY_THROWS_EXCEPTION(EZvError, loop.EliminaSezione(QStringLiteral("S")));
  }

  // A disk with no room for a second copy of the file has none for its
  // journal either: both paths fail and leave the file whole, with nothing
  // beside it.
  void FullDiskKeepsTheFile() {
    ZV_SKIP_UNLESS_ROOT("mounting a small disk needs root");
    const QString drive = FMachine->AddDrive(QLatin1Char('D'));
    TSmallDisk disk(drive, 256 * 1024);
    if (!disk.Mounted())
      QSKIP("this machine does not let the test mount a tmpfs");
    QByteArray big("[S]\r\n");
    for (int i = 0; big.size() < 150 * 1024; ++i)
      big += "k" + QByteArray::number(i) + "=" + QByteArray(40, 'v') + "\r\n";
    const QString host = drive + QStringLiteral("/a.ini");
    WriteTestFile(host, big);
    QCOMPARE(ReadTestFile(host).size(), big.size());
    TZvxIniFile ini(QStringLiteral("D:\\a.ini"));
    ini.ScriviValore(QStringLiteral("S"), QStringLiteral("k0"), QStringLiteral("changed"));
    QVERIFY_THROWS_EXCEPTION(EZvError, ini.RinominaSezione(QStringLiteral("S"), QStringLiteral("T")));
    QCOMPARE(ReadTestFile(host), big);
    QCOMPARE(Entries(drive), QStringList{QStringLiteral("a.ini")});
  }

  // A disk with room for the journal but not for the grown file: the
  // rewrite in place fails before it changes anything, so the file, its
  // readers and the next writers go on with the old content.
  void FullDiskStopsAnInPlaceRewrite() {
    ZV_SKIP_UNLESS_ROOT("mounting a small disk needs root");
    const QString drive = FMachine->AddDrive(QLatin1Char('D'));
    TSmallDisk disk(drive, 64 * 1024);
    if (!disk.Mounted())
      QSKIP("this machine does not let the test mount a tmpfs");
    const QString host = drive + QStringLiteral("/a.ini");
    WriteTestFile(host, Before);
    // A second name: the file is rewritten in place.
    QVERIFY(HardLink(host, drive + QStringLiteral("/b.ini")));
    TZvxIniFile ini(QStringLiteral("D:\\a.ini"));
    ini.ScriviValore(QStringLiteral("S"), QStringLiteral("big"), QString(40000, QLatin1Char('v'))); // fails
    QCOMPARE(ReadTestFile(host), Before);
    QCOMPARE(ini.LeggiValore(QStringLiteral("S"), QStringLiteral("big"), QStringLiteral("none")), QStringLiteral("none"));
    QCOMPARE(Entries(drive), (QStringList{QStringLiteral("a.ini"), QStringLiteral("b.ini")}));
    ini.ScriviValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new"));
    QCOMPARE(ReadTestFile(host), QByteArray("[S]\r\nk=new\r\n"));
  }

  // Where no journal can be made (the user may write the file, not its
  // folder), a full disk also stops the rewrite before it has changed
  // anything: the file keeps its old content.
  void FullDiskStopsAnUnjournalledRewrite() {
    ZV_SKIP_UNLESS_ROOT("mounting a small disk needs root");
    const TZvTestUser nobody = Nobody();
    const QString drive = FMachine->AddDrive(QLatin1Char('D'));
    TSmallDisk disk(drive, 64 * 1024);
    if (!disk.Mounted())
      QSKIP("this machine does not let the test mount a tmpfs");
    QVERIFY(SetMode(drive, 0755));
    const QString host = drive + QStringLiteral("/a.ini");
    WriteTestFile(host, Before);
    QVERIFY(SetOwner(host, nobody.Uid, nobody.Gid));
    QVERIFY(AsNobody([] {
      TZvxIniFile(QStringLiteral("D:\\a.ini")).ScriviValore(QStringLiteral("S"), QStringLiteral("k"), QString(100000, QLatin1Char('v')));
    }));
    QCOMPARE(ReadTestFile(host), Before);
    QCOMPARE(Entries(drive), QStringList{QStringLiteral("a.ini")});
  }

  // A rewrite in place that a failing disk cuts short leaves its journal as
  // the file's content. The journal is no wider to read than the file (its
  // access list and group go with it), and one left by a writer of the
  // file's group, or by root in a user's file, is read and trusted.
  void JournalIsGuardedAsTheFile_data() {
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"access list", "group writer", "root writer"})
      QTest::newRow(kind) << QString::fromLatin1(kind);
  }
  void JournalIsGuardedAsTheFile() {
    QFETCH(QString, kind);
    ZV_SKIP_UNLESS_ROOT("another user and an access list need root to make");
    const TZvTestUser nobody = Nobody();
    QVERIFY(SetMode(FDrive, 0777));
    const QString host = FDrive + QStringLiteral("/a.ini");
    const QByteArray name = QFile::encodeName(host);
    WriteTestFile(host, Before);
    const bool acl = kind == QLatin1String("access list");
    const gid_t group = nobody.Gid + 1; // a group nobody joins as a writer
    if (acl) {
      // A second name makes the write go in place.
      const QByteArray list = AccessListShuttingOut(nobody.Uid);
      if (::setxattr(name.constData(), "system.posix_acl_access", list.constData(), size_t(list.size()), 0) != 0)
        QSKIP("this file system keeps no access lists");
      QVERIFY(HardLink(host, FDrive + QStringLiteral("/b.ini")));
    } else if (kind == QLatin1String("group writer")) {
      QVERIFY(SetOwner(host, 0, group));
      QVERIFY(SetMode(host, 0660));
    } else {
      // The user's own private file, which root writes in place.
      QVERIFY(SetOwner(host, nobody.Uid, nobody.Gid));
      QVERIFY(SetMode(host, 0600));
      QVERIFY(HardLink(host, FDrive + QStringLiteral("/b.ini")));
    }
    // Killed once the new content is in place, before it is synced.
    const auto becomeGroupWriter = [group] { return BecomeNobody({group}); };
    const TKilled killed = KillWriterAt(__NR_fdatasync, QStringLiteral("C:\\a.ini"), QStringLiteral("new"),
                                        kind == QLatin1String("group writer") ? becomeGroupWriter : std::function<bool()>());
    if (killed == TKilled::NoFilter)
      QSKIP("this machine does not let the test filter system calls");
    QVERIFY(killed == TKilled::AtTheCall);
    const QString journal = JournalIn(FDrive);
    QVERIFY(!journal.isEmpty());
    // As a kill in the middle of the rewrite leaves the file: new bytes
    // up to a point, the old ones after it.
    WriteTestFile(host, "[S]\r\nk=ned\r\n");
    QCOMPARE(TZvxIniFile(QStringLiteral("C:\\a.ini")).LeggiValore(QStringLiteral("S"), QStringLiteral("k"), QString()),
             QStringLiteral("new"));
    if (acl) {
      QVERIFY(!AsNobody([&] {
        QFile file(journal);
        if (!file.open(QIODevice::ReadOnly))
          throw EZvOSError(EACCES, QString());
      }));
    } else if (kind == QLatin1String("root writer")) {
      // The user reads what root's cut-short rewrite wrote.
      QVERIFY(AsNobody([] {
        if (TZvxIniFile(QStringLiteral("C:\\a.ini")).LeggiValore(QStringLiteral("S"), QStringLiteral("k"), QString()) !=
            QLatin1String("new"))
          throw EZvOSError(EIO, QString());
      }));
    }
  }

  // A rewrite in place of a file with a name in a second folder is cut
  // short, leaving its journal. The journal belongs to that file and to the
  // state it was written over: every name in its folder finds it, and it
  // is never replayed over a later change, whatever route made it.
  void JournalBelongsToItsFile_data() {
    QTest::addColumn<QString>("route");
    for (const char *route : {"first name", "name in the same folder", "write through the other folder",
                              "write through the other folder mixing old and new", "hand edit saved by rename",
                              "hand edit in place", "hand edit emptying the file", "hand edit keeping the first line"})
      QTest::newRow(route) << QString::fromLatin1(route);
  }
  void JournalBelongsToItsFile() {
    QFETCH(QString, route);
    QVERIFY(QDir(FDrive).mkpath(QStringLiteral("x")) && QDir(FDrive).mkpath(QStringLiteral("y")));
    const QString host = FDrive + QStringLiteral("/x/a.ini");
    const QByteArray old = "[S]\r\nk=" + QByteArray(600, 'o') + "\r\n";
    const QByteArray written("[S]\r\nk=new\r\n");
    WriteTestFile(host, old);
    QVERIFY(HardLink(host, FDrive + QStringLiteral("/y/b.ini")));
    // Killed before the file is cut to its new size.
    const TKilled killed = KillWriterAt(__NR_ftruncate, QStringLiteral("C:\\x\\a.ini"), QStringLiteral("new"));
    if (killed == TKilled::NoFilter)
      QSKIP("this machine does not let the test filter system calls");
    QVERIFY(killed == TKilled::AtTheCall);
    QCOMPARE(ReadTestFile(host), written + old.mid(written.size()));
    QVERIFY(!JournalIn(FDrive + QStringLiteral("/x")).isEmpty());

    QByteArray expected = written; // what the first name reads now
    if (route == QLatin1String("name in the same folder")) {
      QVERIFY(HardLink(host, FDrive + QStringLiteral("/x/c.ini")));
      QCOMPARE(ReadIniText(FDrive + QStringLiteral("/x/c.ini")).Bytes, written);
    } else if (route == QLatin1String("write through the other folder")) {
      // That name does not find the journal: its write goes on the file
      // as the cut-short rewrite left it, and is a later change.
      TZvxIniFile(QStringLiteral("C:\\y\\b.ini")).ScriviValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("later"));
      expected = ReadTestFile(host);
      QVERIFY(expected.startsWith("[S]\r\nk=later\r\n"));
    } else if (route == QLatin1String("write through the other folder mixing old and new")) {
      // Each byte of "now" is the old or the new content's, in no order a
      // rewrite leaves.
      TZvxIniFile(QStringLiteral("C:\\y\\b.ini")).ScriviValore(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("now"));
      expected = ReadTestFile(host);
      QVERIFY(expected.startsWith("[S]\r\nk=now\r\n"));
    } else if (route == QLatin1String("hand edit saved by rename")) {
      expected = "[S]\r\nk=hand\r\n";
      WriteTestFile(host + QStringLiteral(".tmp"), expected);
      QVERIFY(::rename(QFile::encodeName(host + QStringLiteral(".tmp")).constData(), QFile::encodeName(host).constData()) == 0);
    } else if (route == QLatin1String("hand edit in place")) {
      expected = "[S]\r\nk=hand\r\n";
      WriteTestFile(host, expected);
    } else if (route == QLatin1String("hand edit emptying the file")) {
      expected = "";
      WriteTestFile(host, expected);
    } else if (route == QLatin1String("hand edit keeping the first line")) {
      expected = "[S]\r\n";
      WriteTestFile(host, expected);
    }
    QCOMPARE(ReadIniText(host).Bytes, expected);
    // The next write through the first name keeps what it read.
    TZvxIniFile(QStringLiteral("C:\\x\\a.ini")).ScriviValore(QStringLiteral("S"), QStringLiteral("z"), QStringLiteral("1"));
    const QByteArray after = ReadTestFile(host);
    QVERIFY2(after.startsWith(expected.left(expected.indexOf("\r\n", 5) + 2)), after.constData());
    QVERIFY(after.contains("z=1"));
  }

  // In a setgid folder everyone may write in, a journal gets the folder's
  // group whoever makes it: one made by a user outside the file's group,
  // who could not write the file, is not trusted for its group; one made by
  // a member of the group is.
  void JournalInASetgidFolder_data() {
    QTest::addColumn<bool>("member");
    QTest::newRow("made by a user outside the group") << false;
    QTest::newRow("made by a member of the group") << true;
  }
  void JournalInASetgidFolder() {
    QFETCH(bool, member);
    ZV_SKIP_UNLESS_ROOT("another user needs root to make");
    const TZvTestUser nobody = Nobody();
    const QString shared = FDrive + QStringLiteral("/shared");
    QVERIFY(QDir().mkdir(shared));
    const gid_t group = member ? nobody.Gid : nobody.Gid + 1;
    QVERIFY(SetOwner(shared, 0, group));
    QVERIFY(SetMode(shared, 02777));
    QVERIFY(SetMode(FDrive, 0755));
    const QString host = shared + QStringLiteral("/f.ini");
    WriteTestFile(host, "[S]\r\nk=" + QByteArray(600, 'o') + "\r\n");
    QVERIFY(SetMode(host, 0660));
    QVERIFY(HardLink(host, shared + QStringLiteral("/g.ini")));
    const TKilled killed = KillWriterAt(__NR_ftruncate, QStringLiteral("C:\\shared\\f.ini"), QStringLiteral("planted"));
    if (killed == TKilled::NoFilter)
      QSKIP("this machine does not let the test filter system calls");
    QVERIFY(killed == TKilled::AtTheCall);
    const QString journal = JournalIn(shared);
    QVERIFY(!journal.isEmpty());
    const QByteArray torn = ReadTestFile(host);
    QCOMPARE(ReadIniText(host).Bytes, QByteArray("[S]\r\nk=planted\r\n")); // root's own journal counts
    // The same journal, made by nobody.
    const QByteArray bytes = ReadTestFile(journal);
    QVERIFY(::unlink(QFile::encodeName(journal).constData()) == 0);
    QVERIFY(AsNobody([&] {
      QFile file(journal);
      if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size())
        throw EZvOSError(EIO, QString());
      file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    }));
    QCOMPARE(StatOf(journal).st_gid, group);
    QCOMPARE(ReadIniText(host).Bytes, member ? QByteArray("[S]\r\nk=planted\r\n") : torn);
  }

  // A folder its user may write in but not read (a drop box) cannot be
  // opened to sync it: the change still lands, by a rename and in place,
  // and leaves no journal.
  void WriteOnlyFolder_data() {
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("one name") << false;
    QTest::newRow("two names") << true;
  }
  void WriteOnlyFolder() {
    QFETCH(bool, inPlace);
    ZV_SKIP_UNLESS_ROOT("a folder root cannot read needs another user");
    const TZvTestUser nobody = Nobody();
    QVERIFY(SetMode(FDrive, 0755));
    const QString box = FDrive + QStringLiteral("/box");
    QVERIFY(QDir().mkdir(box));
    const QString host = box + QStringLiteral("/a.ini");
    WriteTestFile(host, Before);
    QVERIFY(SetOwner(host, nobody.Uid, nobody.Gid));
    if (inPlace)
      QVERIFY(HardLink(host, box + QStringLiteral("/b.ini")));
    QVERIFY(SetOwner(box, nobody.Uid, nobody.Gid));
    QVERIFY(SetMode(box, 0300));
    QVERIFY(AsNobody([] { WriteBoth(QStringLiteral("C:\\box\\a.ini")); }));
    QCOMPARE(ReadTestFile(host), QByteArray("[T]\r\nk=new\r\n\r\n"));
    const QStringList names = inPlace ? QStringList{QStringLiteral("a.ini"), QStringLiteral("b.ini")}
                                      : QStringList{QStringLiteral("a.ini")};
    QCOMPARE(Entries(box), names); // no journal left
  }

  // In a shared sticky folder another user may plant a journal beside a
  // user's file that the user cannot remove: it is not theirs, so it is
  // not read, and it does not stop their writes.
  void ForeignJournalInAStickyFolder_data() {
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("one name") << false;
    QTest::newRow("two names") << true; // written in place, without a journal
  }
  void ForeignJournalInAStickyFolder() {
    QFETCH(bool, inPlace);
    ZV_SKIP_UNLESS_ROOT("files of two users need root to make");
    const TZvTestUser nobody = Nobody();
    const QString host = FDrive + QStringLiteral("/a.ini");
    WriteTestFile(host, Before);
    QVERIFY(SetOwner(host, nobody.Uid, nobody.Gid));
    if (inPlace)
      QVERIFY(HardLink(host, FDrive + QStringLiteral("/b.ini")));
    // Under the name a journal of the file takes, which anyone may work out.
    const struct stat file = StatOf(host);
    const QString journal = FDrive + QStringLiteral("/.zvjournal.%1.%2").arg(quint64(file.st_dev), 0, 16).arg(quint64(file.st_ino), 0, 16);
    WriteTestFile(journal, "planted");
    QVERIFY(SetOwner(journal, nobody.Uid + 1, nobody.Gid + 1));
    QVERIFY(SetMode(FDrive, 01777));
    QVERIFY(AsNobody([] { WriteBoth(QStringLiteral("C:\\a.ini")); }));
    QCOMPARE(ReadTestFile(host), QByteArray("[T]\r\nk=new\r\n\r\n"));
    QCOMPARE(ReadTestFile(journal), QByteArray("planted"));
  }

  // A first write killed where the new file gets its name leaves no file,
  // not an empty one.
  void FirstWriteKilledLeavesNoFile() {
    const TKilled killed = KillWriterAt(__NR_linkat, QStringLiteral("C:\\a.ini"), QStringLiteral("v"));
    if (killed == TKilled::NoFilter)
      QSKIP("this machine does not let the test filter system calls");
    QVERIFY(killed == TKilled::AtTheCall);
    QCOMPARE(Entries(FDrive), QStringList());
  }

  // Where no journal can be made, a rewrite to a shorter content killed
  // before the file is shortened leaves it reading as the new content.
  void UnjournalledRewriteKilledReadsAsNew() {
    ZV_SKIP_UNLESS_ROOT("a folder its writer may not change needs another user");
    const TZvTestUser nobody = Nobody();
    QVERIFY(SetMode(FDrive, 0755));
    const QString host = FDrive + QStringLiteral("/a.ini");
    WriteTestFile(host, "[S]\r\nk=" + QByteArray(600, 'o') + "\r\n[T]\r\nw=1\r\n");
    QVERIFY(SetOwner(host, nobody.Uid, nobody.Gid));
    const TKilled killed =
        KillWriterAt(__NR_ftruncate, QStringLiteral("C:\\a.ini"), QStringLiteral("new"), [] { return BecomeNobody(); });
    if (killed == TKilled::NoFilter)
      QSKIP("this machine does not let the test filter system calls");
    QVERIFY(killed == TKilled::AtTheCall);
    TZvxIniFile ini(QStringLiteral("C:\\a.ini"));
    QCOMPARE(SectionLines(ini, QStringLiteral("S")), QStringList{QStringLiteral("k=new")});
    QCOMPARE(SectionLines(ini, QStringLiteral("T")), QStringList{QStringLiteral("w=1")});
    QCOMPARE(Entries(FDrive), QStringList{QStringLiteral("a.ini")});
  }

  // A write that fails leaves no new file: not the empty one the lock
  // needs, not a partial one. A file-size limit makes every write fail.
  void FailedWriteLeavesNoNewFile() {
    WriteTestFile(FDrive + QStringLiteral("/big.ini"), "[S]\r\nk=" + QByteArray(4096, 'v') + "\r\n");
    struct rlimit old {};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1024;
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    TZvxIniFile ini(QStringLiteral("C:\\a.ini"));
    ini.ScriviValore(QStringLiteral("S"), QStringLiteral("k"), QString(2048, QLatin1Char('v')));
    bool raised = false;
    try {
      ini.ImportaFileIni(QStringLiteral("C:\\big.ini"));
    } catch (const EZvError &) {
      raised = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    QVERIFY(raised);
    QCOMPARE(Entries(FDrive), QStringList{QStringLiteral("big.ini")});
  }

  // What a rename would lose or cannot do: an access list and another
  // attribute go with the new file; a bind-mounted file (how a container is
  // handed its settings) is written in place; a file whose group a setgid
  // folder gives is still replaced by a rename.
  void WritesKeepWhatARenameWouldLose_data() {
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"access list", "bind-mounted file", "setgid folder"})
      QTest::newRow(kind) << QString::fromLatin1(kind);
  }
  void WritesKeepWhatARenameWouldLose() {
    QFETCH(QString, kind);
    ZV_SKIP_UNLESS_ROOT("needs root to make");
    const TZvTestUser nobody = Nobody();
    const QString host = FDrive + QStringLiteral("/a.ini");
    const QByteArray name = QFile::encodeName(host);
    WriteTestFile(host, Before);
    QByteArray acl;
    if (kind == QLatin1String("access list")) {
      acl = AccessListShuttingOut(nobody.Uid);
      if (::setxattr(name.constData(), "system.posix_acl_access", acl.constData(), size_t(acl.size()), 0) != 0)
        QSKIP("this file system keeps no access lists");
      QVERIFY(::setxattr(name.constData(), "user.origin", "kept", 4, 0) == 0);
    }
    const QString source = FDrive + QStringLiteral("/source.ini");
    bool mounted = false;
    if (kind == QLatin1String("bind-mounted file")) {
      WriteTestFile(source, Before);
      if (::mount(QFile::encodeName(source).constData(), name.constData(), nullptr, MS_BIND, nullptr) != 0)
        QSKIP("this machine does not let the test bind-mount a file");
      mounted = true;
    }
    gid_t group = 0;
    if (kind == QLatin1String("setgid folder")) {
      QVERIFY(QDir(FDrive).mkdir(QStringLiteral("shared")));
      const QString folder = FDrive + QStringLiteral("/shared");
      group = nobody.Gid + 1; // a group nobody is not in
      QVERIFY(SetOwner(folder, nobody.Uid, group));
      QVERIFY(SetMode(folder, 02775));
      QVERIFY(SetMode(FDrive, 0755));
      QVERIFY(QFile::rename(host, folder + QStringLiteral("/a.ini")));
      QVERIFY(SetOwner(folder + QStringLiteral("/a.ini"), nobody.Uid, group));
    }
    const struct stat before = StatOf(kind == QLatin1String("setgid folder") ? FDrive + QStringLiteral("/shared/a.ini") : host);
    if (kind == QLatin1String("setgid folder")) {
      // Held open, the old file keeps its inode number from being reused.
      QFile old(FDrive + QStringLiteral("/shared/a.ini"));
      QVERIFY(old.open(QIODevice::ReadOnly));
      QVERIFY(AsNobody([] { WriteBoth(QStringLiteral("C:\\shared\\a.ini")); }));
      const struct stat after = StatOf(FDrive + QStringLiteral("/shared/a.ini"));
      QCOMPARE(ReadTestFile(FDrive + QStringLiteral("/shared/a.ini")), QByteArray("[T]\r\nk=new\r\n\r\n"));
      QVERIFY(after.st_ino != before.st_ino); // replaced by a rename, not rewritten in place
      QCOMPARE(after.st_gid, group);
      QCOMPARE(after.st_uid, nobody.Uid);
      QCOMPARE(Entries(FDrive + QStringLiteral("/shared")), QStringList{QStringLiteral("a.ini")});
      return;
    }
    WriteBoth(QStringLiteral("C:\\a.ini"));
    QCOMPARE(ReadTestFile(host), QByteArray("[T]\r\nk=new\r\n\r\n"));
    if (mounted) {
      ::umount2(name.constData(), MNT_DETACH);
      QCOMPARE(ReadTestFile(source), QByteArray("[T]\r\nk=new\r\n\r\n"));
      QCOMPARE(Entries(FDrive), (QStringList{QStringLiteral("a.ini"), QStringLiteral("source.ini")}));
      return;
    }
    QByteArray value(256, '\0');
    const ssize_t n = ::getxattr(name.constData(), "system.posix_acl_access", value.data(), size_t(value.size()));
    QVERIFY(n > 0);
    QCOMPARE(value.left(n), acl);
    char origin[8] = {};
    QCOMPARE(::getxattr(name.constData(), "user.origin", origin, sizeof origin), ssize_t(4));
    QCOMPARE(QByteArray(origin, 4), QByteArray("kept"));
    QCOMPARE(StatOf(host).st_mode, before.st_mode);
  }

  // Info.ini of the catalogue is written as every other settings file.
  void InfoIniKeepsItsLink() {
    QVERIFY(QDir(FDrive).mkpath(QStringLiteral("Shared")));
    QVERIFY(QDir(FDrive).mkpath(QStringLiteral("Zarvex")));
    WriteTestFile(FDrive + QStringLiteral("/Shared/Info.ini"), "[Tarnello]\r\nVersione=11\r\n");
    QVERIFY(SymLink(QStringLiteral("../Shared/Info.ini"), FDrive + QStringLiteral("/Zarvex/Info.ini")));
    TZvZarvexProduct product(2800, QStringLiteral("Tarnello"));
    product.SetVersioneInstallata(QStringLiteral("12.00"));
    QCOMPARE(ReadTestFile(FDrive + QStringLiteral("/Shared/Info.ini")), QByteArray("[Tarnello]\r\nVersione=12.00\r\n"));
    QVERIFY(S_ISLNK(StatOf(FDrive + QStringLiteral("/Zarvex/Info.ini"), false).st_mode));
  }

private:
  std::unique_ptr<ZvTestMachine> FMachine;
  QString FDrive;
};

ZV_TEST(TestIniFileIdentity)
#include "tst_IniFileIdentity.moc"
