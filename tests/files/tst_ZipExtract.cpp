// ExtractZipFile, GetZipFileList and GetZipFirstFileName: invalid files give
// false or "", valid ones are listed and extracted with overwrite, folders,
// attributes and progress levels.
#include "files/ZvProgressbarForm.h"
#include "files/_ZvFileUtils.h"
#include "platform/ZvError.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"
#include "tst_ZipTools.h"

#include <QTest>
#include <memory>
#include <sys/stat.h>

class TZipExtractTest : public QObject {
  Q_OBJECT
  std::unique_ptr<ZvTestMachine> FMachine;
  QString FRoot;

  QString Host(const QString &ARel) const { return FRoot + QLatin1Char('/') + ARel; }
  // Writes C:\a.zip with Python; ASpec lines are "name|content" or "name/".
  void MakeArchive(const QStringList &ASpec) {
    const TToolRun made = Python(QStringLiteral("import sys,zipfile\n"
                                                "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                                "    for s in sys.argv[2:]:\n"
                                                "        n, _, c = s.partition('|')\n"
                                                "        z.writestr(n, c)\n"),
                                 QStringList{Host(QStringLiteral("a.zip"))} + ASpec);
    QVERIFY2(made.Exit == 0, made.Err.constData());
  }

private slots:
  void init() {
    FMachine = std::make_unique<ZvTestMachine>();
    FRoot = FMachine->DriveRoot('C');
  }
  void cleanup() { FMachine.reset(); }

  void invalidFileGivesFalseAndEmptyList_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("plain text named .zip") << "text";
    QTest::newRow("missing file") << "missing";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("end record cut off") << "cut";
  }
  void invalidFileGivesFalseAndEmptyList() {
    QFETCH(QString, kind);
    if (kind == QLatin1String("text"))
      WriteHostFile(Host(QStringLiteral("a.zip")), "just some text, PK but no end record\n");
    else if (kind == QLatin1String("folder"))
      QDir().mkpath(Host(QStringLiteral("a.zip")));
    else if (kind == QLatin1String("cut")) {
      MakeArchive({QStringLiteral("x.txt|x")});
      QFile::resize(Host(QStringLiteral("a.zip")), QFileInfo(Host(QStringLiteral("a.zip"))).size() - 10);
    }
    QVERIFY(!ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out\\deep"), false));
    QVERIFY(QFileInfo(Host(QStringLiteral("out/deep"))).isDir());
    QCOMPARE(HostTree(Host(QStringLiteral("out/deep"))).size(), 0);
    QStringList names{QStringLiteral("left over")};
    QVERIFY(!GetZipFileList(QStringLiteral("C:\\a.zip"), names));
    QCOMPARE(names, QStringList());
    QCOMPARE(GetZipFirstFileName(QStringLiteral("C:\\a.zip")), QString());
  }

  void zeroEntriesExtractsNothing() {
    MakeArchive({});
    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out"), false));
    QCOMPARE(HostTree(Host(QStringLiteral("out"))).size(), 0);
    QStringList names{QStringLiteral("left over")};
    QVERIFY(GetZipFileList(QStringLiteral("C:\\a.zip"), names));
    QCOMPARE(names, QStringList());
    QCOMPARE(GetZipFirstFileName(QStringLiteral("C:\\a.zip")), QString());
  }

  void firstNameIsFirstCentralEntryEvenAFolder() {
    MakeArchive({QStringLiteral("setup/"), QStringLiteral("setup/Setup.exe|MZ")});
    QCOMPARE(GetZipFirstFileName(QStringLiteral("C:\\a.zip")), QStringLiteral("setup/"));
  }

  // Same-named files are replaced, also when their letter case differs;
  // other files stay. Folders of the stored path are created.
  void reExtractionOverwrites() {
    MakeArchive({QStringLiteral("Docs/ReadMe.txt|new text"), QStringLiteral("top.txt|top")});
    WriteHostFile(Host(QStringLiteral("out/docs/README.TXT")), "old text, longer than the new one");
    WriteHostFile(Host(QStringLiteral("out/mine.txt")), "keep me");
    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out"), false));
    WriteHostFile(Host(QStringLiteral("out/top.txt")), "changed by the user");
    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out\\"), false));
    const QMap<QString, QByteArray> expected{{"docs/", {}},
                                             {"docs/README.TXT", "new text"},
                                             {"mine.txt", "keep me"},
                                             {"top.txt", "top"}};
    QCOMPARE(HostTree(Host(QStringLiteral("out"))), expected);
  }

  void emptyDestDirIsRootOfCurrentDrive() {
    MakeArchive({QStringLiteral("rooted.txt|r")});
    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QString(), false));
    QCOMPARE(ReadHostFile(Host(QStringLiteral("rooted.txt"))), QByteArray("r"));
  }

  // MS-DOS hosts give the read-only attribute, Unix hosts their mode; a
  // symbolic link becomes a plain file holding its target.
  void attributesFollowTheHostThatMadeTheEntry_data() {
    QTest::addColumn<int>("system");
    QTest::addColumn<uint>("attributes");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<uint>("unixMode"); // 0: not checked
    QTest::newRow("MS-DOS read-only") << 0 << 0x21u << false << 0u;
    QTest::newRow("MS-DOS archive") << 0 << 0x20u << true << 0u;
    QTest::newRow("Unix 0750") << 3 << (0100750u << 16) << true << 0750u;
    QTest::newRow("Unix 0444") << 3 << (0100444u << 16) << false << 0444u;
    QTest::newRow("Unix symbolic link") << 3 << (0120777u << 16) << true << 0u;
  }
  void attributesFollowTheHostThatMadeTheEntry() {
    QFETCH(int, system);
    QFETCH(uint, attributes);
    QFETCH(bool, writable);
    QFETCH(uint, unixMode);
    const TToolRun made = Python(QStringLiteral("import sys,zipfile\n"
                                                "i = zipfile.ZipInfo('f', (2021, 6, 7, 8, 9, 10))\n"
                                                "i.create_system = int(sys.argv[2])\n"
                                                "i.external_attr = int(sys.argv[3])\n"
                                                "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                                "    z.writestr(i, '../../outside')\n"),
                                 {Host(QStringLiteral("a.zip")), QString::number(system), QString::number(attributes)});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out"), false));
    const QFileInfo file(Host(QStringLiteral("out/f")));
    QVERIFY(file.isFile() && !file.isSymLink());
    QCOMPARE(ReadHostFile(file.filePath()), QByteArray("../../outside"));
    QCOMPARE(bool(file.permissions() & QFile::WriteOwner), writable);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(file.filePath()).constData(), &st), 0);
    if (unixMode != 0)
      QCOMPARE(uint(st.st_mode & 07777), unixMode);
    QCOMPARE(file.lastModified(), QDateTime(QDate(2021, 6, 7), QTime(8, 9, 10)));
  }

  // Every progress level started is ended, also when extracting raises.
  void progressLevelsAreEnded() {
    MakeArchive({QStringLiteral("x.txt|x")});
    WriteHostFile(Host(QStringLiteral("src.txt")), "s");
    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out"), true));
    QVERIFY(ProgressBarForm == nullptr);
    TZvZipManager manager;
    QVERIFY(manager.SaveFiles({QStringLiteral("C:\\src.txt")}, QString(), QStringLiteral("C:\\b.zip"), true));
    QVERIFY(ProgressBarForm == nullptr);

    QVERIFY_THROWS_EXCEPTION(EZvError, manager.SaveFiles({QStringLiteral("C:\\missing.txt")}, QString(),
                                                         QStringLiteral("C:\\b.zip"), true));
    QVERIFY(ProgressBarForm == nullptr);
    QByteArray data = ReadHostFile(Host(QStringLiteral("a.zip")));
    data[30 + 5] = char(data[30 + 5] ^ 0x55); // damage the compressed data
    WriteHostFile(Host(QStringLiteral("a.zip")), data);
    QVERIFY_THROWS_EXCEPTION(EZvError, ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out"), true));
    QVERIFY(ProgressBarForm == nullptr);
  }
};

ZV_TEST(TZipExtractTest)
#include "tst_ZipExtract.moc"
