/*
 * Tests the helpers that split and rebuild Windows-style path text, and the mapping of Windows
 * paths onto host folders of a test machine. Tests that use drive paths each build a
 * ZvTestMachine, create folders under the host root it gives for a drive, and then check lookup,
 * creation and reverse mapping through the helpers. Lookups ignore letter case but keep the Kelvin
 * sign and names that are not UTF-8 as separate names. The last test sets relative XDG variables
 * through Environment and expects home-based folders instead.
 */
#include "platform/disk/ZvFileIO.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvHostDiscovery.h"
#include "platform/machine/ZvPath.h"
#include "tests/common/ZvTestFiles.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <sys/stat.h>

namespace {
// Sets environment variables for the life of the object.
class Environment {
public:
  // Each old value is saved before it is overwritten; qgetenv gives a null array for an unset
  // variable, which the destructor uses to tell "unset" from "set but empty".
  explicit Environment(const std::map<const char *, QByteArray> &AValues) {
    for (const auto &[name, value] : AValues) {
      FOld.emplace(name, qgetenv(name));
      qputenv(name, value);
    }
  }
  // A null saved value unsets the variable again, while an empty but non-null one is put back as
  // an empty value.
  ~Environment() {
    for (const auto &[name, value] : FOld)
      value.isNull() ? qunsetenv(name) : qputenv(name, value);
  }

private:
  // Value each touched variable had before construction, null where it was unset.
  std::map<const char *, QByteArray> FOld;
};
} // namespace

class TestPaths : public QObject {
  Q_OBJECT
private slots:
  // Expected folders keep their trailing separator and extensions keep their dot and case; "asExe"
  // replaces only the extension, or appends ".exe" when there is none.
  void PathText_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("asExe");
    QTest::newRow("plain") << "C:\\Zarvex\\Setup.msi" << "Setup.msi" << "C:\\Zarvex\\" << ".msi"
                           << "C:\\Zarvex\\Setup.exe";
    QTest::newRow("no extension") << "C:\\a\\Setup" << "Setup" << "C:\\a\\" << "" << "C:\\a\\Setup.exe";
    // A dot before the last separator is not an extension, so ext is empty and ".exe" is appended
    // to the whole name.
    QTest::newRow("dot in folder only") << "C:\\a.b\\Setup" << "Setup" << "C:\\a.b\\" << ""
                                        << "C:\\a.b\\Setup.exe";
    QTest::newRow("last dot counts") << "x.tar.ZIP" << "x.tar.ZIP" << "" << ".ZIP" << "x.tar.exe";
    // The drive colon ends the folder part just as a separator does, so "D:" is the folder.
    QTest::newRow("drive only") << "D:name.txt" << "name.txt" << "D:" << ".txt" << "D:name.exe";
    QTest::newRow("forward slash") << "dir/sub/f.bin" << "f.bin" << "dir/sub/" << ".bin" << "dir/sub/f.exe";
  }
  void PathText() {
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QFETCH(QString, ext);
    QFETCH(QString, asExe);
    QCOMPARE(ExtractFileName(path), name);
    QCOMPARE(ExtractFilePath(path), folder);
    QCOMPARE(ExtractFileExt(path), ext);
    QCOMPARE(ChangeFileExt(path, QStringLiteral(".exe")), asExe);
  }

  void Separators() {
    // An empty path becomes a lone backslash, and a path that already ends in one is left
    // unchanged.
    QCOMPARE(IncludeTrailingPathDelimiter(QString()), QStringLiteral("\\"));
    QCOMPARE(IncludeTrailingPathDelimiter(QStringLiteral("C:\\a")), QStringLiteral("C:\\a\\"));
    QCOMPARE(IncludeTrailingPathDelimiter(QStringLiteral("C:\\a\\")), QStringLiteral("C:\\a\\"));
    QCOMPARE(ExcludeTrailingPathDelimiter(QStringLiteral("C:\\a\\")), QStringLiteral("C:\\a"));
    QCOMPARE(ExtractFileDrive(QStringLiteral("d:\\x")), QStringLiteral("d:"));
    // Without a drive letter the result is empty rather than the leading separator.
    QCOMPARE(ExtractFileDrive(QStringLiteral("\\x")), QString());
    QVERIFY(SameText(QStringLiteral("Pack.ZIP"), QStringLiteral("pack.zip")));
    QVERIFY(!SameText(QStringLiteral("a"), QStringLiteral("ab")));
  }

  // Names that do not exist in their exact case are found as Windows would.
  void HostPathIgnoresCase() {
    ZvTestMachine machine;
    const QString root = machine.DriveRoot('C');
    // Folders are made in their real case, so the lookups below must find them through differently
    // cased text; the last part, New.zip, does not exist and keeps its given case.
    QVERIFY(QDir(root).mkpath(QStringLiteral("Zarvex/Download")));
    QCOMPARE(HostPath(QStringLiteral("c:\\ZARVEX\\download\\New.zip")),
             root + QStringLiteral("/Zarvex/Download/New.zip"));
    QCOMPARE(HostPath(QStringLiteral("C:/Zarvex/./x/../Download")), root + QStringLiteral("/Zarvex/Download"));
    // ".." at the drive root stays at the root, and a path starting with a bare backslash is taken
    // as drive C.
    QCOMPARE(HostPath(QStringLiteral("C:\\..\\..\\Zarvex")), root + QStringLiteral("/Zarvex"));
    QCOMPARE(HostPath(QStringLiteral("\\Zarvex")), root + QStringLiteral("/Zarvex"));
    // An unmapped drive, a UNC path and empty text all give an empty host path.
    QVERIFY(HostPath(QStringLiteral("Q:\\x")).isEmpty());
    QVERIFY(HostPath(QStringLiteral("\\\\server\\share\\x")).isEmpty());
    QVERIFY(HostPath(QString()).isEmpty());
    QVERIFY(DirectoryExists(QStringLiteral("C:\\zarvex\\DOWNLOAD\\")));
    // The same folder is not reported as a file, even without the trailing separator.
    QVERIFY(!FileExists(QStringLiteral("C:\\zarvex\\DOWNLOAD")));
  }

  // The Kelvin sign is not K, as the platform compares names: a path does
  // not reach the folder "kelvin" through it, and a new file of that name
  // beside "k.txt" keeps its own name, while "K.TXT" reuses "k.txt".
  void NamesKeepTheSigns() {
    ZvTestMachine machine;
    const QString root = machine.DriveRoot('C');
    QVERIFY(QDir(root).mkpath(QStringLiteral("kelvin")));
    // The Kelvin sign U+212A is not folded to "k", so this path keeps its own spelling, while
    // plain "KELVIN" reaches the existing folder.
    QCOMPARE(HostPath(QStringLiteral("C:\\\u212Aelvin\\x")), root + QStringLiteral("/\u212Aelvin/x"));
    QCOMPARE(HostPath(QStringLiteral("C:\\KELVIN\\x")), root + QStringLiteral("/kelvin/x"));
    QVERIFY(WriteTestFile(root + QStringLiteral("/kelvin/k.txt"), "k"));
    TZvDestFolder dest(QStringLiteral("C:\\kelvin"));
    const QString folder = dest.ForceFolder({});
    QCOMPARE(dest.FileName(folder, QStringLiteral("\u212A.txt")), QStringLiteral("\u212A.txt"));
    QCOMPARE(dest.FileName(folder, QStringLiteral("K.TXT")), QStringLiteral("k.txt"));
    // The lower-case escape names the same character; this call returns the spelling the first
    // call gave, although no file was written between the two calls.
    QCOMPARE(dest.FileName(folder, QStringLiteral("\u212a.TXT")), QStringLiteral("\u212A.txt"));
  }

  // A name on disk that is not UTF-8 is no folder of the name its decoding
  // shows ("k" and U+FFFD): that folder is made beside it.
  void UndecodableNameIsNoMatch() {
    ZvTestMachine machine;
    const QString root = machine.DriveRoot('C');
    QVERIFY(QDir().mkpath(root + QStringLiteral("/dest")));
    // Plain mkdir writes the raw byte 0xff into the name, which a QString path could not carry;
    // the local encoding of root is kept in front of it.
    QVERIFY(::mkdir((QFile::encodeName(root) + "/dest/k\xff").constData(), 0777) == 0);
    TZvDestFolder dest(QStringLiteral("C:\\dest"));
    // The undecodable folder decodes to the same text but is not reused, so a second folder is
    // created beside it.
    const QString folder = dest.ForceFolder({QStringLiteral("k\uFFFD")});
    QCOMPARE(folder, root + QStringLiteral("/dest/k\uFFFD"));
    QVERIFY(QFileInfo(folder).isDir());
  }

  void HostPathBackToWindows() {
    ZvTestMachine machine;
    const QString d = machine.AddDrive('D');
    QCOMPARE(WindowsPathFromHost(d + QStringLiteral("/a/b.txt")), QStringLiteral("D:\\a\\b.txt"));
    // The drive root alone maps back with its trailing backslash.
    QCOMPARE(WindowsPathFromHost(d), QStringLiteral("D:\\"));
  }

  void FoldersAndLinks() {
    ZvTestMachine machine;
    const QString root = machine.DriveRoot('C');
    QVERIFY(ForceDirectories(QStringLiteral("C:\\one\\two\\three")));
    QVERIFY(QDir(root + QStringLiteral("/one/two/three")).exists());
    // DirectoryExists must follow this link to reach "two" under "one".
    QVERIFY(QFile::link(root + QStringLiteral("/one"), root + QStringLiteral("/link")));
    QVERIFY(DirectoryExists(QStringLiteral("C:\\link\\two")));
    // A file in the way: the folder cannot be made.
    QFile blocker(root + QStringLiteral("/file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A regular file in the path stops creation, and the file is still found through different
    // case.
    QVERIFY(!ForceDirectories(QStringLiteral("C:\\file\\sub")));
    QVERIFY(FileExists(QStringLiteral("C:\\FILE")));
  }

  // Relative XDG folders are ignored: nothing is put below the current folder.
  void RelativeXdgFoldersIgnored() {
    QTemporaryDir config;
    QVERIFY(WriteTestFile(config.filePath("user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"Documenti\"\n"));
    // Environment is declared after config, so the variables are restored before the temporary
    // folder is removed.
    const Environment environment({{"XDG_CONFIG_HOME", config.path().toLocal8Bit()},
                                   {"XDG_DOCUMENTS_DIR", "Documenti"},
                                   {"XDG_DATA_HOME", "dati"},
                                   {"XDG_RUNTIME_DIR", "run"}});
    const QString data = QDir::homePath() + QStringLiteral("/.local/share/Zarvex/");
    QCOMPARE(HostDocumentsFolder(), QDir::homePath() + QStringLiteral("/Documents"));
    QCOMPARE(HostMessageTableFile(), data + QStringLiteral("window-messages"));
    QCOMPARE(DefaultRegistryFile(), data + QStringLiteral("registry.sqlite3"));
  }
};
ZV_TEST(TestPaths)
#include "tst_Paths.moc"
