/*
 * Checks how the settings unit derives the settings folder, portable mode and shared-list folder
 * from the program's own path, and how its global stores and paths start and stop. Each test runs
 * on a fresh ZvTestMachine whose drive C is a host folder, FRoot. This lets the expected
 * Windows-style paths be checked both as strings and as host files. Changes to ModuleFileName or
 * to drives are applied to the machine before InitConfigPaths fills PercorsoImpostazioni,
 * NomeCartellaProgramma, ConfIni and CommonIni.
 */
#include "settings/_ZvFolders.h"
#include "settings/_ZvxIniFile.h"

#include "tests/common/ZvTestFiles.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <memory>

class TestConfigPaths : public QObject {
  Q_OBJECT
private slots:
  void init() {
    FMachine = std::make_unique<ZvTestMachine>();
    FRoot = FMachine->DriveRoot('C');
  }
  void cleanup() {
    // The global stores and paths are cleared before the machine goes, so no test starts with
    // another test's ConfIni, CommonIni or paths.
    FinalizeZvFolders();
    FMachine.reset();
  }

  void LastFolderName_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("program folder") << "C:\\Programmi\\Zarvex\\Orvalto\\Orvalto.exe" << "Orvalto";
    QTest::newRow("drive root") << "E:\\Orvalto.exe" << "E:";
    // The doubled backslash leaves an empty piece, which is skipped, so the folder before x.exe,
    // b, is still found.
    QTest::newRow("empty pieces skipped") << "C:\\a\\b\\\\x.exe" << "b";
    QTest::newRow("network share") << "\\\\server\\share\\x.exe" << "share";
    QTest::newRow("no folder") << "x.exe" << "";
  }
  void LastFolderName() {
    QFETCH(QString, fileName);
    QFETCH(QString, expected);
    QCOMPARE(GetLastFolderName(fileName), expected);
  }

  void RemovableDrive_data() {
    QTest::addColumn<QString>("drive");
    QTest::addColumn<bool>("removable");
    QTest::newRow("removable") << "F:\\Strumenti\\x.exe" << true;
    // Only the drive letter counts, in either case: a bare f and a full path both name drive F.
    QTest::newRow("lower case letter") << "f" << true;
    QTest::newRow("fixed") << "D:" << false;
    QTest::newRow("network") << "N:" << false;
    QTest::newRow("optical") << "E:" << false;
    // A drive the machine does not have is not removable, and neither is an empty name.
    QTest::newRow("no such drive") << "Q:" << false;
    QTest::newRow("empty") << "" << false;
  }
  void RemovableDrive() {
    QFETCH(QString, drive);
    QFETCH(bool, removable);
    FMachine->AddDrive('D');
    FMachine->AddDrive('E', TZvDriveType::CDRom);
    FMachine->AddDrive('F', TZvDriveType::Removable);
    FMachine->AddDrive('N', TZvDriveType::Remote);
    QCOMPARE(IsRemovableDrive(drive), removable);
  }

  void SettingsFolder() {
    FMachine->Settings().ModuleFileName = "C:\\Programmi\\Orvalto\\Orvalto.exe";
    FMachine->Apply();
    InitConfigPaths();
    // The folder is the last folder name of the module's path, Orvalto, placed under
    // C:\Documents\Zarvex\impostazioni.
    QCOMPARE(PercorsoImpostazioni, QStringLiteral("C:\\Documents\\Zarvex\\impostazioni\\Orvalto"));
    QCOMPARE(NomeCartellaProgramma, QStringLiteral("Orvalto"));
    QVERIFY(QFileInfo(FRoot + "/Documents/Zarvex/impostazioni/Orvalto").isDir());
    QCOMPARE(ConfIni->NomeFileIni(), QStringLiteral("C:\\Documents\\Zarvex\\impostazioni\\Orvalto\\zvxconf.ini"));
    QCOMPARE(CommonIni->NomeFileIni(), QStringLiteral("C:\\Zarvex\\Common\\zvxcommon.ini"));
    // The file itself is made only when a value is stored.
    QVERIFY(!QFileInfo::exists(FRoot + "/Documents/Zarvex/impostazioni/Orvalto/zvxconf.ini"));
    ConfIni->ScriviValore("Finestra", "Left", "10");
    QVERIFY(QFileInfo(FRoot + "/Documents/Zarvex/impostazioni/Orvalto/zvxconf.ini").isFile());
    // Called again, it reopens both stores on the same files.
    InitConfigPaths();
    QCOMPARE(ConfIni->LeggiValore("Finestra", "Left", ""), QStringLiteral("10"));
  }

  // On a removable drive the settings travel with the program.
  void PortableMode() {
    const QString stick = FMachine->AddDrive('F', TZvDriveType::Removable);
    FMachine->Settings().ModuleFileName = "F:\\Strumenti\\Orvalto.exe";
    FMachine->Apply();
    InitConfigPaths();
    // On a removable drive the settings path is the program's own folder, with a trailing
    // backslash. The folder under Documents, named after it, is still made.
    QCOMPARE(PercorsoImpostazioni, QStringLiteral("F:\\Strumenti\\"));
    QCOMPARE(ConfIni->NomeFileIni(), QStringLiteral("F:\\Strumenti\\zvxconf.ini"));
    QVERIFY(QFileInfo(FRoot + "/Documents/Zarvex/impostazioni/Strumenti").isDir());
    // The test makes the folder on the stick so that the store has somewhere to write.
    QVERIFY(QDir().mkpath(stick + "/Strumenti"));
    ConfIni->ScriviValore("S", "K", "on the stick");
    QVERIFY(QFileInfo(stick + "/Strumenti/zvxconf.ini").isFile());
  }

  // In a drive root the folder name is the drive designator: the settings
  // folder cannot be made and reads give their defaults.
  void ProgramInDriveRoot() {
    const QString d = FMachine->AddDrive('D');
    WriteTestFile(d + "/Orvalto.exe", "");
    FMachine->Settings().ModuleFileName = "D:\\Orvalto.exe";
    FMachine->Apply();
    InitConfigPaths();
    QCOMPARE(NomeCartellaProgramma, QStringLiteral("D:"));
    QCOMPARE(PercorsoImpostazioni, QStringLiteral("C:\\Documents\\Zarvex\\impostazioni\\D:"));
    // No folder named D: is made under impostazioni, so the list of its entries stays empty.
    QCOMPARE(QDir(FRoot + "/Documents/Zarvex/impostazioni").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
    QCOMPARE(ConfIni->LeggiValore("S", "K", "default"), QStringLiteral("default"));
  }

  void PercorsoCommon_data() {
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("made");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing configured") << "" << "" << "C:\\Zarvex\\Common\\Liste\\";
    // made names a folder to create, as a drive letter followed by a host path: D/Server/Liste is
    // D:\Server\Liste. A configured folder counts only when its Liste subfolder exists; otherwise
    // the default under C:\Zarvex\Common is used.
    QTest::newRow("shared folder with Liste") << "D:\\Server" << "D/Server/Liste" << "D:\\Server\\Liste\\";
    QTest::newRow("shared folder without Liste") << "D:\\Server" << "D/Server" << "C:\\Zarvex\\Common\\Liste\\";
    QTest::newRow("nothing configured: no Liste at the drive root") << "" << "C/Liste" << "C:\\Zarvex\\Common\\Liste\\";
  }
  void PercorsoCommon() {
    QFETCH(QString, configured);
    QFETCH(QString, made);
    QFETCH(QString, expected);
    FMachine->AddDrive('D');
    if (!made.isEmpty())
      QVERIFY(QDir().mkpath(FMachine->DriveRoot(made[0]) + made.mid(1)));
    InitConfigPaths();
    // The shared folder is stored after InitConfigPaths, so GetPercorsoCommon reads it from
    // CommonIni when it is called.
    if (!configured.isEmpty())
      CommonIni->ScriviValore("SOFTWARE\\ZARVEX\\COMMON", "PercorsoCommon", configured);
    QCOMPARE(GetPercorsoCommon("Liste"), expected);
  }

  // Start-up and shut-down of the unit's paths and stores.
  void StartAndStop() {
    InitializeZvFolders();
    QCOMPARE(PercorsoArchivi, QStringLiteral("C:\\Zarvex\\Common\\Liste\\"));
    // After start-up the local lists share the archives' folder, which is made on drive C.
    QCOMPARE(PercorsoListeLocali, PercorsoArchivi);
    QVERIFY(QFileInfo(FRoot + "/Zarvex/Common/Liste").isDir());
    QVERIFY(ConfIni && CommonIni);
    FinalizeZvFolders();
    QVERIFY(!ConfIni && !CommonIni);
    QVERIFY(PercorsoImpostazioni.isEmpty() && NomeCartellaProgramma.isEmpty() && PercorsoArchivi.isEmpty() &&
            PercorsoListeLocali.isEmpty());
  }

private:
  std::unique_ptr<ZvTestMachine> FMachine;
  QString FRoot;
};
ZV_TEST(TestConfigPaths)
#include "tst_ConfigPaths.moc"
