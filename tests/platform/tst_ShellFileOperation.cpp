#include "platform/disk/ZvShellFileOperation.h"

#include "tests/common/ZvTestFiles.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <functional>
#include <ftw.h>
#include <pwd.h>
#include <unistd.h>

namespace {
// While it lives, the process works with the rights of "nobody" when it runs
// as root, which may enter any folder; the tree at ARoot is handed to that
// user first. A plain user keeps its own rights, which are already limited.
class AsOtherUser {
public:
  explicit AsOtherUser(const QString &ARoot) {
    if (::geteuid() != 0)
      return;
    const passwd *pw = ::getpwnam("nobody");
    if (!pw) {
      FUnavailable = true;
      return;
    }
    Owner = {pw->pw_uid, pw->pw_gid};
    ::nftw(QFile::encodeName(ARoot).constData(),
           [](const char *APath, const struct stat *, int, FTW *) { return ::lchown(APath, Owner.first, Owner.second); },
           16, FTW_PHYS);
    FSwitched = ::setegid(Owner.second) == 0 && ::seteuid(Owner.first) == 0;
  }
  ~AsOtherUser() {
    if (FSwitched && ::seteuid(0) == 0)
      ::setegid(0);
  }
  bool Unavailable() const { return FUnavailable || (::getuid() == 0 && !FSwitched); }

private:
  static inline QPair<uid_t, gid_t> Owner;
  bool FSwitched = false;
  bool FUnavailable = false;
};

// Records the titles of the progress dialogs that show; cancels them when asked.
class DialogWatcher : public QObject {
public:
  explicit DialogWatcher(bool ACancel) : FCancel(ACancel) { qApp->installEventFilter(this); }
  ~DialogWatcher() override { qApp->removeEventFilter(this); }
  QStringList Titles;

protected:
  bool eventFilter(QObject *AObject, QEvent *AEvent) override {
    if (AEvent->type() == QEvent::Show)
      if (auto *dialog = qobject_cast<QProgressDialog *>(AObject)) {
        Titles.append(dialog->windowTitle());
        if (FCancel)
          dialog->cancel();
      }
    return false;
  }

private:
  bool FCancel;
};

// Whether this process holds APath open.
bool OpenInThisProcess(const QString &APath) {
  QDirIterator it(QStringLiteral("/proc/self/fd"), QDir::System | QDir::Files);
  while (it.hasNext())
    if (QFileInfo(it.next()).symLinkTarget() == QFileInfo(APath).canonicalFilePath())
      return true;
  return false;
}

SHFILEOPSTRUCTW Copy(const QString &AFrom, const QString &ATo, quint16 AFlags, const QString &ATitle = {}) {
  SHFILEOPSTRUCTW op;
  op.wFunc = FO_COPY;
  op.pFrom = AFrom + QString(2, QChar(0));
  op.pTo = ATo + QString(2, QChar(0));
  op.fFlags = AFlags | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR;
  op.lpszProgressTitle = ATitle;
  return op;
}
} // namespace

class TestShellFileOperation : public QObject {
  Q_OBJECT
private slots:
  void ProgressShowsTitleUnlessSilent_data() {
    QTest::addColumn<quint16>("flags");
    QTest::addColumn<QStringList>("titles");
    QTest::newRow("simple progress") << FOF_SIMPLEPROGRESS << QStringList{"Copia liste"};
    QTest::newRow("silent") << FOF_SILENT << QStringList{};
  }
  void ProgressShowsTitleUnlessSilent() {
    QFETCH(quint16, flags);
    QFETCH(QStringList, titles);
    ZvTestMachine machine;
    WriteTestFile(machine.DriveRoot('C') + "/src/a.txt", "a");
    DialogWatcher watcher(false);
    SHFILEOPSTRUCTW op = Copy("C:\\src", "C:\\dst", flags, "Copia liste");
    QCOMPARE(SHFileOperationW(op), 0);
    QCOMPARE(watcher.Titles, titles);
    QVERIFY(!op.fAnyOperationsAborted);
    QVERIFY(QFileInfo(machine.DriveRoot('C') + "/dst/a.txt").isFile());
  }

  void CancelEndsTheCopy() {
    ZvTestMachine machine;
    WriteTestFile(machine.DriveRoot('C') + "/src/a.txt", "a");
    DialogWatcher watcher(true);
    SHFILEOPSTRUCTW op = Copy("C:\\src", "C:\\dst", FOF_SIMPLEPROGRESS, "Copia");
    QCOMPARE(SHFileOperationW(op), ERROR_CANCELLED);
    QVERIFY(op.fAnyOperationsAborted);
    QVERIFY(!QFileInfo::exists(machine.DriveRoot('C') + "/dst/a.txt"));
  }

  // A file written to while it is copied is not kept: its copy could be
  // torn. The first progress step after the source is open appends to it.
  void SourceChangedWhileCopiedIsNotKept() {
    ZvTestMachine machine;
    const QString source = machine.DriveRoot('C') + "/src/list.txt";
    WriteTestFile(source, "head");
    QVERIFY(::truncate(QFile::encodeName(source).constData(), 20 << 20) == 0); // past one progress step
    bool appended = false;
    QTimer writer;
    QObject::connect(&writer, &QTimer::timeout, [&] {
      if (!appended && OpenInThisProcess(source)) {
        QFile file(source);
        appended = file.open(QIODevice::Append) && file.write("tail") == 4;
      }
    });
    writer.start(0);
    SHFILEOPSTRUCTW op = Copy("C:\\src", "C:\\dst", FOF_SIMPLEPROGRESS, "Copia");
    QVERIFY(SHFileOperationW(op) != 0);
    QVERIFY(appended);
    QVERIFY(!QFileInfo::exists(machine.DriveRoot('C') + "/dst/list.txt"));
  }

  void Codes_data() {
    QTest::addColumn<quint32>("func");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("code");
    QTest::newRow("a file onto itself") << FO_COPY << "C:\\src\\a.txt" << "C:\\SRC\\A.txt" << DE_SAMEFILE;
    QTest::newRow("a file into a folder") << FO_COPY << "C:\\src\\a.txt" << "C:\\src\\x" << 0;
    QTest::newRow("missing source") << FO_COPY << "C:\\none" << "C:\\dst" << 2;
    QTest::newRow("missing drive") << FO_COPY << "C:\\src" << "Q:\\dst" << 3;
    QTest::newRow("below itself") << FO_COPY << "C:\\src" << "C:\\src\\x\\y" << DE_DESTSUBTREE;
    QTest::newRow("not a copy") << FO_DELETE << "C:\\src" << "" << 87;
  }
  void Codes() {
    QFETCH(quint32, func);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, code);
    ZvTestMachine machine;
    WriteTestFile(machine.DriveRoot('C') + "/src/a.txt", "a");
    QVERIFY(QDir().mkpath(machine.DriveRoot('C') + "/src/x"));
    SHFILEOPSTRUCTW op = Copy(from, to, FOF_SILENT);
    op.wFunc = func;
    QCOMPARE(SHFileOperationW(op), code);
    QVERIFY(QFileInfo::exists(machine.DriveRoot('C') + "/src/a.txt"));
    if (code == 0)
      QCOMPARE(QFileInfo(machine.DriveRoot('C') + "/src/x/a.txt").size(), 1);
  }

  // An entry that cannot be copied fails the copy with its code, while the
  // rest is still copied; a dangling link is nothing to copy.
  void EntriesLeftOut_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::newRow("dangling link") << "dangling" << 0;
    QTest::newRow("folder that can be read but not entered") << "unenterable" << 5;
    QTest::newRow("name not in the host's encoding") << "undecodable" << 123;
    QTest::newRow("link to itself") << "loop" << DE_UNKNOWN_ERROR;
    QTest::newRow("file that cannot be read") << "unreadable" << 5;
  }
  void EntriesLeftOut() {
    QFETCH(QString, kind);
    QFETCH(int, code);
    ZvTestMachine machine;
    const QString src = machine.DriveRoot('C') + "/src";
    WriteTestFile(src + "/a.txt", "a");
    WriteTestFile(src + "/z/b.txt", "b");
    // Enough files for the pool to be still at work when the bad entry fails.
    for (int i = 0; i < 60; ++i)
      WriteTestFile(src + QStringLiteral("/many/%1.txt").arg(i), QByteArray::number(i));
    if (kind == "unreadable") {
      WriteTestFile(src + "/many/secret.txt", "s");
      QVERIFY(QFile::setPermissions(src + "/many/secret.txt", QFile::WriteOwner));
    }
    if (kind == "dangling")
      QVERIFY(QFile::link(src + "/none", src + "/dangling"));
    if (kind == "loop")
      QVERIFY(QFile::link(src + "/loop", src + "/loop"));
    const QByteArray bad = QFile::encodeName(src + "/").append("bad\xff.txt");
    const auto removeBad = qScopeGuard([&bad] { ::unlink(bad.constData()); }); // Qt cannot name it
    if (kind == "undecodable") {
      const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0644);
      QVERIFY(fd >= 0);
      ::close(fd);
    }
    if (kind == "unenterable") {
      WriteTestFile(src + "/closed/c.txt", "c");
      QVERIFY(QFile::setPermissions(src + "/closed", QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    {
      const AsOtherUser user(machine.DriveRoot('C'));
      if (user.Unavailable())
        QSKIP("no user \"nobody\" to drop to");
      SHFILEOPSTRUCTW op = Copy("C:\\src", "C:\\dst", FOF_SILENT);
      QCOMPARE(SHFileOperationW(op), code);
    }
    QCOMPARE(ReadTestFile(machine.DriveRoot('C') + "/dst/a.txt"), QByteArray("a"));
    QCOMPARE(ReadTestFile(machine.DriveRoot('C') + "/dst/z/b.txt"), QByteArray("b"));
    for (int i = 0; i < 60; ++i)
      QCOMPARE(ReadTestFile(machine.DriveRoot('C') + QStringLiteral("/dst/many/%1.txt").arg(i)), QByteArray::number(i));
  }

  // A folder that cannot be made leaves out what is below it, and only that.
  void FolderThatCannotBeMade() {
    ZvTestMachine machine;
    const QString src = machine.DriveRoot('C') + "/src";
    const QString dst = machine.DriveRoot('C') + "/dst/src";
    WriteTestFile(src + "/closed/sub/c.txt", "c");
    for (int i = 0; i < 30; ++i) // some listed after the closed folder
      WriteTestFile(src + QStringLiteral("/f%1/x.txt").arg(i), QByteArray::number(i));
    QVERIFY(QDir().mkpath(dst + "/closed"));
    QVERIFY(QFile::setPermissions(dst + "/closed", QFile::ReadOwner | QFile::ExeOwner));
    {
      const AsOtherUser user(machine.DriveRoot('C'));
      if (user.Unavailable())
        QSKIP("no user \"nobody\" to drop to");
      SHFILEOPSTRUCTW op = Copy("C:\\src", "C:\\dst", FOF_SILENT);
      QCOMPARE(SHFileOperationW(op), 5);
    }
    for (int i = 0; i < 30; ++i)
      QCOMPARE(ReadTestFile(dst + QStringLiteral("/f%1/x.txt").arg(i)), QByteArray::number(i));
    QVERIFY(!QFileInfo::exists(dst + "/closed/sub"));
  }

  // Names that differ only in letter case share one target, in files and in
  // folders. Copied on many threads, the target is still made whole, and
  // holds the entry the walk met later, as a copy on one thread leaves it.
  void CaseCollidingNamesLaterWins() {
    ZvTestMachine machine;
    const QString src = machine.DriveRoot('C') + "/src";
    for (int i = 0; i < 100; ++i) {
      const QByteArray big(i * 997, 'x'); // copies that take a while overlap
      WriteTestFile(src + QStringLiteral("/n%1.txt").arg(i), "lower" + big);
      WriteTestFile(src + QStringLiteral("/N%1.TXT").arg(i), "upper" + big);
      WriteTestFile(src + QStringLiteral("/Dir/x%1").arg(i), "Dir" + big);
      WriteTestFile(src + QStringLiteral("/DIR/X%1").arg(i), "DIR" + big);
    }
    // Case-folded relative name -> content of the last entry of that name in
    // the walk's order: the folder's listing order, each folder entered where met.
    QHash<QString, QByteArray> expected;
    const std::function<void(const QString &, const QString &)> walk = [&](const QString &AFolder,
                                                                          const QString &ARelative) {
      QDirIterator it(AFolder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
      while (it.hasNext()) {
        const QFileInfo entry = it.nextFileInfo();
        const QString relative = ARelative + entry.fileName().toCaseFolded();
        if (entry.isDir())
          walk(entry.filePath(), relative + "/");
        else
          expected.insert(relative, ReadTestFile(entry.filePath()));
      }
    };
    walk(src, {});
    for (int run = 0; run < 20; ++run) {
      const QString dst = machine.DriveRoot('C') + QStringLiteral("/dst%1").arg(run);
      SHFILEOPSTRUCTW op = Copy("C:\\src", QStringLiteral("C:\\dst%1").arg(run), FOF_SILENT);
      QCOMPARE(SHFileOperationW(op), 0);
      QHash<QString, QByteArray> copied;
      QDirIterator it(dst, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString path = it.next();
        copied.insert(QDir(dst).relativeFilePath(path).toCaseFolded(), ReadTestFile(path));
      }
      QCOMPARE(copied.size(), expected.size());
      QVERIFY2(copied == expected, qPrintable(QStringLiteral("run %1").arg(run)));
    }
  }
};
ZV_TEST(TestShellFileOperation)
#include "tst_ShellFileOperation.moc"
