#include "files/_ZvFileUtils.h"

#include "platform/forms/ZvApplication.h"
#include "tests/common/ZvTestFiles.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

namespace {
// Every file below AFolder as "relative/path=content", sorted.
QStringList Tree(const QString &AFolder) {
  QStringList result;
  QDirIterator it(AFolder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    result.append(QDir(AFolder).relativeFilePath(path) + "=" + QString::fromUtf8(ReadTestFile(path)));
  }
  result.sort();
  return result;
}
} // namespace

class TestFileCopyFolder : public QObject {
  Q_OBJECT
private slots:
  void init() {
    FMachine = std::make_unique<ZvTestMachine>();
    FRoot = FMachine->DriveRoot('C');
    WriteTestFile(FRoot + "/Liste/a.lst", "a");
    WriteTestFile(FRoot + "/Liste/.nascosto", "h");
    WriteTestFile(FRoot + "/Liste/sub/deep/b.lst", "b");
  }
  void cleanup() { FMachine.reset(); }

  // A missing destination becomes the copy; an existing one receives the
  // source as a sub-folder, its same-name files replaced, others kept.
  void IntoMissingAndExistingDestination() {
    const QStringList source{".nascosto=h", "a.lst=a", "sub/deep/b.lst=b"};
    QVERIFY(CopyFolder("C:\\Liste\\", "C:\\Copia\\"));
    QCOMPARE(Tree(FRoot + "/Copia"), source);
    WriteTestFile(FRoot + "/Esiste/Liste/A.LST", "old");
    WriteTestFile(FRoot + "/Esiste/Liste/mine.txt", "kept");
    QVERIFY(CopyFolder("C:\\Liste", "C:\\Esiste", false, QString()));
    QCOMPARE(Tree(FRoot + "/Esiste"),
             (QStringList{"Liste/.nascosto=h", "Liste/A.LST=a", "Liste/mine.txt=kept", "Liste/sub/deep/b.lst=b"}));
    QCOMPARE(Application().ScreenCursor(), TCursor::crDefault);
  }

  void Refused_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("dest");
    QTest::newRow("missing source") << "C:\\Nessuna" << "C:\\Copia";
    QTest::newRow("a file as source") << "C:\\Liste\\a.lst" << "C:\\Copia";
    QTest::newRow("destination inside the source") << "C:\\Liste" << "C:\\Liste\\sub\\Copia";
    QTest::newRow("destination is the source") << "C:\\Liste" << "C:\\liste";
    QTest::newRow("source into its own parent") << "C:\\Liste\\sub" << "C:\\Liste";
  }
  void Refused() {
    QFETCH(QString, source);
    QFETCH(QString, dest);
    const QStringList before = Tree(FRoot);
    QVERIFY(!CopyFolder(source, dest));
    QCOMPARE(Tree(FRoot), before);
    QCOMPARE(Application().ScreenCursor(), TCursor::crDefault);
  }

  // Links are copied as what they point to; a link back up the tree is not
  // followed round again, and a dangling one is left out.
  void SymbolicLinks() {
    WriteTestFile(FRoot + "/elsewhere/target.txt", "linked");
    QVERIFY(QFile::link(FRoot + "/elsewhere/target.txt", FRoot + "/Liste/link.txt"));
    QVERIFY(QFile::link(FRoot + "/Liste", FRoot + "/Liste/sub/loop"));
    QVERIFY(QFile::link(FRoot + "/nothing", FRoot + "/Liste/dangling"));
    QVERIFY(CopyFolder("C:\\Liste", "C:\\Copia"));
    QCOMPARE(Tree(FRoot + "/Copia"),
             (QStringList{".nascosto=h", "a.lst=a", "link.txt=linked", "sub/deep/b.lst=b"}));
    QVERIFY(!QFileInfo(FRoot + "/Copia/link.txt").isSymLink());
  }

  // A link up to a folder that holds the destination is not followed into
  // the copy being made.
  void LinkAboveTheDestination() {
    QVERIFY(QFile::link(FRoot, FRoot + "/Liste/up"));
    QVERIFY(CopyFolder("C:\\Liste", "C:\\Copia"));
    QCOMPARE(Tree(FRoot + "/Copia"), (QStringList{".nascosto=h", "a.lst=a", "sub/deep/b.lst=b"}));
    QVERIFY(!QFileInfo::exists(FRoot + "/Copia/up/Copia"));
  }

  // A folder and a link to it ("current" -> "v2") are both copied, whichever
  // the folder lists first.
  void FolderUnderTwoNames() {
    QVERIFY(QDir().mkpath(FRoot + "/Versioni"));
    for (int i = 0; i < 4; ++i) {
      const QString real = FRoot + QStringLiteral("/Versioni/v%1").arg(i);
      const QString link = FRoot + QStringLiteral("/Versioni/current%1").arg(i);
      if (i % 2)
        WriteTestFile(real + "/x.lst", QByteArray::number(i));
      QVERIFY(QFile::link(QStringLiteral("v%1").arg(i), link));
      if (!(i % 2))
        WriteTestFile(real + "/x.lst", QByteArray::number(i));
    }
    QVERIFY(CopyFolder("C:\\Versioni", "C:\\Copia"));
    QStringList expected;
    for (int i = 0; i < 4; ++i)
      expected << QStringLiteral("current%1/x.lst=%1").arg(i) << QStringLiteral("v%1/x.lst=%1").arg(i);
    expected.sort();
    QCOMPARE(Tree(FRoot + "/Copia"), expected);
  }

  // Folders reached by many roads are copied under every road, as cp -rL
  // does: with two links from each level to the next, level k is copied
  // 2^k times.
  void DiamondOfLinks() {
    const int levels = 5;
    for (int level = 0; level <= levels; ++level)
      WriteTestFile(FRoot + QStringLiteral("/Rombo/%1/f%1.txt").arg(level), "x");
    for (int level = 0; level < levels; ++level)
      for (const char *side : {"/left", "/right"})
        QVERIFY(QFile::link(FRoot + QStringLiteral("/Rombo/%1").arg(level + 1),
                            FRoot + QStringLiteral("/Rombo/%1").arg(level) + side));
    QVERIFY(CopyFolder("C:\\Rombo\\0", "C:\\Copia"));
    QCOMPARE(Tree(FRoot + "/Copia").size(), (1 << (levels + 1)) - 1);
  }

  // The copy keeps the mode without setuid, setgid and sticky, and the
  // last-write time to the nanosecond.
  void ModeAndTime() {
    WriteTestFile(FRoot + "/Liste/tool", "run me");
    WriteTestFile(FRoot + "/Liste/sticky", "s");
    QCOMPARE(::chmod(QFile::encodeName(FRoot + "/Liste/tool").constData(), 06755), 0);
    QCOMPARE(::chmod(QFile::encodeName(FRoot + "/Liste/sticky").constData(), 01640), 0);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(FRoot + "/Liste/a.lst").constData(), times, 0), 0);
    QVERIFY(CopyFolder("C:\\Liste", "C:\\Copia"));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(FRoot + "/Copia/tool").constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, 0755u);
    QCOMPARE(::stat(QFile::encodeName(FRoot + "/Copia/sticky").constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, 0640u);
    QCOMPARE(::stat(QFile::encodeName(FRoot + "/Copia/a.lst").constData(), &st), 0);
    QCOMPARE(st.st_mtim.tv_sec, times[1].tv_sec);
    QCOMPARE(st.st_mtim.tv_nsec, times[1].tv_nsec);
  }

private:
  std::unique_ptr<ZvTestMachine> FMachine;
  QString FRoot;
};
ZV_TEST(TestFileCopyFolder)
#include "tst_FileCopyFolder.moc"
