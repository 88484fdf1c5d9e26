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

private:
  std::unique_ptr<ZvTestMachine> FMachine;
  QString FRoot;
};
ZV_TEST(TestFileCopyFolder)
#include "tst_FileCopyFolder.moc"
