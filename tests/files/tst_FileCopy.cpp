/*
 * Tests the file-copy routines of the program on a fresh test machine for each test function,
 * whose drive C: is a temporary host folder. Each test writes host files under FRoot, calls
 * ListFiles, CopyFileContent, CopyFileWithProgress, CopyFiles or CopyFolder with C: paths, and
 * checks the host bytes, folder entries, modes, access lists and allocated blocks.
 * ProgressShowWatcher catches the moment the progress window shows, after the copy has taken the
 * source's size, to change the source or destination mid-copy. FileSizeLimit makes writes fail as
 * on a full disk. The language module lives for the whole class; the progress form is started and
 * stopped around each test function.
 */
#include "files/ZvProgressbarForm.h"
#include "files/_ZvFileUtils.h"
#include "platform/forms/AdvProgressBar.h"

#include "lang/ZvLangGlobalDataModule.h"
#include "platform/forms/ZvApplication.h"
#include "platform/machine/ZvError.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/disk/ZvFileCopy.h"
#include "platform/disk/ZvFileIO.h"
#include "platform/disk/ZvReplacingFile.h"
#include "settings/_ZvDisplayUtils.h"
#include "tests/common/ZvTestFiles.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>
#include <functional>
#include <memory>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
// Byte i is (7i + i/251) mod 256: i = 1 gives 7, i = 251 gives 222. The i/251 term breaks the
// 256-byte cycle of 7i, so a block copied to the wrong offset shows as a difference.
QByteArray Pattern(qint64 ASize) {
  QByteArray data(ASize, Qt::Uninitialized);
  for (qint64 i = 0; i < ASize; ++i)
    data[i] = char((i * 7 + i / 251) & 0xFF);
  return data;
}

QStringList Sorted(QStringList AList) {
  // Sorts by character code, so "B.TXT" comes before "a.txt"; expected lists are written in that
  // order.
  AList.sort();
  return AList;
}

// Runs AOnShow when the progress window shows (after the copy has taken the
// source's size and before its first block).
class ProgressShowWatcher : public QObject {
public:
  explicit ProgressShowWatcher(std::function<void(TFormZvProgressBar *)> AOnShow)
      : FOnShow(std::move(AOnShow)) {
    // Installed on the application, so the filter sees Show events of every object. It must
    // outlive the copy it watches and is removed on destruction.
    qApp->installEventFilter(this);
  }
  ~ProgressShowWatcher() override { qApp->removeEventFilter(this); }

protected:
  bool eventFilter(QObject *AObject, QEvent *AEvent) override {
    // The callback runs on each Show of a progress form, so more than once if the form is shown
    // again.
    if (AEvent->type() == QEvent::Show)
      if (auto *form = qobject_cast<TFormZvProgressBar *>(AObject))
        FOnShow(form);
    // False lets the event go on to the form unchanged.
    return false;
  }

private:
  std::function<void(TFormZvProgressBar *)> FOnShow;
};

// Files may not grow beyond ALimit bytes while the object lives: a write
// past it fails as on a full disk.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t ALimit) {
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the test
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit limit = FOld;
    // Only the soft limit changes; the hard limit stays.
    limit.rlim_cur = ALimit;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // Restores the previous limits and the default signal action.
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, SIG_DFL);
  }

private:
  rlimit FOld;
};
} // namespace

class TestFileCopy : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() {
    InitializeZvLangGlobalDataModule();
    SetFullWidthProgressStyle(false); // no fades: the tests do not wait for them
  }
  void cleanupTestCase() { FinalizeZvLangGlobalDataModule(); }
  void init() {
    // A new machine for each test, so files one test leaves do not reach the next; the progress
    // form is started after it.
    FMachine = std::make_unique<ZvTestMachine>();
    FRoot = FMachine->DriveRoot('C');
    InitializeZvProgressbarForm();
  }
  void cleanup() {
    // Stopped in the reverse order of init.
    FinalizeZvProgressbarForm();
    FMachine.reset();
  }

  void ListFilesByMask_data() {
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QStringList>("expected");
    const QStringList all{".hidden", "B.TXT", "README", "a.txt", "a.txt.bak", "x.tx"};
    // "*.*" also takes names without a dot, such as README.
    QTest::newRow("all, names without a dot too") << "*.*" << all;
    QTest::newRow("star") << "*" << all;
    QTest::newRow("extension, any letter case") << "*.TxT" << QStringList{"B.TXT", "a.txt"};
    QTest::newRow("question mark") << "?.txt" << QStringList{"B.TXT", "a.txt"};
    QTest::newRow("prefix") << "read*" << QStringList{"README"};
    QTest::newRow("name.* takes the bare name") << "readme.*" << QStringList{"README"};
    QTest::newRow("*. takes names without a dot") << "*." << QStringList{"README"};
    QTest::newRow("star inside") << "a*k" << QStringList{"a.txt.bak"};
    QTest::newRow("no match") << "*.zip" << QStringList{};
  }
  void ListFilesByMask() {
    QFETCH(QString, mask);
    QFETCH(QStringList, expected);
    // sub.txt becomes a folder, which matches "*.txt" but must never appear in the list.
    for (const char *name : {"a.txt", "B.TXT", "README", ".hidden", "a.txt.bak", "x.tx", "sub.txt/inner"})
      WriteTestFile(FRoot + "/src/" + name, "x");
    // The list starts with an item so that the test checks ListFiles replaces the contents instead
    // of appending.
    QStringList list{"left over"};
    ListFiles("C:\\SRC", mask, list); // folder found without regard to case
    QCOMPARE(Sorted(list), expected);
  }

  void ListFilesOfMissingFolder() {
    QStringList list{"left over"};
    // A missing folder empties the list; the trailing backslash is accepted.
    ListFiles("C:\\missing\\", "*.*", list);
    QVERIFY(list.isEmpty());
  }

  // The copy steps through the source in blocks of 49152 bytes.
  void BlockSteps_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QList<qint64>>("steps");
    // Each step is the total copied so far: 49153 bytes give one full block, 49152, then the
    // remaining byte, 49153. An empty source calls back not at all.
    QTest::newRow("empty") << qint64(0) << QList<qint64>{};
    QTest::newRow("one byte") << qint64(1) << QList<qint64>{1};
    QTest::newRow("one block") << qint64(49152) << QList<qint64>{49152};
    QTest::newRow("one byte more") << qint64(49153) << QList<qint64>{49152, 49153};
    QTest::newRow("three blocks") << qint64(3 * 49152) << QList<qint64>{49152, 98304, 147456};
  }
  void BlockSteps() {
    QFETCH(qint64, size);
    QFETCH(QList<qint64>, steps);
    const QByteArray data = Pattern(size);
    WriteTestFile(FRoot + "/a.bin", data);
    const TZvFile source("C:\\a.bin", TZvFile::fmRead);
    QList<qint64> seen;
    {
      TZvReplacingFile target(FRoot + "/b.bin");
      CopyFileContent(source, size, target, 49152, [&seen](qint64 ADone) { seen.append(ADone); });
      // The inner block ends the target's life before the copy is read back.
      target.Commit();
    }
    QCOMPARE(seen, steps);
    QCOMPARE(ReadTestFile(FRoot + "/b.bin"), data);
  }

  // The window shows the caption and the size as maximum; an empty source
  // shows the dots (no bar) and the window closes at once.
  void ProgressWindow_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("barShown");
    // An empty source shows no bar; "several blocks" is 200000 bytes, four blocks and part of a
    // fifth.
    QTest::newRow("empty") << qint64(0) << false;
    QTest::newRow("several blocks") << qint64(200000) << true;
  }
  void ProgressWindow() {
    QFETCH(qint64, size);
    QFETCH(bool, barShown);
    const QByteArray data = Pattern(size);
    WriteTestFile(FRoot + "/in/Dati.bin", data);
    QString caption;
    // -1 stays only if the window never shows, and fails the comparison.
    qint32 max = -1;
    // Starts as the opposite of the expected value, so a window that never shows fails the
    // comparison.
    bool shown = !barShown;
    ProgressShowWatcher watcher([&](TFormZvProgressBar *AForm) {
      caption = AForm->ProgressCaption();
      max = AForm->ProgressBar->Max();
      shown = !AForm->ProgressBar->isHidden();
    });
    // The third argument is fail-if-exists, as ExistingDestination uses it.
    QVERIFY(CopyFileWithProgress("C:\\in\\Dati.bin", "C:\\Copia.bin", false, true));
    // The caption names both files without their folders.
    QCOMPARE(caption, QStringLiteral("Sto copiando il file Dati.bin in Copia.bin"));
    // Below 2^31 the bar's maximum is the size itself; FileOf2GiBAndMore covers the scaled range.
    QCOMPARE(max, qint32(size));
    QCOMPARE(shown, barShown);
    // The window is gone and the busy cursor reset once the call returns.
    QVERIFY(!ProgressBarForm);
    QCOMPARE(Application().ScreenCursor(), TCursor::crDefault);
    QCOMPARE(ReadTestFile(FRoot + "/Copia.bin"), data);
  }

  void ExistingDestination_data() {
    QTest::addColumn<bool>("sourceThere");
    QTest::addColumn<bool>("failIfExists");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QByteArray>("destAfter");
    QTest::newRow("fail if exists") << true << true << false << QByteArray("old");
    QTest::newRow("replaced") << true << false << true << QByteArray("new content");
    // A missing source gives false with no exception and leaves the destination untouched.
    QTest::newRow("missing source keeps it") << false << false << false << QByteArray("old");
    QTest::newRow("missing source, fail if exists") << false << true << false << QByteArray("old");
  }
  void ExistingDestination() {
    QFETCH(bool, sourceThere);
    QFETCH(bool, failIfExists);
    QFETCH(bool, result);
    QFETCH(QByteArray, destAfter);
    if (sourceThere)
      WriteTestFile(FRoot + "/a.txt", "new content");
    WriteTestFile(FRoot + "/b.txt", "old");
    // The destination is named as B.TXT but lies on the host as b.txt, so the existing file is
    // found without regard to case.
    QCOMPARE(CopyFileWithProgress("C:\\a.txt", "C:\\B.TXT", failIfExists, false), result);
    QCOMPARE(ReadTestFile(FRoot + "/b.txt"), destAfter);
    // The copy keeps the host's name b.txt and leaves no temporary file beside it.
    QCOMPARE(Sorted(Entries(FRoot)), Sorted(sourceThere ? QStringList{"a.txt", "b.txt"} : QStringList{"b.txt"}));
  }

  // A copy that fails half-way leaves the old destination as it was and no
  // partial file; the error reaches the caller after the window has closed.
  void FailureHalfWayKeepsDestination_data() {
    QTest::addColumn<bool>("shrinkSource");
    QTest::newRow("disk full") << false;
    QTest::newRow("source shrinks") << true;
  }
  void FailureHalfWayKeepsDestination() {
    QFETCH(bool, shrinkSource);
    // The disk-full row allows 150000 bytes: three blocks, 147456 bytes, fit, and the fourth write
    // fails. The other row cuts the source to 100000 bytes before the first block, so fewer bytes
    // come than the size taken.
    WriteTestFile(FRoot + "/src/big.bin", Pattern(300000));
    WriteTestFile(FRoot + "/dst/big.bin", "old content");
    const QString source = FRoot + "/src/big.bin";
    ProgressShowWatcher watcher([&](TFormZvProgressBar *) {
      if (shrinkSource)
        QVERIFY(::truncate(QFile::encodeName(source).constData(), 100000) == 0);
    });
    std::unique_ptr<FileSizeLimit> limit;
    if (!shrinkSource)
      limit = std::make_unique<FileSizeLimit>(150000);
    // Both rows end in an EZvOSError, not in false.
    QVERIFY_THROWS_EXCEPTION(EZvOSError,
                             CopyFileWithProgress("C:\\src\\big.bin", "C:\\dst\\big.bin", false, true));
    // The limit is lifted before the checks, so nothing after the copy runs under it.
    limit.reset();
    QVERIFY(!ProgressBarForm);
    QCOMPARE(ReadTestFile(FRoot + "/dst/big.bin"), QByteArray("old content"));
    // Only the old file remains: no partial copy is left in the folder.
    QCOMPARE(Entries(FRoot + "/dst"), QStringList{"big.bin"});
  }

  // A source written to while it is copied (a list being saved on the
  // share) gives no copy: false, the old destination kept, nothing left
  // beside it.
  void SourceWrittenMeanwhileIsNotKept() {
    WriteTestFile(FRoot + "/src/lista.lst", Pattern(300000));
    WriteTestFile(FRoot + "/dst/lista.lst", "old content");
    // Four bytes appended after the copy took the size make the source change under it.
    ProgressShowWatcher watcher([&](TFormZvProgressBar *) {
      QFile source(FRoot + "/src/lista.lst");
      QVERIFY(source.open(QIODevice::Append));
      QCOMPARE(source.write("more"), 4);
    });
    // This failure is reported as false, not as an exception.
    QVERIFY(!CopyFileWithProgress("C:\\src\\lista.lst", "C:\\dst\\lista.lst", false, true));
    QVERIFY(!ProgressBarForm);
    QCOMPARE(ReadTestFile(FRoot + "/dst/lista.lst"), QByteArray("old content"));
    QCOMPARE(Entries(FRoot + "/dst"), QStringList{"lista.lst"});
  }

  // A destination another process makes while the copy runs exists as
  // well: with fail-if-exists it stays as that process wrote it.
  void DestinationMadeMeanwhileIsKept() {
    WriteTestFile(FRoot + "/src/lista.lst", "shared");
    QVERIFY(QDir().mkpath(FRoot + "/dst"));
    // The destination appears only once the copy has checked that it was absent.
    ProgressShowWatcher watcher([&](TFormZvProgressBar *) { WriteTestFile(FRoot + "/dst/lista.lst", "local"); });
    // Fail-if-exists is true, so the file made meanwhile wins and the call gives false.
    QVERIFY(!CopyFileWithProgress("C:\\src\\lista.lst", "C:\\dst\\lista.lst", true, true));
    QVERIFY(!ProgressBarForm);
    QCOMPARE(ReadTestFile(FRoot + "/dst/lista.lst"), QByteArray("local"));
    QCOMPARE(Entries(FRoot + "/dst"), QStringList{"lista.lst"});
    // A folder of the name is no existing file: the copy fails with an error.
    QVERIFY(QDir().mkpath(FRoot + "/dst/cartella.lst"));
    // Unlike an existing file, a folder in the destination's place raises EZvOSError and stays a
    // folder.
    QVERIFY_THROWS_EXCEPTION(EZvOSError, CopyFileWithProgress("C:\\src\\lista.lst", "C:\\dst\\cartella.lst", true, false));
    QVERIFY(QFileInfo(FRoot + "/dst/cartella.lst").isDir());
  }

  // Sizes and positions are 64-bit; the bar's range is scaled to fit.
  void FileOf2GiBAndMore() {
    // 2^31 + 5 = 2147483653 bytes, just past what a signed 32-bit value holds.
    const qint64 size = (qint64(1) << 31) + 5;
    {
      QFile f(FRoot + "/huge.bin");
      QVERIFY(f.open(QIODevice::WriteOnly));
      // The resize leaves a hole, and the tail written after it marks the end for the check.
      QVERIFY(f.resize(size - 5)); // sparse: costs no disk to make
      QVERIFY(f.seek(size - 5));
      QCOMPARE(f.write("tail!"), 5);
    }
    qint32 max = 0;
    ProgressShowWatcher watcher([&](TFormZvProgressBar *AForm) { max = AForm->ProgressBar->Max(); });
    QVERIFY(CopyFileWithProgress("C:\\huge.bin", "C:\\copy.bin", false, true));
    // The range is halved: 2147483653 >> 1 = 1073741826, which fits the bar's qint32.
    QCOMPARE(max, qint32(size >> 1));
    QFile copy(FRoot + "/copy.bin");
    QCOMPARE(copy.size(), size);
    QVERIFY(copy.open(QIODevice::ReadOnly) && copy.seek(size - 5));
    QCOMPARE(copy.read(5), QByteArray("tail!"));
    copy.close();
    QFile::remove(FRoot + "/copy.bin");
  }

  void BadNames() {
    WriteTestFile(FRoot + "/a.txt", "x");
    WriteTestFile(FRoot + "/a?b.txt", "host name Windows cannot have");
    // A source whose host name a Windows path cannot reach gives false without an exception.
    QVERIFY(!CopyFileWithProgress("C:\\a?b.txt", "C:\\c.txt", false, false));
    // A bad destination name, an unknown drive and a missing folder each raise EZvOSError.
    QVERIFY_THROWS_EXCEPTION(EZvOSError, CopyFileWithProgress("C:\\a.txt", "C:\\c|d.txt", false, false));
    QVERIFY_THROWS_EXCEPTION(EZvOSError, CopyFileWithProgress("C:\\a.txt", "Q:\\c.txt", false, false));
    QVERIFY_THROWS_EXCEPTION(EZvOSError, CopyFileWithProgress("C:\\a.txt", "C:\\no\\such\\c.txt", false, false));
    // None of the failed copies left a file.
    QCOMPARE(Sorted(Entries(FRoot)), (QStringList{"a.txt", "a?b.txt"}));
  }

  void CopyFilesByMask() {
    for (const char *name : {"one.lst", "two.lst", "three.lst", "other.txt"})
      WriteTestFile(FRoot + "/archivi/" + name, QByteArray("shared ") + name);
    // sub.lst is a folder that matches the mask; only files are copied.
    WriteTestFile(FRoot + "/archivi/sub.lst/deep.lst", "not copied");
    WriteTestFile(FRoot + "/liste/two.lst", "local");
    // With fail-if-exists, two.lst is kept, so the call gives false while the other two files are
    // still copied.
    QVERIFY(!CopyFiles("C:\\archivi\\*.lst", "C:\\liste\\", true));
    QCOMPARE(Sorted(Entries(FRoot + "/liste")), (QStringList{"one.lst", "three.lst", "two.lst"}));
    QCOMPARE(ReadTestFile(FRoot + "/liste/two.lst"), QByteArray("local"));
    QCOMPARE(ReadTestFile(FRoot + "/liste/one.lst"), QByteArray("shared one.lst"));
    // Allowed to overwrite: every copy succeeds.
    QVERIFY(CopyFiles("C:\\archivi\\*.lst", "C:\\liste\\", false));
    QCOMPARE(ReadTestFile(FRoot + "/liste/two.lst"), QByteArray("shared two.lst"));
  }

  void CopyFilesMatchingNothingMakesTheFolder() {
    QVERIFY(QDir().mkpath(FRoot + "/empty"));
    // Matching nothing still makes the destination with all its missing folders, and gives true
    // even when the source folder does not exist.
    QVERIFY(CopyFiles("C:\\empty\\*.*", "C:\\new\\deep\\", true));
    QVERIFY(QFileInfo(FRoot + "/new/deep").isDir());
    QVERIFY(CopyFiles("C:\\missing\\*.*", "C:\\new2\\", true));
    QVERIFY(QFileInfo(FRoot + "/new2").isDir());
  }

  // A mask without a folder part lists and copies from the current folder.
  void CopyFilesWithoutFolderPart() {
    WriteTestFile(FRoot + "/work/a.dat", "current");
    WriteTestFile(FRoot + "/b.dat", "root");
    // The current folder comes from the machine's settings and takes effect with Apply.
    FMachine->Settings().CurrentFolder = "C:\\work";
    FMachine->Apply();
    QVERIFY(CopyFiles("*.dat", "C:\\out\\", true));
    QCOMPARE(Entries(FRoot + "/out"), QStringList{"a.dat"});
    QCOMPARE(ReadTestFile(FRoot + "/out/a.dat"), QByteArray("current"));
  }

  // A copy is a new plain file: what the umask allows, never more than the
  // source had.
  void CopiesFollowTheUmask() {
    // The copies below come out as 0666, less the umask 027, and less whatever the source lacks:
    // 0755 gives 0640 & 0755 = 0640, 0444 gives 0440, 0600 gives 0600.
    const mode_t old = ::umask(027);
    const QList<QPair<QString, uint>> sources{{"private", 0600}, {"tool", 0755}, {"frozen", 0444}};
    for (const auto &[name, mode] : sources) {
      WriteTestFile(FRoot + "/archivi/" + name, "x");
      QCOMPARE(::chmod(QFile::encodeName(FRoot + "/archivi/" + name).constData(), mode), 0);
    }
    const bool copied = CopyFiles("C:\\archivi\\*.*", "C:\\liste\\", true) &&
                        CopyFileWithProgress("C:\\archivi\\private", "C:\\one", false, false);
    ::umask(old);
    QVERIFY(copied);
    const QList<QPair<QString, uint>> copies{
        {"liste/private", 0600}, {"liste/tool", 0640}, {"liste/frozen", 0440}, {"one", 0600}};
    for (const auto &[name, mode] : copies) {
      struct stat st;
      QCOMPARE(::stat(QFile::encodeName(FRoot + "/" + name).constData(), &st), 0);
      QCOMPARE(st.st_mode & 07777, mode);
    }
  }

  // A name the host's encoding cannot carry is a file not copied; the
  // others still are.
  void CopyFilesWithUndecodableName() {
    WriteTestFile(FRoot + "/archivi/good.lst", "good");
    // The name is made from raw bytes with ::open, since QFile cannot name it.
    const QByteArray bad = QFile::encodeName(FRoot + "/archivi/").append("bad\xe8.lst");
    const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0644);
    // The guard removes the file on every exit, including a failing check below.
    const auto removeBad = qScopeGuard([&bad] { ::unlink(bad.constData()); }); // Qt cannot name it
    QVERIFY(fd >= 0);
    ::close(fd);
    // False because one file was not copied; good.lst is copied all the same.
    QVERIFY(!CopyFiles("C:\\archivi\\*.*", "C:\\liste\\", true));
    QCOMPARE(Entries(FRoot + "/liste"), QStringList{"good.lst"});
  }

  // No route gives a copy more access than its source had: where the
  // access list is not carried, the owning group's entry (under the mask)
  // decides the group bits, not the mask the mode shows. The umask allows
  // group write, as where users share a group.
  void CopiesGiveNoMoreAccessThanTheSource_data() {
    QTest::addColumn<QString>("route");
    QTest::addColumn<QList<QList<quint32>>>("acl"); // tag, permissions, id
    // Entries without a user or group id carry this value in the id field.
    const quint32 none = 0xFFFFFFFF;
    // Tags as Access reads them: 0x01 owner, 0x02 named user, 0x04 owning group, 0x10 mask, 0x20
    // others. With group r and mask rw, the mode's group bits show rw, which is more than the
    // group entry gives.
    const QList<QList<quint32>> groupRead{{0x01, 6, none}, {0x04, 4, none}, {0x10, 6, none}, {0x20, 4, none}};
    const QList<QList<quint32>> namedUser{
        {0x01, 6, none}, {0x02, 7, 65534}, {0x04, 4, none}, {0x10, 7, none}, {0x20, 0, none}};
    for (const char *route : {"CopyFileWithProgress", "CopyFiles", "CopyFolder"}) {
      QTest::addRow("%s, group::r-- mask::rw-", route) << QString::fromLatin1(route) << groupRead;
      QTest::addRow("%s, user:nobody:rwx group::r-- mask::rwx", route) << QString::fromLatin1(route) << namedUser;
    }
  }
  void CopiesGiveNoMoreAccessThanTheSource() {
    QFETCH(QString, route);
    QFETCH(QList<QList<quint32>>, acl);
    const QString source = FRoot + "/src/f.bin";
    WriteTestFile(source, "shared");
    // The list starts with a 4-byte version and holds 8 bytes an entry: 16-bit tag, 16-bit
    // permissions and 32-bit id, low byte first, the layout Access parses.
    QByteArray list("\x02\0\0\0", 4);
    for (const QList<quint32> &entry : acl) {
      list.append(char(entry[0] & 0xff)).append(char(entry[0] >> 8)).append(char(entry[1])).append('\0');
      for (int shift = 0; shift < 32; shift += 8)
        list.append(char(entry[2] >> shift));
    }
    // File systems that refuse the attribute skip the test.
    if (::setxattr(QFile::encodeName(source).constData(), "system.posix_acl_access", list.constData(),
                   size_t(list.size()), 0) != 0)
      QSKIP("this file system keeps no access lists");
    // Group write is left open by the umask, so only the access list can keep it from the copy.
    const mode_t old = ::umask(002);
    const bool copied = CopyBy(route);
    ::umask(old);
    QVERIFY(copied);
    const QString copy = FRoot + "/dst/f.bin";
    QCOMPARE(ReadTestFile(copy), QByteArray("shared"));
    // Three users and two groups are checked against both files.
    for (const uid_t user : {uid_t(0), uid_t(65534), uid_t(12345)})
      for (const gid_t group : {gid_t(0), gid_t(54321)}) {
        const quint32 had = Access(source, user, group), has = Access(copy, user, group);
        // Any bit the copy gives that the source did not fails. For a user in the owning group
        // under group::r-- mask::rw-, the source gives 4 & 6 = 4; a copy with mode 0664 and no
        // list would give 6, and 6 & ~4 = 2.
        QVERIFY2((has & ~had) == 0, qPrintable(QStringLiteral("user %1, group %2: %3 where the source gave %4")
                                                   .arg(user).arg(group).arg(has, 0, 8).arg(had, 0, 8)));
      }
  }

  // A sparse source is copied with its holes, by every route; also one
  // whose blocks kept past its end outnumber what its size needs.
  void HolesStayHoles_data() {
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("keptPastEnd");
    for (const char *route : {"CopyFileWithProgress", "CopyFiles", "CopyFolder"}) {
      QTest::newRow(route) << QString::fromLatin1(route) << false;
      QTest::addRow("%s, blocks kept past the end", route) << QString::fromLatin1(route) << true;
    }
  }
  void HolesStayHoles() {
    QFETCH(QString, route);
    QFETCH(bool, keptPastEnd);
    const QString source = FRoot + "/src/f.bin";
    // 64 MiB with 5000 bytes at the start and 7000 bytes just past the middle; the rest is holes.
    const qint64 size = qint64(64) << 20;
    {
      QVERIFY(QDir().mkpath(FRoot + "/src"));
      QFile file(source);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(Pattern(5000));
      QVERIFY(file.seek(size / 2 + 123));
      file.write(Pattern(7000));
      // The resize extends the file to its full size with a hole at the tail.
      QVERIFY(file.resize(size));
    }
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(source).constData(), &st), 0);
    // st_blocks counts 512-byte units; more than 1 MiB allocated means the file system filled the
    // holes.
    if (st.st_blocks * 512 > (qint64(1) << 20))
      QSKIP("this file system keeps no holes");
    if (keptPastEnd) {
      const int handle = ::open(QFile::encodeName(source).constData(), O_WRONLY | O_CLOEXEC);
      QVERIFY(handle >= 0);
      // KEEP_SIZE adds 16 MiB of blocks past the end without changing the size, so the source
      // holds more blocks than its data needs.
      const int kept = ::fallocate(handle, FALLOC_FL_KEEP_SIZE, size, size + (qint64(16) << 20));
      ::close(handle);
      if (kept != 0)
        QSKIP("this file system keeps no blocks past a file's end");
    }
    QVERIFY(CopyBy(route));
    const QString copy = FRoot + "/dst/f.bin";
    QCOMPARE(ReadTestFile(copy), ReadTestFile(source));
    QCOMPARE(::stat(QFile::encodeName(copy).constData(), &st), 0);
    // The copy must stay within 1 MiB of blocks, so neither the holes nor the blocks past the end
    // were carried over as data.
    QVERIFY2(st.st_blocks * 512 <= (qint64(1) << 20), qPrintable(QString::number(st.st_blocks * 512)));
  }

private:
  // Copies C:\src\f.bin to C:\dst\f.bin by one of the copy routines.
  static bool CopyBy(const QString &ARoute) {
    if (ARoute == QLatin1String("CopyFileWithProgress")) {
      // This route is given an existing folder; CopyFiles makes its own, as
      // CopyFilesMatchingNothingMakesTheFolder shows.
      ForceDirectories("C:\\dst");
      return CopyFileWithProgress("C:\\src\\f.bin", "C:\\dst\\f.bin", false, false);
    }
    if (ARoute == QLatin1String("CopyFiles"))
      return CopyFiles("C:\\src\\*.*", "C:\\dst\\", false);
    // Any other route name falls through to CopyFolder.
    return CopyFolder("C:\\src", "C:\\dst");
  }

  // The permissions (rwx, as 0-7) the file gives AUser of AGroup (never
  // its owner here): by its access list when it has one, else its mode.
  static quint32 Access(const QString &APath, uid_t AUser, gid_t AGroup) {
    struct stat st;
    if (::stat(QFile::encodeName(APath).constData(), &st) != 0)
      return 7;
    // 1024 bytes hold the 4-byte header and up to 127 entries.
    QByteArray list(1024, Qt::Uninitialized);
    const ssize_t size = ::getxattr(QFile::encodeName(APath).constData(), "system.posix_acl_access", list.data(),
                                    size_t(list.size()));
    const bool inGroup = AGroup == st.st_gid;
    if (size <= 0)
      return inGroup ? (st.st_mode >> 3) & 7 : st.st_mode & 7;
    // named starts at 8, outside 0 to 7, to mark that no entry names AUser; mask is 7 when the
    // list has no mask entry.
    quint32 mask = 7, named = 8, group = 0, other = 0;
    // Entries start after the 4-byte header, 8 bytes each; named group entries are ignored.
    for (qsizetype at = 4; at + 8 <= size; at += 8) {
      const auto *entry = reinterpret_cast<const uchar *>(list.constData() + at);
      const quint32 tag = entry[0] | entry[1] << 8, perm = entry[2] & 7;
      const quint32 id = entry[4] | entry[5] << 8 | entry[6] << 16 | quint32(entry[7]) << 24;
      if (tag == 0x10)
        mask = perm;
      else if (tag == 0x02 && id == AUser)
        named = perm;
      else if (tag == 0x04)
        group = perm;
      else if (tag == 0x20)
        other = perm;
    }
    if (named != 8)
      return named & mask;
    return inGroup ? group & mask : other;
  }

  // Replaced in each init; FRoot is the host folder behind C: of the current machine.
  std::unique_ptr<ZvTestMachine> FMachine;
  QString FRoot;
};
// Registers the class with the shared test main.
ZV_TEST(TestFileCopy)
#include "tst_FileCopy.moc"
