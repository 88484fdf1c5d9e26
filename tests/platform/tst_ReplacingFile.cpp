#include "platform/machine/ZvError.h"
#include "platform/disk/ZvReplacingFile.h"
#include "tests/common/ZvSyscallFilter.h"
#include "tests/common/ZvTestFiles.h"
#include "tests/common/ZvTestMain.h"
#include "tests/common/ZvTestUsers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <thread>
#include <atomic>
#include <unistd.h>

namespace {
quint32 ModeOf(const QString &APath) {
  struct stat st;
  return ::stat(QFile::encodeName(APath).constData(), &st) == 0 ? quint32(st.st_mode & 07777) : 0;
}

// From here on linkat fails with ENOENT (an unnamed file cannot be named),
// and fdatasync with EIO on every handle but ASparedHandle.
bool RefuseNamingAndSync(int ASparedHandle) {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(__NR_linkat), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | quint32(ENOENT)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(__NR_fdatasync), 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(ASparedHandle), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | quint32(EIO)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// Runs AChild in a child process; its exit status, 3 where system calls
// cannot be filtered.
template <typename F> int InChild(F AChild) {
  const pid_t child = ::fork();
  if (child == 0)
    ::_exit(AChild());
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

// Writes AContent to ATarget and commits it; false on any error.
bool WriteWhole(const QString &ATarget, const QByteArray &AContent, bool AReplace) {
  try {
    TZvReplacingFile file(ATarget);
    file.Write(AContent.constData(), AContent.size());
    file.SetPermissions(0640);
    if (AReplace)
      file.Commit();
    else
      file.CommitNew();
    return true;
  } catch (const EZvOSError &) {
    return false;
  }
}
} // namespace

class TestReplacingFile : public QObject {
  Q_OBJECT
private slots:
  void CommitPutsContentInPlace() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("a.bin"));
    {
      TZvReplacingFile file(target);
      file.Write("hello ", 6);
      TZvReplacingFileDevice device(file);
      QCOMPARE(device.write("world"), 5);
      QCOMPARE(file.Size(), 11);
      QVERIFY(!QFile::exists(target));
      file.Commit();
    }
    QCOMPARE(ReadTestFile(target), QByteArray("hello world"));
    QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("a.bin")});
  }

  void CancelKeepsOldContent() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("a.bin"));
    QVERIFY(WriteTestFile(target, "old"));
    {
      TZvReplacingFile file(target);
      file.Write("new content", 11);
    } // destroyed without Commit
    QCOMPARE(ReadTestFile(target), QByteArray("old"));
    QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("a.bin")});
  }

  // A new file follows the umask; a replaced one keeps its mode; an explicit
  // mode wins over both.
  void Permissions() {
    QTemporaryDir dir;
    const mode_t previous = ::umask(027);
    const QString fresh = dir.filePath(QStringLiteral("fresh"));
    {
      TZvReplacingFile file(fresh);
      file.Commit();
    }
    ::umask(previous);
    QCOMPARE(ModeOf(fresh), 0640u);

    const QString kept = dir.filePath(QStringLiteral("kept"));
    QFile(kept).open(QIODevice::WriteOnly);
    QVERIFY(::chmod(QFile::encodeName(kept).constData(), 0751) == 0);
    {
      TZvReplacingFile file(kept);
      file.Write("x", 1);
      file.Commit();
    }
    QCOMPARE(ModeOf(kept), 0751u);
    {
      TZvReplacingFile file(kept);
      file.SetPermissions(0600);
      file.Commit();
    }
    QCOMPARE(ModeOf(kept), 0600u);
  }

  // A process killed halfway through, or after a cancel was never reached,
  // leaves the old file alone and no partial copy beside it.
  void KilledWriterLeavesNoPartialFile() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("a.bin"));
    QVERIFY(WriteTestFile(target, "old"));
    const pid_t writer = ::fork();
    if (writer == 0) {
      TZvReplacingFile file(target);
      const QByteArray block(1 << 20, 'x');
      file.Write(block.constData(), block.size());
      ::raise(SIGKILL);
    }
    int status = 0;
    QCOMPARE(::waitpid(writer, &status, 0), writer);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(ReadTestFile(target), QByteArray("old"));
    QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("a.bin")});
  }

  // A commit that must not replace: a free name takes the file, an existing
  // one stays as it was and nothing is left beside it.
  void CommitNewKeepsAnExistingTarget() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("a.bin"));
    QVERIFY(WriteWhole(target, "first", false));
    QCOMPARE(ReadTestFile(target), QByteArray("first"));
    QCOMPARE(ModeOf(target), 0640u);
    QVERIFY(!WriteWhole(target, "second", false));
    QCOMPARE(ReadTestFile(target), QByteArray("first"));
    QVERIFY(WriteWhole(target, "third", true));
    QCOMPARE(ReadTestFile(target), QByteArray("third"));
    QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("a.bin")});
  }

  // Where the unnamed file cannot be given a name, the hidden named file
  // takes its place: new, replacing and no-replace commits all work, with
  // their mode and time, and leave nothing beside the target.
  void UnnamedFileThatCannotBeNamed() {
    QTemporaryDir dir;
    const QString fresh = dir.filePath(QStringLiteral("fresh.bin")), kept = dir.filePath(QStringLiteral("kept.bin"));
    QVERIFY(WriteTestFile(kept, "old"));
    const pid_t child = ::fork();
    if (child == 0) {
      // As where an open file may not be named by its handle and /proc is
      // missing.
      if (!RefuseSystemCall(__NR_linkat, ENOENT))
        ::_exit(3);
      bool ok = WriteWhole(fresh, QByteArray(100000, 'f'), false); // named after the content was written
      ok = ok && WriteWhole(kept, "new", true) && !WriteWhole(kept, "never", false);
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
      QSKIP("this machine does not let the test filter system calls");
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(ReadTestFile(fresh), QByteArray(100000, 'f'));
    QCOMPARE(ModeOf(fresh), 0640u);
    QCOMPARE(ReadTestFile(kept), QByteArray("new"));
    QCOMPARE(Entries(dir.path()), (QStringList{QStringLiteral("fresh.bin"), QStringLiteral("kept.bin")}));
  }

  // Where the unnamed file has to be copied into a named one, the copy keeps
  // what the unnamed file was given (owner, attributes) and is synced
  // before it takes the name when the commit is durable.
  void NamedCopyKeepsAttributesAndSync() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("a.ini"));
    QVERIFY(WriteTestFile(target, "old"));
    const bool root = ::geteuid() == 0;
    int status = InChild([&] {
      try {
        TZvReplacingFile file(target);
        if (!RefuseNamingAndSync(file.Handle()))
          return 3;
        if (root)
          file.SetOwner(1234, 4321);
        if (::fsetxattr(file.Handle(), "user.zvnote", "kept", 4, 0) != 0)
          return 4;
        file.SetDurable();
        file.Write("new", 3);
        file.Commit();
        return 0;
      } catch (const EZvOSError &) {
        return 1;
      }
    });
    if (status == 3)
      QSKIP("this machine does not let the test filter system calls");
    if (status == 4)
      QSKIP("this file system keeps no user attributes");
    // Only the unnamed file may be synced: the named copy's sync fails, and
    // the old file stays.
    QCOMPARE(status, 1);
    QCOMPARE(ReadTestFile(target), QByteArray("old"));
    QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("a.ini")});

    status = InChild([&] {
      if (!RefuseSystemCall(__NR_linkat, ENOENT))
        return 3;
      try {
        TZvReplacingFile file(target);
        if (root)
          file.SetOwner(1234, 4321);
        if (::fsetxattr(file.Handle(), "user.zvnote", "kept", 4, 0) != 0)
          return 4;
        file.SetDurable();
        file.Write("new", 3);
        file.Commit();
        return 0;
      } catch (const EZvOSError &) {
        return 1;
      }
    });
    QCOMPARE(status, 0);
    QCOMPARE(ReadTestFile(target), QByteArray("new"));
    char value[16] = {};
    QCOMPARE(::getxattr(QFile::encodeName(target).constData(), "user.zvnote", value, sizeof value), ssize_t(4));
    QCOMPARE(QByteArray(value), QByteArray("kept"));
    if (root) {
      struct stat st {};
      QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
      QCOMPARE(st.st_uid, uid_t(1234));
      QCOMPARE(st.st_gid, gid_t(4321));
    }
  }

  // A durable file is synced before it takes the target's name: a disk
  // that fails the sync fails the commit and leaves the old file, where a
  // plain one (an extracted entry) is committed without a sync.
  void DurableCommitSyncsFirst() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("a.bin"));
    QVERIFY(WriteTestFile(target, "old"));
    const pid_t child = ::fork();
    if (child == 0) {
      if (!RefuseSystemCall(__NR_fdatasync, EIO))
        ::_exit(3);
      try {
        TZvReplacingFile file(target);
        file.SetDurable();
        file.Write("new", 3);
        file.Commit();
        ::_exit(1);
      } catch (const EZvOSError &E) {
        if (E.Code() != EIO)
          ::_exit(1);
      }
      ::_exit(WriteWhole(dir.filePath(QStringLiteral("plain.bin")), "plain", true) ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
      QSKIP("this machine does not let the test filter system calls");
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(ReadTestFile(target), QByteArray("old"));
    QCOMPARE(Entries(dir.path()), (QStringList{QStringLiteral("a.bin"), QStringLiteral("plain.bin")}));
  }

  // A folder its user may write in but not read cannot be opened to sync
  // it: the durable commit still succeeds and says so.
  void DurableCommitInAWriteOnlyFolder() {
    ZV_SKIP_UNLESS_ROOT("a folder root cannot read needs another user");
    const TZvTestUser nobody = Nobody();
    QTemporaryDir dir;
    QVERIFY(SetMode(dir.path(), 0755));
    const QString box = dir.filePath(QStringLiteral("box"));
    QVERIFY(QDir().mkdir(box));
    QVERIFY(SetOwner(box, nobody.Uid, nobody.Gid));
    QVERIFY(SetMode(box, 0300));
    const QString target = box + QStringLiteral("/a.bin");
    const int status = InChild([&] {
      if (!BecomeNobody())
        return 2;
      try {
        TZvReplacingFile file(target);
        file.SetDurable();
        file.Write("new", 3);
        file.Commit();
        return 0;
      } catch (const EZvOSError &) {
        return 1;
      }
    });
    QCOMPARE(status, 0);
    QCOMPARE(ReadTestFile(target), QByteArray("new"));
  }

  void FailuresRaiseAndLeaveNothing() {
    QTemporaryDir dir;
    QVERIFY_THROWS_EXCEPTION(EZvOSError, TZvReplacingFile(dir.filePath(QStringLiteral("missing/a.bin"))));
    // Renaming over a folder fails; the temporary file goes with the error.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    TZvReplacingFile file(dir.filePath(QStringLiteral("folder")));
    file.Write("x", 1);
    QVERIFY_THROWS_EXCEPTION(EZvOSError, file.Commit());
    QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("folder")});
  }

  // In a shared sticky folder another user plants an empty file where a
  // hidden name derived from the target's would be: a writer that is
  // neither root nor that user still replaces the target.
  void PlantedHiddenNameBlocksNothing() {
    const passwd *planter = ::getpwnam("nobody"); // a static buffer: used before the next look-up
    const uid_t planterUid = planter ? planter->pw_uid : 0, planterGid = planter ? planter->pw_gid : 0;
    const passwd *writer = ::getpwnam("daemon");
    const uid_t writerUid = writer ? writer->pw_uid : 0, writerGid = writer ? writer->pw_gid : 0;
    if (::geteuid() != 0 || planterUid == 0 || writerUid == 0)
      QSKIP("needs root and the users nobody and daemon");
    QTemporaryDir dir;
    const QString shared = dir.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(shared));
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
    const QString target = shared + QStringLiteral("/list.txt");
    QVERIFY(WriteTestFile(target, "old"));
    QVERIFY(::chown(QFile::encodeName(target).constData(), writerUid, writerGid) == 0);
    const QByteArray hash = QCryptographicHash::hash("list.txt", QCryptographicHash::Sha1).toHex().left(16);
    const QString planted = shared + QStringLiteral("/.zvpart.") + QString::fromLatin1(hash);
    QVERIFY(WriteTestFile(planted, ""));
    QVERIFY(::chown(QFile::encodeName(planted).constData(), planterUid, planterGid) == 0);
    const int status = InChild([&] {
      if (::setegid(writerGid) != 0 || ::seteuid(writerUid) != 0)
        return 3;
      return WriteWhole(target, "new", true) && WriteWhole(target, "newer", true) ? 0 : 1;
    });
    QCOMPARE(status, 0);
    QCOMPARE(ReadTestFile(target), QByteArray("newer"));
    QCOMPARE(Entries(shared), (QStringList{QStringLiteral(".zvpart.") + QString::fromLatin1(hash),
                                           QStringLiteral("list.txt")}));
  }

  // A writer killed between naming its complete file and the rename
  // leaves that hidden file, whole and never the target; the next durable
  // commit to the target removes it, while a live writer's stays.
  void LeftHiddenFileGoesWithTheNextDurableCommit() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("a.bin"));
    QVERIFY(WriteTestFile(target, "old"));
    const int status = InChild([&] {
      struct sock_filter filter[] = {
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(__NR_rename), 2, 0),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(__NR_renameat), 1, 0),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(__NR_renameat2), 0, 1),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      };
      struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
      if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0)
        return 3;
      WriteWhole(target, "killed", true);
      return 1;
    });
    if (status == 3)
      QSKIP("this machine does not let the test filter system calls");
    QCOMPARE(status, -1); // killed
    QCOMPARE(ReadTestFile(target), QByteArray("old"));
    const QStringList left = Entries(dir.path());
    QCOMPARE(left.size(), 2);
    QVERIFY(left.first().startsWith(QStringLiteral(".zvpart.")));
    QCOMPARE(ReadTestFile(dir.filePath(left.first())), QByteArray("killed"));
    QVERIFY(WriteWhole(target, "plain", true));
    QCOMPARE(Entries(dir.path()), left);
    TZvReplacingFile durable(target);
    durable.SetDurable();
    durable.Write("durable", 7);
    durable.Commit();
    QCOMPARE(ReadTestFile(target), QByteArray("durable"));
    QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("a.bin")});
  }

  // Two writers replacing one target at the same moment, over and over,
  // one of them durable (it removes hidden files no live writer holds):
  // every commit succeeds and the target is always one whole content.
  void ConcurrentCommitsToOneTarget() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("a.bin"));
    QVERIFY(WriteTestFile(target, "old"));
    std::atomic<int> failures{0};
    auto writer = [&](char AFill, bool ADurable) {
      for (int i = 0; i < 400; ++i) {
        try {
          TZvReplacingFile file(target);
          const QByteArray content(1000 + i, AFill);
          file.Write(content.constData(), content.size());
          if (ADurable)
            file.SetDurable();
          file.Commit();
        } catch (const EZvOSError &) {
          ++failures;
        }
      }
    };
    std::thread first(writer, 'a', false);
    std::thread second(writer, 'b', true);
    first.join();
    second.join();
    QCOMPARE(failures.load(), 0);
    const QByteArray content = ReadTestFile(target);
    QVERIFY(content == QByteArray(1399, 'a') || content == QByteArray(1399, 'b'));
    QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("a.bin")});
  }
};

ZV_TEST(TestReplacingFile)
#include "tst_ReplacingFile.moc"
