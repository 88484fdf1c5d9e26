/*
 * Checks the emulated drive and window-message calls on a ZvTestMachine: the list of logical
 * drives and the kind of each root, the personal folder, and RegisterWindowMessageW identifiers
 * that stay the same for any letter case and are shared with a forked child process.
 */
#include "platform/machine/ZvDrives.h"
#include "platform/machine/ZvWindowMessages.h"

#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"

#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

class TestDrives : public QObject {
  Q_OBJECT
private slots:
  void LogicalDrivesAndTheirKinds() {
    ZvTestMachine machine;
    machine.AddDrive('F', TZvDriveType::Removable);
    machine.AddDrive('N', TZvDriveType::Remote);
    machine.AddDrive('E', TZvDriveType::CDRom);
    QString list;
    // Each root is followed by a NUL and the list is sorted by letter, whatever order AddDrive
    // used; five roots of four characters each give 20 characters.
    const QString expected = QStringLiteral("C:\\|E:\\|F:\\|N:\\|Z:\\|").replace('|', QChar(0));
    QCOMPARE(GetLogicalDriveStringsW(255, list), quint32(expected.size()));
    QCOMPARE(list, expected + QChar(0));
    // Too small a buffer: nothing given, the length needed returned.
    QString small = QStringLiteral("untouched");
    // With a final NUL the list needs 21 characters, one more than 20, so the call writes nothing
    // and returns 21.
    QCOMPARE(GetLogicalDriveStringsW(20, small), quint32(expected.size() + 1));
    QCOMPARE(small, QStringLiteral("untouched"));
    // The root may be lowercase, lack its backslash or be just the letter; an unknown letter or an
    // empty root gives DRIVE_NO_ROOT_DIR.
    const QList<std::pair<QString, quint32>> types{{"C:\\", DRIVE_FIXED},   {"f:\\", DRIVE_REMOVABLE},
                                                   {"N:", DRIVE_REMOTE},    {"E", DRIVE_CDROM},
                                                   {"Q:\\", DRIVE_NO_ROOT_DIR}, {"", DRIVE_NO_ROOT_DIR}};
    for (const auto &[root, type] : types)
      QCOMPARE(GetDriveTypeW(root), type);
    QCOMPARE(GetPersonalFolder(), QStringLiteral("C:\\Documents"));
  }

  // One identifier per name, whatever its letter case, in every process.
  void RegisteredMessages() {
    ZvTestMachine machine;
    const quint32 first = RegisterWindowMessageW("ZVAPPLYSHOWED");
    // Registered identifiers fall between 0xC000 and 0xFFFF.
    QVERIFY(first >= 0xC000 && first <= 0xFFFF);
    QCOMPARE(RegisterWindowMessageW("zvApplyShowed"), first);
    const quint32 other = RegisterWindowMessageW("ANOTHER");
    QVERIFY(other >= 0xC000 && other <= 0xFFFF && other != first);
    // An empty name and a name holding a line break are refused with 0.
    QCOMPARE(RegisterWindowMessageW(""), 0u);
    QCOMPARE(RegisterWindowMessageW("two\nlines"), 0u);
    // A name first registered by another process gets its identifier here.
    int pipeEnds[2];
    QCOMPARE(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      const quint32 id = RegisterWindowMessageW("FROM-THE-CHILD");
      // _exit ends the child without running exit handlers or static destructors, so the test
      // framework's state copied into the child is not torn down a second time; the exit code
      // reports whether the whole identifier was written.
      _exit(::write(pipeEnds[1], &id, sizeof id) == sizeof id ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    quint32 childId = 0;
    QCOMPARE(::read(pipeEnds[0], &childId, sizeof childId), ssize_t(sizeof childId));
    ::close(pipeEnds[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(childId >= 0xC000 && childId != first && childId != other);
    // The parent asks for the same name in lowercase and gets the identifier the child registered.
    QCOMPARE(RegisterWindowMessageW("from-the-child"), childId);
  }
};
ZV_TEST(TestDrives)
#include "tst_Drives.moc"
