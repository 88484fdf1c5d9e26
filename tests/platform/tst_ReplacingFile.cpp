#include "platform/machine/ZvError.h"
#include "platform/files/ZvReplacingFile.h"
#include "tests/common/ZvTestFiles.h"
#include "tests/common/ZvTestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
quint32 ModeOf(const QString &APath) {
  struct stat st;
  return ::stat(QFile::encodeName(APath).constData(), &st) == 0 ? quint32(st.st_mode & 07777) : 0;
}

// Names in a folder, hidden ones included.
QStringList Entries(const QString &AFolder) {
  return QDir(AFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}
} // namespace

class TestReplacingFile : public QObject {
  Q_OBJECT
private slots:
  void CommitPutsContentInPlace() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("a.bin"));
    {
      TZvReplacingFile file(target);
      file.Write("hello ", 6);
      TZvReplacingFileDevice device(file);
      QCOMPARE(device.write("world"), 5);
      QCOMPARE(file.Size(), 11);
      QVERIFY(!QFile::exists(target));
      file.Commit();
    }
    QCOMPARE(ReadTestFile(target), QByteArray("hello world"));
    QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("a.bin")});
  }

  void CancelKeepsOldContent() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("a.bin"));
    QVERIFY(WriteTestFile(target, "old"));
    {
      TZvReplacingFile file(target);
      file.Write("new content", 11);
    } // destroyed without Commit
    QCOMPARE(ReadTestFile(target), QByteArray("old"));
    QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("a.bin")});
  }

  // A new file follows the umask; a replaced one keeps its mode; an explicit
  // mode wins over both.
  void Permissions() {
    QTemporaryDir dir;
    const mode_t previous = ::umask(027);
    const QString fresh = dir.filePath(QStringLiteral("fresh"));
    {
      TZvReplacingFile file(fresh);
      file.Commit();
    }
    ::umask(previous);
    QCOMPARE(ModeOf(fresh), 0640u);

    const QString kept = dir.filePath(QStringLiteral("kept"));
    QFile(kept).open(QIODevice::WriteOnly);
    QVERIFY(::chmod(QFile::encodeName(kept).constData(), 0751) == 0);
    {
      TZvReplacingFile file(kept);
      file.Write("x", 1);
      file.Commit();
    }
    QCOMPARE(ModeOf(kept), 0751u);
    {
      TZvReplacingFile file(kept);
      file.SetPermissions(0600);
      file.Commit();
    }
    QCOMPARE(ModeOf(kept), 0600u);
  }

  // A process killed halfway through, or after a cancel was never reached,
  // leaves the old file alone and no partial copy beside it.
  void KilledWriterLeavesNoPartialFile() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("a.bin"));
    QVERIFY(WriteTestFile(target, "old"));
    const pid_t writer = ::fork();
    if (writer == 0) {
      TZvReplacingFile file(target);
      const QByteArray block(1 << 20, 'x');
      file.Write(block.constData(), block.size());
      ::raise(SIGKILL);
    }
    int status = 0;
    QCOMPARE(::waitpid(writer, &status, 0), writer);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(ReadTestFile(target), QByteArray("old"));
    QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("a.bin")});
  }

  void FailuresRaiseAndLeaveNothing() {
    QTemporaryDir dir;
    QVERIFY_THROWS_EXCEPTION(EZvOSError, TZvReplacingFile(dir.filePath(QStringLiteral("missing/a.bin"))));
    // Renaming over a folder fails; the temporary file goes with the error.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    TZvReplacingFile file(dir.filePath(QStringLiteral("folder")));
    file.Write("x", 1);
    QVERIFY_THROWS_EXCEPTION(EZvOSError, file.Commit());
    QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("folder")});
  }
};

ZV_TEST(TestReplacingFile)
#include "tst_ReplacingFile.moc"
