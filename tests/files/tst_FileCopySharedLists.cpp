#include "files/ZvSharedFoldersStartup.h"

#include "settings/_ZvFolders.h"
#include "settings/_ZvxIniFile.h"
#include "tests/common/ZvTestFiles.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QScopeGuard>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

class TestSharedListsStartup : public QObject {
  Q_OBJECT
private slots:
  void init() {
    FMachine = std::make_unique<ZvTestMachine>();
    FRoot = FMachine->DriveRoot('C');
    FMachine->Settings().ModuleFileName = "C:\\Programmi\\Orvalto\\Orvalto.exe";
    FMachine->Apply();
  }
  void cleanup() {
    FinalizeZvSharedFolders();
    FMachine.reset();
  }

  // Nothing configured: the archives are the local lists; nothing moves,
  // and a "Liste" folder at the root of the current drive (the home folder)
  // is not taken for a shared one.
  void NothingConfigured() {
    WriteTestFile(FRoot + "/Zarvex/Common/Liste/clienti.lst", "local");
    WriteTestFile(FRoot + "/Liste/private.lst", "private");
    FMachine->Settings().CurrentFolder = "C:\\";
    FMachine->Apply();
    InitializeZvSharedFolders();
    QCOMPARE(PercorsoArchivi, QStringLiteral("C:\\Zarvex\\Common\\Liste\\"));
    QCOMPARE(PercorsoListeLocali, PercorsoArchivi);
    QCOMPARE(Entries(FRoot + "/Zarvex/Common/Liste"), QStringList{"clienti.lst"});
    QCOMPARE(ReadTestFile(FRoot + "/Zarvex/Common/Liste/clienti.lst"), QByteArray("local"));
    QVERIFY(QFileInfo(FRoot + "/Documents/Zarvex/impostazioni/Orvalto").isDir());
  }

  // Shared lists the local folder lacks are copied; local ones are never
  // replaced; sub-folders stay behind; a file that cannot be written is
  // skipped and the others still arrive.
  void SharedArchives() {
    const QString server = FMachine->AddDrive('S', TZvDriveType::Remote);
    for (const char *name : {"a.lst", "b.lst", "c.lst", "d.lst"})
      WriteTestFile(server + "/Archivi/" + name, QByteArray("shared ") + name);
    WriteTestFile(server + "/Archivi/sub/e.lst", "not copied");
    WriteTestFile(FRoot + "/Zarvex/Common/Liste/b.lst", "local b");
    QVERIFY(QDir().mkpath(FRoot + "/Zarvex/Common/Liste/c.lst")); // cannot become a file
    WriteTestFile(FRoot + "/Zarvex/Common/zvxcommon.ini", "[SOFTWARE\\ZARVEX\\COMMON]\r\nPercorsoArchivi=S:\\Archivi\r\n");
    InitializeZvSharedFolders();
    QCOMPARE(PercorsoArchivi, QStringLiteral("S:\\Archivi"));
    const QString liste = FRoot + "/Zarvex/Common/Liste";
    QCOMPARE(Entries(liste), (QStringList{"a.lst", "b.lst", "c.lst", "d.lst"}));
    QCOMPARE(ReadTestFile(liste + "/a.lst"), QByteArray("shared a.lst"));
    QCOMPARE(ReadTestFile(liste + "/b.lst"), QByteArray("local b"));
    QVERIFY(QFileInfo(liste + "/c.lst").isDir());
    QCOMPARE(ReadTestFile(liste + "/d.lst"), QByteArray("shared d.lst"));
  }

  // Only plain files are copied: a FIFO, a link to a device or to a FIFO,
  // a socket neither block start-up nor fill the disk; they count as not
  // copied and the plain files still arrive. So too on the first start,
  // when the whole folder is copied.
  void OddFilesInTheShare_data() {
    QTest::addColumn<bool>("firstStart");
    QTest::newRow("lists present") << false;
    QTest::newRow("first start") << true;
  }
  void OddFilesInTheShare() {
    QFETCH(bool, firstStart);
    const QString archivi = FRoot + "/Archivi";
    WriteTestFile(archivi + "/plain.lst", "plain");
    const QByteArray fifo = QFile::encodeName(archivi + "/fifo.lst");
    QCOMPARE(::mkfifo(fifo.constData(), 0644), 0);
    QVERIFY(QFile::link(archivi + "/fifo.lst", archivi + "/to-fifo.lst"));
    QVERIFY(QFile::link("/dev/zero", archivi + "/zero.lst"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto closeSocket = qScopeGuard([sock] { ::close(sock); });
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray sockPath = QFile::encodeName(archivi + "/socket.lst");
    QVERIFY(size_t(sockPath.size()) < sizeof address.sun_path);
    qstrcpy(address.sun_path, sockPath.constData());
    QCOMPARE(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    if (!firstStart)
      QVERIFY(QDir().mkpath(FRoot + "/Zarvex/Common/Liste"));
    WriteTestFile(FRoot + "/Zarvex/Common/zvxcommon.ini", "[SOFTWARE\\ZARVEX\\COMMON]\r\nPercorsoArchivi=C:\\Archivi\r\n");
    InitializeZvSharedFolders();
    QCOMPARE(Entries(FRoot + "/Zarvex/Common/Liste"), QStringList{"plain.lst"});
    QCOMPARE(ReadTestFile(FRoot + "/Zarvex/Common/Liste/plain.lst"), QByteArray("plain"));
  }

  void UnreachableArchives() {
    WriteTestFile(FRoot + "/Zarvex/Common/zvxcommon.ini", "[SOFTWARE\\ZARVEX\\COMMON]\r\nPercorsoArchivi=Q:\\Nowhere\r\n");
    InitializeZvSharedFolders();
    QCOMPARE(Entries(FRoot + "/Zarvex/Common/Liste"), QStringList());
    QVERIFY(ConfIni && CommonIni);
  }

  // An empty value names no archives folder: nothing of the current
  // folder (the home folder, the root of C:) reaches the lists.
  void EmptyArchivesValue() {
    WriteTestFile(FRoot + "/.netrc", "machine x password y");
    QVERIFY(QDir().mkpath(FRoot + "/Zarvex/Common/Liste"));
    WriteTestFile(FRoot + "/Zarvex/Common/zvxcommon.ini", "[SOFTWARE\\ZARVEX\\COMMON]\r\nPercorsoArchivi=\r\n");
    FMachine->Settings().CurrentFolder = "C:\\";
    FMachine->Apply();
    InitializeZvSharedFolders();
    QCOMPARE(PercorsoArchivi, QString());
    QCOMPARE(Entries(FRoot + "/Zarvex/Common/Liste"), QStringList());
  }

private:
  std::unique_ptr<ZvTestMachine> FMachine;
  QString FRoot;
};
ZV_TEST(TestSharedListsStartup)
#include "tst_FileCopySharedLists.moc"
