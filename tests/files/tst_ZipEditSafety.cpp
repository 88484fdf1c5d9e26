// Edits under stress: killed at random moments, two editors at once, a full
// disk (tmpfs, and btrfs, which needs new room for every rewrite), and an
// archive at the entry limit. Whatever happens, the archive is the old one
// or the new one, and unzip and our reader accept it.
#include "files/_ZvFileUtils.h"
#include "platform/machine/ZvError.h"
#include "tests/common/ZvSmallDisk.h"
#include "tests/common/ZvSyscallFilter.h"
#include "tests/common/ZvTestMain.h"
#include "tests/common/ZvTestUsers.h"
#include "tests/common/ZvZipFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTest>
#include <csignal>
#include <functional>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
QByteArray Noise(qsizetype ASize, quint32 ASeed) {
  QByteArray bytes(ASize, Qt::Uninitialized);
  QRandomGenerator generator(ASeed);
  for (char &c : bytes)
    c = char(generator.bounded(256));
  return bytes;
}

// Runs AWork in a child process and kills it after ADelayMicroseconds;
// true when the kill found it still running.
bool RunKilled(const std::function<void()> &AWork, int ADelayMicroseconds) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      AWork();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  ::usleep(useconds_t(ADelayMicroseconds));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status);
}

// Runs AWork in a child process; its exit code.
pid_t StartChild(const std::function<void()> &AWork) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      AWork();
    } catch (const EZvError &E) {
      ::fprintf(stderr, "%s\n", qPrintable(E.Message()));
      ::_exit(2);
    }
    ::_exit(0);
  }
  return child;
}

int WaitChild(pid_t AChild) {
  int status = 0;
  ::waitpid(AChild, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<QString> ErrorOf(const std::function<void()> &AWork) {
  try {
    AWork();
  } catch (const EZvError &E) {
    return E.Message();
  }
  return std::nullopt;
}

void Replace(const QString &AZip, const QString &AFile) {
  TZvZipManager manager;
  manager.Open(AZip);
  manager.AddFile(AFile);
  manager.Close();
}

void Remove(const QString &AZip, const QString &AName) {
  TZvZipManager manager;
  manager.Open(AZip);
  manager.DeleteFile(AName);
  manager.Close();
}
} // namespace

class TestZipEditSafety : public QObject {
  Q_OBJECT
  TZvZipTestDrive FDrive;
  QStringList FNames;             // of the archive made by MakeArchive, in order
  QMap<QString, QByteArray> FContent;

  // An archive of ten entries e0.bin ... e9.bin of noise, made by Python.
  void MakeArchive(const QString &AHostZip, qsizetype AEntrySize) {
    FNames.clear();
    FContent.clear();
    QStringList pieces;
    for (int i = 0; i < 10; ++i) {
      const QString name = QStringLiteral("e%1.bin").arg(i);
      FNames.append(name);
      FContent[name] = Noise(AEntrySize, quint32(i)).toHex();
      pieces.append(name + QLatin1Char('|') + QString::fromLatin1(FContent[name]));
    }
    const TToolRun made = MakePythonArchive(AHostZip, pieces);
    QVERIFY2(made.Exit == 0, made.Err.constData());
  }

  // Names in order and entries as our reader extracts them.
  std::pair<QStringList, QMap<QString, QByteArray>> ReadBack(const QString &AWinZip) {
    QStringList names;
    if (!GetZipFileList(AWinZip, names))
      return {};
    const QString out = FDrive.Host(QStringLiteral("readback"));
    QDir(out).removeRecursively();
    if (!ExtractZipFile(AWinZip, QStringLiteral("C:\\readback"), false))
      return {};
    return {names, HostTree(out)};
  }

  // No hidden file of an edit stays behind once the edit is over.
  static QStringList Litter(const QString &AHostFolder) {
    return QDir(AHostFolder).entryList({QStringLiteral(".zv*")}, QDir::Files | QDir::Hidden);
  }

private slots:
  void init() { FDrive.Start(); }
  void cleanup() { FDrive.Stop(); }

  // The child edits the archive over and over until it is killed; after
  // each kill the archive must be one of the states the edits go through.
  void KillsLeaveOldOrNewArchive_data() {
    QTest::addColumn<QString>("edit");
    QTest::newRow("replace") << "replace";
    QTest::newRow("remove") << "remove";
    QTest::newRow("save over") << "save over";
  }
  void KillsLeaveOldOrNewArchive() {
    QFETCH(QString, edit);
    const QString zip = FDrive.Host(QStringLiteral("a.zip"));
    MakeArchive(zip, 8 << 10);
    const QByteArray pristine = ReadTestFile(zip);
    const QByteArray versionA = Noise(32 << 10, 100).toHex(), versionB = QByteArray("short B");
    WriteTestFile(FDrive.Host(QStringLiteral("A/e5.bin")), versionA);
    WriteTestFile(FDrive.Host(QStringLiteral("B/e5.bin")), versionB);
    const QStringList saved{QStringLiteral("C:\\A\\e5.bin"), QStringLiteral("C:\\B\\e5.bin")};

    const std::function<void()> work = [&] {
      if (edit == QLatin1String("replace")) {
        for (int i = 0;; ++i)
          Replace(QStringLiteral("C:\\a.zip"), i % 2 ? saved[1] : saved[0]);
      } else if (edit == QLatin1String("remove")) {
        for (const QString &name : FNames.mid(0, FNames.size() - 1)) // unzip -t calls an empty archive a fault
          Remove(QStringLiteral("C:\\a.zip"), name);
      } else {
        for (;;) {
          TZvZipManager manager;
          manager.SaveFiles(saved, QString(), QStringLiteral("C:\\a.zip"), false);
        }
      }
    };
    int kills = 0;
    QRandomGenerator random(42);
    for (int round = 0; kills < 120 && round < 600; ++round) {
      WriteTestFile(zip, pristine);
      if (!RunKilled(work, int(random.bounded(20000))))
        continue;
      ++kills;
      const TToolRun tested = RunTool(QStringLiteral("unzip"), {"-tqq", zip});
      QVERIFY2(tested.Exit == 0, qPrintable(QStringLiteral("kill %1: %2").arg(kills).arg(QString::fromLocal8Bit(tested.Out + tested.Err))));
      const auto [names, tree] = ReadBack(QStringLiteral("C:\\a.zip"));
      QVERIFY2(!names.isEmpty() || edit == QLatin1String("remove"), qPrintable(QStringLiteral("kill %1").arg(kills)));
      for (const QString &name : names) {
        const QByteArray content = tree.value(name);
        const bool sound = content == FContent.value(name) ||
                           (name == QLatin1String("e5.bin") && (content == versionA || content == versionB));
        QVERIFY2(sound, qPrintable(QStringLiteral("kill %1: %2 holds %3 bytes").arg(kills).arg(name).arg(content.size())));
      }
      if (edit == QLatin1String("remove"))
        QCOMPARE(names, FNames.mid(FNames.size() - names.size()));
      else if (edit == QLatin1String("save over") && names != FNames)
        QCOMPARE(names, (QStringList{"e5.bin", "e5.bin"}));
      else
        QCOMPARE(QSet<QString>(names.begin(), names.end()), QSet<QString>(FNames.begin(), FNames.end()));
    }
    QVERIFY2(kills >= 100, qPrintable(QStringLiteral("only %1 kills found the edit running").arg(kills)));
    // The next edit takes over whatever a killed one left.
    Replace(QStringLiteral("C:\\a.zip"), saved[1]);
    QCOMPARE(Litter(FDrive.Root()), QStringList());
  }

  // Two processes adding entries to one archive, one edit after the
  // other: each waits for the other's edit, and no entry is lost.
  void TwoEditorsAtOnceLoseNothing_data() {
    QTest::addColumn<bool>("existing");
    QTest::newRow("existing archive") << true;
    QTest::newRow("new archive") << false;
  }
  void TwoEditorsAtOnceLoseNothing() {
    QFETCH(bool, existing);
    const QString zip = FDrive.Host(QStringLiteral("a.zip"));
    if (existing)
      MakeArchive(zip, 32 << 10);
    QStringList expected = existing ? FNames : QStringList();
    QList<pid_t> children;
    for (const char *editor : {"p", "q"}) {
      QStringList files;
      for (int i = 0; i < 25; ++i) {
        // Big enough that the edits of the two overlap.
        const QString name = QStringLiteral("%1%2.txt").arg(editor).arg(i);
        WriteTestFile(FDrive.Host(name), name.toLatin1() + Noise(100 << 10, quint32(i)));
        files.append(QStringLiteral("C:\\") + name);
        expected.append(name);
      }
      children.append(StartChild([files] {
        for (const QString &file : files)
          Replace(QStringLiteral("C:\\a.zip"), file);
      }));
    }
    for (const pid_t child : children)
      QCOMPARE(WaitChild(child), 0);
    const auto [names, tree] = ReadBack(QStringLiteral("C:\\a.zip"));
    QCOMPARE(QSet<QString>(names.begin(), names.end()), QSet<QString>(expected.begin(), expected.end()));
    QCOMPARE(names.size(), expected.size());
    QCOMPARE(tree.value(QStringLiteral("q14.txt")), QByteArray("q14.txt") + Noise(100 << 10, 14));
    QString report;
    QVERIFY2(ArchiveTestsClean(zip, report), qPrintable(report));
  }

  // An editor that finds the archive held waits a few seconds, then gives
  // up with a message that says why; once the first is done it can edit.
  void SecondEditorWaitsThenFails() {
    const QString zip = FDrive.Host(QStringLiteral("a.zip"));
    MakeArchive(zip, 16);
    WriteTestFile(FDrive.Host(QStringLiteral("x.txt")), "x");
    TZvZipManager first;
    first.Open(QStringLiteral("C:\\a.zip"));
    first.DeleteFile(QStringLiteral("e0.bin"));
    QElapsedTimer waited;
    waited.start();
    const auto error = ErrorOf([&] { Replace(QStringLiteral("C:\\A.ZIP"), QStringLiteral("C:\\x.txt")); });
    QVERIFY(error);
    QVERIFY2(error->contains(QStringLiteral("is being changed by another program")), qPrintable(*error));
    QVERIFY(waited.elapsed() >= 1000);
    first.Close();
    Replace(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\x.txt"));
    QCOMPARE(ReadBack(QStringLiteral("C:\\a.zip")).first, FNames.mid(1) + QStringList{"x.txt"});
  }

  // A link planted where the edit keeps its lock and added data (a shared
  // folder) must not lead the edit's writes into another file.
  void PlantedLinkAtTheLockIsRefused_data() {
    QTest::addColumn<bool>("symbolic");
    QTest::newRow("symbolic link") << true;
    QTest::newRow("hard link") << false;
  }
  void PlantedLinkAtTheLockIsRefused() {
    QFETCH(bool, symbolic);
    const QString zip = FDrive.Host(QStringLiteral("a.zip"));
    MakeArchive(zip, 16);
    const QByteArray before = ReadTestFile(zip);
    const QString victim = FDrive.Host(QStringLiteral("victim.txt"));
    WriteTestFile(victim, "precious");
    WriteTestFile(FDrive.Host(QStringLiteral("x.txt")), "x");
    // The name the editor's lock takes: derived from the archive's name.
    const QString lock = FDrive.Host(QStringLiteral(".zvzip.") + QString::fromLatin1(QCryptographicHash::hash("a.zip", QCryptographicHash::Sha1).toHex().left(16)));
    const QByteArray from = QFile::encodeName(victim), to = QFile::encodeName(lock);
    QCOMPARE(symbolic ? ::symlink(from.constData(), to.constData()) : ::link(from.constData(), to.constData()), 0);

    QVERIFY(ErrorOf([&] { Replace(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\x.txt")); }));
    QCOMPARE(ReadTestFile(victim), QByteArray("precious"));
    QCOMPARE(ReadTestFile(zip), before);
  }

  // In a shared sticky folder, the lock file an editor of another user
  // left when it was killed blocks no one; a lock file that cannot even be
  // read fails the edit under the archive's name, not the lock's.
  void LeftLockOfAnotherUser_data() {
    QTest::addColumn<bool>("readable");
    QTest::newRow("left by a killed editor") << true;
    QTest::newRow("planted, unreadable") << false;
  }
  void LeftLockOfAnotherUser() {
    QFETCH(bool, readable);
    const passwd *other = ::getpwnam("nobody"); // a static buffer: used before the next look-up
    const QPair<uid_t, gid_t> otherId = other ? qMakePair(other->pw_uid, other->pw_gid) : qMakePair(0u, 0u);
    const passwd *editor = ::getpwnam("daemon");
    const QPair<uid_t, gid_t> editorId = editor ? qMakePair(editor->pw_uid, editor->pw_gid) : qMakePair(0u, 0u);
    if (::geteuid() != 0 || otherId.first == 0 || editorId.first == 0)
      QSKIP("needs root and the users nobody and daemon");
    QCOMPARE(::chmod(QFile::encodeName(FDrive.Root()).constData(), 0755), 0);
    const QString shared = FDrive.Host(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(shared));
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString zip = shared + QStringLiteral("/a.zip");
    MakeArchive(zip, 16);
    QCOMPARE(::chown(QFile::encodeName(zip).constData(), editorId.first, editorId.second), 0);
    const QByteArray before = ReadTestFile(zip);
    WriteTestFile(FDrive.Host(QStringLiteral("x.txt")), "x");
    const auto as = [](QPair<uid_t, gid_t> AUser, const std::function<void()> &AWork) {
      return [AUser, AWork] {
        if (::setegid(AUser.second) != 0 || ::seteuid(AUser.first) != 0)
          ::_exit(3);
        AWork();
      };
    };
    if (readable) {
      const pid_t killed = StartChild(as(otherId, [] {
        TZvZipManager manager;
        manager.Open(QStringLiteral("C:\\shared\\a.zip"));
        ::raise(SIGKILL);
      }));
      QCOMPARE(WaitChild(killed), 128 + SIGKILL);
    } else {
      const QString lock = shared + QStringLiteral("/.zvzip.") +
                           QString::fromLatin1(QCryptographicHash::hash("a.zip", QCryptographicHash::Sha1).toHex().left(16));
      WriteTestFile(lock, "");
      QCOMPARE(::chown(QFile::encodeName(lock).constData(), otherId.first, otherId.second), 0);
      QCOMPARE(::chmod(QFile::encodeName(lock).constData(), 0600), 0);
    }
    QVERIFY(!Litter(shared).isEmpty());
    const pid_t edit = StartChild(as(editorId, [readable] {
      const auto error = ErrorOf([] { Replace(QStringLiteral("C:\\shared\\a.zip"), QStringLiteral("C:\\x.txt")); });
      if (readable != !error)
        ::_exit(1);
      if (error && (!error->contains(QStringLiteral("C:\\shared\\a.zip")) || error->contains(QStringLiteral(".zvzip"))))
        ::_exit(1);
    }));
    QCOMPARE(WaitChild(edit), 0);
    if (readable)
      QCOMPARE(ReadBack(QStringLiteral("C:\\shared\\a.zip")).first, FNames + QStringList{"x.txt"});
    else
      QCOMPARE(ReadTestFile(zip), before);
  }

  // The folder cannot be synced once the edited archive took the old one's
  // place: the edit is done, and the error says so rather than claiming the
  // old archive stayed.
  void FolderSyncFailingAfterTheReplacement() {
    const QString zip = FDrive.Host(QStringLiteral("a.zip"));
    MakeArchive(zip, 16);
    WriteTestFile(FDrive.Host(QStringLiteral("x.txt")), "x");
    const pid_t child = StartChild([] {
      if (!RefuseSystemCall(__NR_fsync, EIO))
        ::_exit(3);
      const auto error = ErrorOf([] { Replace(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\x.txt")); });
      ::_exit(error && error->contains(QStringLiteral("is in place")) && error->contains(QStringLiteral("power cut")) ? 0 : 1);
    });
    const int status = WaitChild(child);
    if (status == 3)
      QSKIP("this machine does not let the test filter system calls");
    QCOMPARE(status, 0);
    QCOMPARE(ReadBack(QStringLiteral("C:\\a.zip")).first, FNames + QStringList{"x.txt"});
  }

  // An edit on a disk with little room: it succeeds, or raises and leaves
  // the archive as it was, byte for byte, and nothing beside it.
  void FullDiskKeepsArchive_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<qint64>("room");
    for (const char *type : {"tmpfs", "btrfs"})
      for (const qint64 room : {qint64(0), qint64(16) << 10, qint64(64) << 10, qint64(128) << 10, qint64(200) << 10,
                                qint64(256) << 10, qint64(400) << 10, qint64(600) << 10, qint64(900) << 10,
                                qint64(1200) << 10, qint64(3) << 20})
        QTest::addRow("%s, %lld KiB free", type, room >> 10) << QString::fromLatin1(type) << room;
  }
  void FullDiskKeepsArchive() {
    QFETCH(QString, type);
    QFETCH(qint64, room);
    ZV_SKIP_UNLESS_ROOT("mounting a small disk needs root");
    if (type == QLatin1String("btrfs") && QStandardPaths::findExecutable(QStringLiteral("mkfs.btrfs"), {"/usr/sbin", "/sbin"}).isEmpty())
      QSKIP("mkfs.btrfs is not installed");
    const QString folder = FDrive.Host(QStringLiteral("disk"));
    TSmallDisk disk(folder, type == QLatin1String("btrfs") ? 16 << 20 : 8 << 20, type);
    if (!disk.Mounted())
      QSKIP("this machine does not let the test mount a small disk");
    const QString zip = folder + QStringLiteral("/a.zip");
    MakeArchive(zip, 48 << 10); // about 530 KB: hex packs to a little over half
    WriteTestFile(FDrive.Host(QStringLiteral("new/e3.bin")), Noise(256 << 10, 9));
    disk.Fill(room);
    const QByteArray before = ReadTestFile(zip);

    const auto replaced = ErrorOf([&] { Replace(QStringLiteral("C:\\disk\\a.zip"), QStringLiteral("C:\\new\\e3.bin")); });
    if (replaced) {
      QCOMPARE(ReadTestFile(zip), before);
    } else {
      const auto [names, tree] = ReadBack(QStringLiteral("C:\\disk\\a.zip"));
      QCOMPARE(names.last(), QStringLiteral("e3.bin"));
      QCOMPARE(tree.value(QStringLiteral("e3.bin")), Noise(256 << 10, 9));
    }
    QCOMPARE(Litter(folder), QStringList());

    const QByteArray beforeRemoval = ReadTestFile(zip);
    const auto removed = ErrorOf([&] { Remove(QStringLiteral("C:\\disk\\a.zip"), QStringLiteral("e1.bin")); });
    if (removed)
      QCOMPARE(ReadTestFile(zip), beforeRemoval);
    else
      QVERIFY(!ReadBack(QStringLiteral("C:\\disk\\a.zip")).first.contains(QStringLiteral("e1.bin")));
    QCOMPARE(Litter(folder), QStringList());
    const TToolRun tested = RunTool(QStringLiteral("unzip"), {"-tqq", zip});
    QVERIFY2(tested.Exit == 0, tested.Out.constData());
    const auto [names, tree] = ReadBack(QStringLiteral("C:\\disk\\a.zip"));
    for (const QString &name : names)
      if (name != QLatin1String("e3.bin"))
        QCOMPARE(tree.value(name), FContent.value(name));
  }

  // The entry limit counts the archive that results: a replace in an
  // archive of 65,535 entries fits; one more entry does not, and leaves the
  // archive as it was.
  void ReplaceInArchiveAtTheEntryLimit() {
    const QString zip = FDrive.Host(QStringLiteral("full.zip"));
    const TToolRun made = RunPython(QStringLiteral("import sys,zipfile\n"
                                                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                                   "    for i in range(65535): z.writestr('f%d' % i, '')\n"),
                                    {zip});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    WriteTestFile(FDrive.Host(QStringLiteral("new/f7")), "seven");
    WriteTestFile(FDrive.Host(QStringLiteral("new/extra")), "one too many");

    Replace(QStringLiteral("C:\\full.zip"), QStringLiteral("C:\\new\\f7"));
    QStringList names;
    QVERIFY(GetZipFileList(QStringLiteral("C:\\full.zip"), names));
    QCOMPARE(names.size(), 65535);
    QCOMPARE(names.last(), QStringLiteral("f7"));
    const QByteArray before = ReadTestFile(zip);
    const auto error = ErrorOf([&] { Replace(QStringLiteral("C:\\full.zip"), QStringLiteral("C:\\new\\extra")); });
    QVERIFY(error);
    QVERIFY2(error->contains(QStringLiteral("Zip64 archives")), qPrintable(*error));
    QCOMPARE(ReadTestFile(zip), before);
    QVERIFY(ExtractZipFile(QStringLiteral("C:\\full.zip"), QStringLiteral("C:\\out"), false));
    QCOMPARE(ReadTestFile(FDrive.Host(QStringLiteral("out/f7"))), QByteArray("seven"));
    QString report;
    QVERIFY2(ArchiveTestsClean(zip, report), qPrintable(report));
  }
};

ZV_TEST(TestZipEditSafety)
#include "tst_ZipEditSafety.moc"
