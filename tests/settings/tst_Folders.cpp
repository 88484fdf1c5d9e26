/*
 * Checks the folder helpers against a simulated machine. Each call returns a Windows-style path
 * ending in a backslash, and makes the folder it names under the host folder that stands for the
 * drive. The cases cover a repeated call that must leave the folder alone, the suite and common
 * folders, a Windows folder on another drive or none at all, a path blocked by a plain file, and a
 * suite folder that is a symbolic link.
 */
#include "settings/_ZvFolders.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

class TestFolders : public QObject {
  Q_OBJECT
private slots:
  void DownloadFolderIsMadeOnce() {
    ZvTestMachine machine;
    const QString root = machine.DriveRoot('C');
    QCOMPARE(GetDownloadFolder(), QStringLiteral("C:\\Zarvex\\Download\\"));
    QVERIFY(QFileInfo(root + QStringLiteral("/Zarvex/Download")).isDir());
    // The birth time, together with the marker file, shows that the second call neither empties
    // the folder nor deletes and remakes it.
    const QDateTime made = QFileInfo(root + QStringLiteral("/Zarvex/Download")).birthTime();
    // A marker proves the second call leaves the folder as it is.
    QFile marker(root + QStringLiteral("/Zarvex/Download/keep"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    QCOMPARE(GetDownloadFolder(), QStringLiteral("C:\\Zarvex\\Download\\"));
    QVERIFY(marker.exists());
    QCOMPARE(QFileInfo(root + QStringLiteral("/Zarvex/Download")).birthTime(), made);
  }

  void SuiteFolders() {
    ZvTestMachine machine;
    const QString root = machine.DriveRoot('C');
    QCOMPARE(GetSuiteFolder(QString()), QStringLiteral("C:\\Zarvex\\"));
    QVERIFY(QFileInfo(root + QStringLiteral("/Zarvex")).isDir());
    QCOMPARE(GetCommonFolder(), QStringLiteral("C:\\Zarvex\\Common\\"));
    QVERIFY(QFileInfo(root + QStringLiteral("/Zarvex/Common")).isDir());
  }

  void WindowsOnAnotherDrive() {
    ZvTestMachine machine;
    const QString d = machine.AddDrive('D');
    machine.Settings().WindowsFolder = QStringLiteral("D:\\Windows");
    machine.Apply();
    QCOMPARE(GetListeFolder(), QStringLiteral("D:\\Zarvex\\Common\\Liste\\"));
    QVERIFY(QFileInfo(d + QStringLiteral("/Zarvex/Common/Liste")).isDir());
    // Only D: gets the tree: the drive of the Windows folder, not C:, decides where it goes.
    QVERIFY(!QFileInfo::exists(machine.DriveRoot('C') + QStringLiteral("/Zarvex")));
  }

  // Without a Windows folder the tree goes to the root of the current drive.
  void NoWindowsFolder() {
    ZvTestMachine machine;
    const QString e = machine.AddDrive('E');
    machine.Settings().WindowsFolder.clear();
    machine.Settings().CurrentFolder = QStringLiteral("E:\\work");
    machine.Apply();
    // The returned path has no drive letter; the check below finds the folder on E:, the drive of
    // the current folder.
    QCOMPARE(GetDownloadFolder(), QStringLiteral("\\Zarvex\\Download\\"));
    QVERIFY(QFileInfo(e + QStringLiteral("/Zarvex/Download")).isDir());
  }

  void UncreatableFolderIsStillNamed() {
    ZvTestMachine machine;
    // A plain file named Zarvex keeps the folders from being made, yet the helpers still return
    // the paths.
    QFile blocker(machine.DriveRoot('C') + QStringLiteral("/Zarvex"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QCOMPARE(GetDownloadFolder(), QStringLiteral("C:\\Zarvex\\Download\\"));
    QCOMPARE(GetListeFolder(), QStringLiteral("C:\\Zarvex\\Common\\Liste\\"));
  }

  // A link to a folder counts as the folder.
  void LinkedSuiteFolder() {
    ZvTestMachine machine;
    const QString root = machine.DriveRoot('C');
    QVERIFY(QDir(root).mkpath(QStringLiteral("elsewhere/Download")));
    // QFile::link makes a symbolic link here; the check below shows the call leaves it a link
    // rather than replacing it with a real folder.
    QVERIFY(QFile::link(root + QStringLiteral("/elsewhere"), root + QStringLiteral("/Zarvex")));
    QCOMPARE(GetDownloadFolder(), QStringLiteral("C:\\Zarvex\\Download\\"));
    QVERIFY(QFileInfo(root + QStringLiteral("/Zarvex")).isSymLink());
  }
};
ZV_TEST(TestFolders)
#include "tst_Folders.moc"
