// Writing and editing archives: SaveFiles, Open, AddFile, DeleteFile,
// ExtractFile, Close. What we write must satisfy unzip -t and
// Python's zipfile.testzip(); what the writer refuses, or fails to write,
// leaves the archive as it was.
#include "files/_ZvFileUtils.h"
#include "platform/machine/ZvError.h"
#include "tests/common/ZvTestMain.h"
#include "tests/common/ZvZipFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>
#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// One entry's place in an archive, as the Python reader reports it: the offset of its local
// header, counted from the start of the archive, and the length of its record in the central
// directory.
struct TEntryLayout {
  QString Name;
  qint64 Offset = 0;        // of the local header
  qint64 CentralLength = 0; // of the central record
};
// DirOffset is where the central directory starts; Entries are in central-directory order, so
// neighbouring Offsets give the span of one entry's local block.
struct TArchiveLayout {
  qint64 DirOffset = 0;
  QList<TEntryLayout> Entries;
};

// Where the central directory and every entry lie, as Python sees them.
TArchiveLayout PythonLayout(const QString &AHostZip) {
  // Each central record's length is the 46 fixed bytes of the ZIP central header plus the stored
  // name, extra field and comment. Python's start_dir and header_offset give the directory offset
  // and the local header offsets.
  const TToolRun run = RunPython(QStringLiteral(
      "import sys,zipfile,json\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(json.dumps({'dir': z.start_dir, 'entries': [[i.filename, i.header_offset,\n"
      "    46 + len(i.orig_filename.encode()) + len(i.extra) + len(i.comment)] for i in z.infolist()]}))\n"),
      {AHostZip});
  // If Python prints nothing usable, the object is empty and every field reads 0 with no entries;
  // the callers first check the entry count, so such a layout fails there.
  const QJsonObject json = QJsonDocument::fromJson(run.Out).object();
  TArchiveLayout layout;
  layout.DirOffset = json[QStringLiteral("dir")].toInteger();
  for (const QJsonValue &entry : json[QStringLiteral("entries")].toArray()) {
    const QJsonArray fields = entry.toArray();
    layout.Entries.append({fields[0].toString(), fields[1].toInteger(), fields[2].toInteger()});
  }
  return layout;
}

// 0xFFFFFFFF in a 32-bit size or offset field of the ZIP format means the real value is in a Zip64
// extra field, so a writer without Zip64 cannot store a size or offset equal to it.
constexpr qint64 Zip64Marker = 0xFFFFFFFFLL;

// Writes to regular files past ABytes fail with EFBIG for the life of the
// object, as on a disk that fills up there.
class TFileSizeLimit {
public:
  explicit TFileSizeLimit(qint64 ABytes) {
    // Past RLIMIT_FSIZE the kernel sends SIGXFSZ, whose default action ends the process; ignoring
    // it makes the write fail with EFBIG instead, which the code under test can report.
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit limit = FOld;
    // Only the soft limit is lowered; the hard limit stays as it was, so the destructor can raise
    // the soft limit back.
    limit.rlim_cur = rlim_t(ABytes);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Restores in the reverse order of the constructor: the old limit first, so that no write can
  // raise SIGXFSZ once the old handler is back.
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }
  // Not copyable, so the limit and handler are restored exactly once.
  TFileSizeLimit(const TFileSizeLimit &) = delete;
  TFileSizeLimit &operator=(const TFileSizeLimit &) = delete;

private:
  rlimit FOld{};
  void (*FOldHandler)(int) = nullptr;
};

QByteArray Noise(qsizetype ASize) {
  QByteArray bytes(ASize, Qt::Uninitialized);
  // A fixed seed gives the same bytes on every run; uniform random bytes hardly deflate, so the
  // stored size stays close to ASize.
  QRandomGenerator generator(7);
  for (char &c : bytes)
    c = char(generator.bounded(256));
  return bytes;
}

// A file of ASize bytes, all holes.
bool MakeSparseFile(const QString &AHostPath, qint64 ASize) {
  // resize extends the empty file without writing data, so even 4 GiB takes almost no disk; false
  // if the file cannot be opened or extended.
  QFile file(AHostPath);
  return file.open(QIODevice::WriteOnly) && file.resize(ASize);
}

// The message of the EZvError AWork raises; nothing when it raises none.
template <class TWork> std::optional<QString> ErrorOf(TWork AWork) {
  // Only EZvError is caught; any other exception goes on to the test, which then fails.
  try {
    AWork();
  } catch (const EZvError &E) {
    return E.Message();
  }
  return std::nullopt;
}

QByteArray PythonRead(const QString &AHostZip, const QString &AName) {
  // Writing to sys.stdout.buffer passes the entry's bytes through unchanged, with no text encoding
  // on the way.
  return RunPython(QStringLiteral("import sys,zipfile\n"
                               "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))\n"),
                {AHostZip, AName})
      .Out;
}
} // namespace

class TestZipEdit : public QObject {
  Q_OBJECT
  TZvZipTestDrive FDrive;

  // An archive made by zip with data descriptors: entries a.txt, B.txt, c.txt.
  void MakeThreeEntryArchive() {
    // The three contents are of different sizes, so the entries' blocks differ in length and an
    // offset that moves by the wrong block shows.
    WriteTestFile(FDrive.Host(QStringLiteral("three/a.txt")), QByteArray("alpha ").repeated(300));
    WriteTestFile(FDrive.Host(QStringLiteral("three/B.txt")), QByteArray("bravo ").repeated(500));
    WriteTestFile(FDrive.Host(QStringLiteral("three/c.txt")), "charlie\n");
    // Run inside three/, so the entries are stored under bare names; the archive lands one folder
    // up, as FDrive's a.zip.
    const TToolRun made = RunShell(QStringLiteral("zip -q -fd ../a.zip a.txt B.txt c.txt"), FDrive.Host(QStringLiteral("three")));
    QVERIFY2(made.Exit == 0, made.Err.constData());
  }

private slots:
  void init() {
    // A fresh drive for each test.
    FDrive.Start();
  }
  void cleanup() { FDrive.Stop(); }

  void SaveFilesWritesSoundArchive() {
    QByteArray noise;
    quint32 x = 12345;
    // A linear congruential step seeded with 12345, keeping the top byte of each state: 200,000
    // bytes, the same on every run and poorly compressible.
    for (int i = 0; i < 200000; ++i) {
      x = x * 1103515245 + 12345;
      noise.append(char(x >> 24));
    }
    WriteTestFile(FDrive.Host(QStringLiteral("a/one.txt")), QByteArray("one two three\n").repeated(1000));
    WriteTestFile(FDrive.Host(QStringLiteral("b/noise.bin")), noise);
    WriteTestFile(FDrive.Host(QStringLiteral("b/empty")), QByteArray());
    WriteTestFile(FDrive.Host(QStringLiteral("a/città.txt")), "caffè\n");
    WriteTestFile(FDrive.Host(QStringLiteral("a/run.sh")), "#!/bin/sh\n");
    // Owner-only rwx; after unzip the exec bit must come back on run.sh and stay off one.txt.
    QFile::setPermissions(FDrive.Host(QStringLiteral("a/run.sh")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // 32 bytes repeated 99 times, 3,168 bytes of old data: SaveFiles must replace the file, since
    // the checks below find only the five new entries and a sound archive.
    WriteTestFile(FDrive.Host(QStringLiteral("out.zip")), QByteArray("old content, longer than nothing").repeated(99));

    TZvZipManager manager;
    QVERIFY(manager.SaveFiles({QStringLiteral("C:\\a\\one.txt"), QStringLiteral("C:\\b\\noise.bin"),
                               QStringLiteral("C:\\b\\empty"), QStringLiteral("C:\\a\\città.txt"),
                               QStringLiteral("C:\\a\\run.sh")},
                              QStringLiteral("C:\\a\\"), QStringLiteral("C:\\out.zip"), false));
    QString report;
    QVERIFY2(ArchiveTestsClean(FDrive.Host(QStringLiteral("out.zip")), report), qPrintable(report));
    QCOMPARE(PythonNames(FDrive.Host(QStringLiteral("out.zip"))),
             (QStringList{"one.txt", "noise.bin", "empty", QStringLiteral("città.txt"), "run.sh"}));

    // Info-ZIP's unzip extracts into ref/, so the content and permission checks go through a
    // second, independent reader.
    const TToolRun unzip = RunShell(QStringLiteral("unzip -q out.zip -d ref"), FDrive.Root());
    QVERIFY2(unzip.Exit == 0, unzip.Err.constData());
    QCOMPARE(ReadTestFile(FDrive.Host(QStringLiteral("ref/noise.bin"))), noise);
    QCOMPARE(ReadTestFile(FDrive.Host(QStringLiteral("ref/one.txt"))), ReadTestFile(FDrive.Host(QStringLiteral("a/one.txt"))));
    QVERIFY(QFileInfo(FDrive.Host(QStringLiteral("ref/run.sh"))).permissions() & QFile::ExeOwner);
    QVERIFY(!(QFileInfo(FDrive.Host(QStringLiteral("ref/one.txt"))).permissions() & QFile::ExeOwner));
    // Python reads the entry by its UTF-8 name, so the non-ASCII name must be stored so that it is
    // found under città.txt.
    QCOMPARE(PythonRead(FDrive.Host(QStringLiteral("out.zip")), QStringLiteral("città.txt")), QByteArray("caffè\n"));
  }

  void SaveFilesKeepsSameBareNameTwice() {
    WriteTestFile(FDrive.Host(QStringLiteral("a/x.txt")), "first");
    WriteTestFile(FDrive.Host(QStringLiteral("b/X.txt")), "second");
    TZvZipManager manager;
    // Both names are kept, though they differ only in letter case.
    QVERIFY(manager.SaveFiles({QStringLiteral("C:\\a\\x.txt"), QStringLiteral("C:\\b\\X.txt")}, QString(),
                              QStringLiteral("C:\\out.zip"), false));
    QString report;
    QVERIFY2(ArchiveTestsClean(FDrive.Host(QStringLiteral("out.zip")), report), qPrintable(report));
    QCOMPARE(PythonNames(FDrive.Host(QStringLiteral("out.zip"))), (QStringList{"x.txt", "X.txt"}));
  }

  void SaveFilesWithEmptyListWritesOnlyEndRecord() {
    TZvZipManager manager;
    // With no sources SaveFiles returns false, yet the file exists and holds only the 22-byte
    // end-of-central-directory record of an empty archive with no comment.
    QVERIFY(!manager.SaveFiles({}, QString(), QStringLiteral("C:\\out.zip"), false));
    QCOMPARE(QFileInfo(FDrive.Host(QStringLiteral("out.zip"))).size(), 22);
    QCOMPARE(PythonNames(FDrive.Host(QStringLiteral("out.zip"))), QStringList());
  }

  // A missing source raises after the entries before it were written; the
  // archive is closed with those entries.
  void SaveFilesClosesArchiveWhenAddRaises() {
    WriteTestFile(FDrive.Host(QStringLiteral("a/x.txt")), "first");
    TZvZipManager manager;
    // x.txt is written before the missing second source raises; the archive left behind must still
    // test clean and list just x.txt.
    QVERIFY_THROWS_EXCEPTION(EZvError, manager.SaveFiles({QStringLiteral("C:\\a\\x.txt"), QStringLiteral("C:\\a\\missing")},
                                                         QString(), QStringLiteral("C:\\out.zip"), false));
    QString report;
    QVERIFY2(ArchiveTestsClean(FDrive.Host(QStringLiteral("out.zip")), report), qPrintable(report));
    QCOMPARE(PythonNames(FDrive.Host(QStringLiteral("out.zip"))), QStringList{"x.txt"});
  }

  void CloseRewritesUnchangedArchiveIdentically() {
    // zip -r also stores the folder entries d/ and d/e/, and -z takes the archive comment from
    // stdin, so the byte comparison covers folder entries and the comment too.
    const TToolRun made = RunShell(QStringLiteral("mkdir -p d/e && echo x > d/e/f && echo 'note' | zip -q -r -z a.zip d"), FDrive.Root());
    QVERIFY2(made.Exit == 0, made.Err.constData());
    const QByteArray before = ReadTestFile(FDrive.Host(QStringLiteral("a.zip")));
    TZvZipManager manager;
    manager.Open(QStringLiteral("C:\\a.zip"));
    // Deleting a name the archive lacks changes nothing, so Close must write back the very same
    // bytes.
    manager.DeleteFile(QStringLiteral("C:\\not-there.txt"));
    manager.Close();
    QCOMPARE(ReadTestFile(FDrive.Host(QStringLiteral("a.zip"))), before);
  }

  void DeleteFileRemovesEntryBlock() {
    MakeThreeEntryArchive();
    const QString zip = FDrive.Host(QStringLiteral("a.zip"));
    const TArchiveLayout before = PythonLayout(zip);
    QCOMPARE(before.Entries.size(), 3);
    // From B.txt's local header to c.txt's: B.txt's whole block, local header, data and
    // descriptor. If B.txt is at 1000 and c.txt at 1400, the block is 400 and c.txt must move to
    // 1000.
    const qint64 block = before.Entries[2].Offset - before.Entries[1].Offset;
    const qint64 sizeBefore = QFileInfo(zip).size();

    TZvZipManager manager;
    manager.Open(QStringLiteral("C:\\a.zip"));
    // Only the bare name after the last backslash counts, compared without letter case: b.TXT
    // selects B.txt, whatever the drive and folder.
    manager.DeleteFile(QStringLiteral("D:\\elsewhere\\b.TXT")); // bare name, any letter case
    manager.Close();

    QString report;
    QVERIFY2(ArchiveTestsClean(zip, report), qPrintable(report));
    const TArchiveLayout after = PythonLayout(zip);
    QCOMPARE(PythonNames(zip), (QStringList{"a.txt", "c.txt"}));
    QCOMPARE(after.Entries[1].Offset, before.Entries[2].Offset - block);
    QCOMPARE(after.DirOffset, before.DirOffset - block);
    // The file shrinks by B.txt's local block and by its central record, and by nothing else.
    QCOMPARE(QFileInfo(zip).size(), sizeBefore - block - before.Entries[1].CentralLength);
    QCOMPARE(PythonRead(zip, QStringLiteral("c.txt")), QByteArray("charlie\n"));
  }

  void AddFileReplacesEntryOfSameNameInAnyCase() {
    MakeThreeEntryArchive();
    const QString zip = FDrive.Host(QStringLiteral("a.zip"));
    const TArchiveLayout before = PythonLayout(zip);
    QCOMPARE(before.Entries.size(), 3);
    // a.txt is the first entry at offset 0, so B.txt's offset is the length of a.txt's block.
    const qint64 oldBlock = before.Entries[1].Offset;
    WriteTestFile(FDrive.Host(QStringLiteral("new/A.TXT")), "replacement");

    TZvZipManager manager;
    manager.Open(QStringLiteral("C:\\a.zip"));
    // A.TXT replaces a.txt because the names match in any case; the new entry keeps A.TXT as its
    // name.
    manager.AddFile(QStringLiteral("C:\\new\\A.TXT"));
    manager.Close();

    QString report;
    QVERIFY2(ArchiveTestsClean(zip, report), qPrintable(report));
    const TArchiveLayout after = PythonLayout(zip);
    QCOMPARE(PythonNames(zip), (QStringList{"B.txt", "c.txt", "A.TXT"}));
    QCOMPARE(after.Entries[0].Offset, 0);                             // moved down by the old block
    // The remaining blocks move down by a.txt's block, so the new entry starts where the old
    // directory began, less that block.
    QCOMPARE(after.Entries[2].Offset, before.DirOffset - oldBlock);   // appended after the rest
    QCOMPARE(PythonRead(zip, QStringLiteral("A.TXT")), QByteArray("replacement"));
  }

  // Data before the archive (a self-extracting stub) stays, and the entries
  // keep their offsets relative to the archive.
  void EditingKeepsDataBeforeTheArchive() {
    MakeThreeEntryArchive();
    const QString zip = FDrive.Host(QStringLiteral("a.zip"));
    // 8 bytes repeated 400 times: 3,200 bytes put before the archive, without touching its stored
    // offsets.
    const QByteArray stub = QByteArray("MZ stub ").repeated(400);
    WriteTestFile(zip, stub + ReadTestFile(zip));
    WriteTestFile(FDrive.Host(QStringLiteral("new/d.txt")), "delta");

    TZvZipManager manager;
    manager.Open(QStringLiteral("C:\\a.zip"));
    manager.DeleteFile(QStringLiteral("B.txt"));
    manager.AddFile(QStringLiteral("C:\\new\\d.txt"));
    manager.Close();

    QVERIFY(ReadTestFile(zip).startsWith(stub));
    QCOMPARE(PythonNames(zip), (QStringList{"a.txt", "c.txt", "d.txt"}));
    QCOMPARE(PythonRead(zip, QStringLiteral("c.txt")), QByteArray("charlie\n"));
    QCOMPARE(PythonRead(zip, QStringLiteral("d.txt")), QByteArray("delta"));
    // ExtractZipFile must find every entry of the edited archive with the stub still before it.
    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out"), false));
    QCOMPARE(HostTree(FDrive.Host(QStringLiteral("out"))).keys(), (QStringList{"a.txt", "c.txt", "d.txt"}));
  }

  void OpenCreatesNewArchiveAndRaisesOnBadFiles() {
    WriteTestFile(FDrive.Host(QStringLiteral("x.txt")), "data");
    TZvZipManager manager;
    // Opening a name that does not exist starts a new, empty archive, written out by Close.
    manager.Open(QStringLiteral("C:\\new.zip"));
    manager.AddFile(QStringLiteral("C:\\x.txt"));
    manager.Close();
    QCOMPARE(PythonNames(FDrive.Host(QStringLiteral("new.zip"))), QStringList{"x.txt"});

    WriteTestFile(FDrive.Host(QStringLiteral("plain.zip")), "not an archive");
    // A file that is not an archive, a path whose folder is missing and a folder are each refused
    // by Open with an EZvError.
    QVERIFY_THROWS_EXCEPTION(EZvError, manager.Open(QStringLiteral("C:\\plain.zip")));
    QVERIFY_THROWS_EXCEPTION(EZvError, manager.Open(QStringLiteral("C:\\no\\such\\folder\\a.zip")));
    QDir().mkpath(FDrive.Host(QStringLiteral("folder.zip")));
    QVERIFY_THROWS_EXCEPTION(EZvError, manager.Open(QStringLiteral("C:\\folder.zip")));
  }

  void ClosedManagerAddsNothingAndExtractRaises() {
    WriteTestFile(FDrive.Host(QStringLiteral("x.txt")), "data");
    TZvZipManager manager;
    // Without Open, AddFile and DeleteFile do nothing and raise nothing; the check after Close
    // finds no archive or other file created beside x.txt.
    manager.AddFile(QStringLiteral("C:\\x.txt"));
    manager.DeleteFile(QStringLiteral("C:\\x.txt"));
    manager.Close();
    QCOMPARE(QDir(FDrive.Root()).entryList(QDir::Files), QStringList{"x.txt"});
    QVERIFY_THROWS_EXCEPTION(EZvError, manager.ExtractFile(QStringLiteral("x.txt"), QStringLiteral("C:\\out")));
  }

  void ExtractFileTakesBareNameAndRaisesForUnknown() {
    MakeThreeEntryArchive();
    TZvZipManager manager;
    manager.Open(QStringLiteral("C:\\a.zip"));
    // The bare name C.TXT matches c.txt in any case; the destination folder out\deep is created as
    // needed.
    manager.ExtractFile(QStringLiteral("Z:\\whatever\\C.TXT"), QStringLiteral("C:\\out\\deep"));
    QCOMPARE(ReadTestFile(FDrive.Host(QStringLiteral("out/deep/c.txt"))), QByteArray("charlie\n"));
    try {
      manager.ExtractFile(QStringLiteral("d.txt"), QStringLiteral("C:\\out"));
      QFAIL("no error for a missing entry");
    } catch (const EZvError &E) {
      // An unknown entry name raises with this text in its message.
      QVERIFY2(E.Message().contains(QStringLiteral("index out of range")), qPrintable(E.Message()));
    }
    manager.Close();
  }

  // The bare name of an entry asked for ends at the last backslash or
  // colon: a forward slash is part of the entry's stored path.
  void EntriesInFoldersAreReachedByName_data() {
    QTest::addColumn<QString>("name");
    // sub/b.txt is matched whole: the slash is part of the stored name, not a separator, so the
    // top-level b.txt is never chosen.
    QTest::newRow("stored path") << "sub/b.txt";
    QTest::newRow("after a backslash, other letter case") << "Z:\\far\\SUB/B.TXT";
    QTest::newRow("after a drive's colon") << "C:sub/b.txt";
  }
  void EntriesInFoldersAreReachedByName() {
    QFETCH(QString, name);
    // Each item is "stored name|content".
    const TToolRun made = MakePythonArchive(FDrive.Host(QStringLiteral("a.zip")), {"b.txt|top", "sub/b.txt|inner"});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    TZvZipManager manager;
    manager.Open(QStringLiteral("C:\\a.zip"));
    manager.ExtractFile(name, QStringLiteral("C:\\out"));
    // Extraction rebuilds the stored path under out, its folder included; the top-level b.txt
    // stays out.
    const QMap<QString, QByteArray> expected{{"sub/", {}}, {"sub/b.txt", "inner"}};
    QCOMPARE(HostTree(FDrive.Host(QStringLiteral("out"))), expected);
    // The same name then deletes only sub/b.txt, leaving the top-level b.txt.
    manager.DeleteFile(name);
    manager.Close();
    QCOMPARE(PythonNames(FDrive.Host(QStringLiteral("a.zip"))), QStringList{"b.txt"});
  }

  // Through a symbolic link (or a chain of them) the archive the link
  // names is edited, as Info-ZIP's zip does: the links stay links.
  void EditThroughASymbolicLink_data() {
    // Each target is relative to the folder holding the link, as symlink(2) resolves it.
    QTest::addColumn<QStringList>("links"); // "name>what it points to", relative to the link
    QTest::newRow("one link") << QStringList{"link.zip>real/a.zip"};
    QTest::newRow("link to a link") << QStringList{"link.zip>real/other.zip", "real/other.zip>a.zip"};
  }
  void EditThroughASymbolicLink() {
    QFETCH(QStringList, links);
    MakeThreeEntryArchive();
    QVERIFY(QDir().mkpath(FDrive.Host(QStringLiteral("real"))));
    QVERIFY(QFile::rename(FDrive.Host(QStringLiteral("a.zip")), FDrive.Host(QStringLiteral("real/a.zip"))));
    for (QString &link : links) {
      const QStringList parts = link.split(QLatin1Char('>'));
      link = parts[0];
      // Every entry is replaced by its link name alone, so the loop below checks the links
      // themselves.
      QCOMPARE(::symlink(QFile::encodeName(parts[1]).constData(), QFile::encodeName(FDrive.Host(link)).constData()), 0);
    }
    WriteTestFile(FDrive.Host(QStringLiteral("x.txt")), "x");
    TZvZipManager manager;
    manager.Open(QStringLiteral("C:\\link.zip"));
    manager.AddFile(QStringLiteral("C:\\x.txt"));
    manager.DeleteFile(QStringLiteral("a.txt"));
    manager.Close();
    for (const QString &link : links)
      QVERIFY2(QFileInfo(FDrive.Host(link)).isSymLink(), qPrintable(link));
    // The edits land in the file the chain ends at; the listing below checks that real/ holds
    // nothing else, hidden files included.
    QCOMPARE(PythonNames(FDrive.Host(QStringLiteral("real/a.zip"))), (QStringList{"B.txt", "c.txt", "x.txt"}));
    QCOMPARE(QDir(FDrive.Host(QStringLiteral("real"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (links.size() > 1 ? QStringList{"a.zip", "other.zip"} : QStringList{"a.zip"}));
  }

  // A name the archive cannot be made under fails at Open, naming the
  // archive (not a hidden file of ours), with nothing left behind.
  void OpenOfANameThatCannotBeMade_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("missing folder") << "C:\\no\\such\\folder\\a.zip";
    // 300 characters plus ".zip", longer than the 255-byte name limit of common Linux file
    // systems.
    QTest::newRow("name too long") << QStringLiteral("C:\\%1.zip").arg(QString(300, QLatin1Char('n')));
    QTest::newRow("name Windows refuses") << "C:\\a<b>.zip";
  }
  void OpenOfANameThatCannotBeMade() {
    QFETCH(QString, name);
    const auto before = HostTree(FDrive.Root());
    TZvZipManager manager;
    const auto error = ErrorOf([&] { manager.Open(name); });
    QVERIFY(error);
    // The message must name the path that was asked for and must not show a name ending in .zv.
    QVERIFY2(error->contains(name) && !error->contains(QStringLiteral(".zv")), qPrintable(*error));
    // The tree before and after must match: nothing created, nothing left half made.
    QCOMPARE(HostTree(FDrive.Root()), before);
  }

  // The archive as one of its own sources: under its name, in another
  // letter case, or through a hard link. Nothing is written, not even the
  // truncation of an existing output.
  void SaveFilesRefusesTheOutputAsSource_data() {
    QTest::addColumn<QString>("source");
    QTest::newRow("same name") << "C:\\out.zip";
    QTest::newRow("other letter case") << "C:\\OUT.ZIP";
    // A hard link has its own name yet is the same file, so it is caught only by comparing the
    // file itself and not its name.
    QTest::newRow("hard link") << "C:\\sub\\link.zip";
  }
  void SaveFilesRefusesTheOutputAsSource() {
    QFETCH(QString, source);
    WriteTestFile(FDrive.Host(QStringLiteral("x.txt")), "data");
    const QString out = FDrive.Host(QStringLiteral("out.zip"));
    // An existing out.zip with one entry, so a truncation would show in the byte comparison below.
    QVERIFY(MakePythonArchive(out, {QStringLiteral("old.txt|old content")}).Exit == 0);
    QDir().mkpath(FDrive.Host(QStringLiteral("sub")));
    QVERIFY(::link(QFile::encodeName(out).constData(),
                   QFile::encodeName(FDrive.Host(QStringLiteral("sub/link.zip"))).constData()) == 0);
    const QByteArray before = ReadTestFile(out);

    TZvZipManager manager;
    const auto error = ErrorOf([&] {
      manager.SaveFiles({QStringLiteral("C:\\x.txt"), source}, QString(), QStringLiteral("C:\\out.zip"), false);
    });
    QVERIFY(error);
    QVERIFY2(error->contains(QStringLiteral("it is the archive itself")), qPrintable(*error));
    // Refused before anything is written: out.zip keeps its old bytes.
    QCOMPARE(ReadTestFile(out), before);
  }

  void AddFileRefusesTheArchiveItself() {
    MakeThreeEntryArchive();
    const QString zip = FDrive.Host(QStringLiteral("a.zip"));
    const QByteArray before = ReadTestFile(zip);
    TZvZipManager manager;
    manager.Open(QStringLiteral("C:\\a.zip"));
    // The archive's own name in other letters, named as a source while it is open.
    const auto error = ErrorOf([&] { manager.AddFile(QStringLiteral("C:\\A.ZIP")); });
    QVERIFY(error);
    QVERIFY2(error->contains(QStringLiteral("it is the archive itself")), qPrintable(*error));
    QCOMPARE(ReadTestFile(zip), before);
    manager.Close();
    // Close writes back the unchanged archive byte for byte, with no trace of the refused add.
    QCOMPARE(ReadTestFile(zip), before);
  }

  // A device or a FIFO where a source was expected is refused before it is
  // read: /dev/zero would otherwise be deflated up to the 4 GiB limit.
  void AddFileRefusesWhatIsNoPlainFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to /dev/zero") << "device";
    QTest::newRow("FIFO") << "fifo";
  }
  void AddFileRefusesWhatIsNoPlainFile() {
    QFETCH(QString, kind);
    MakeThreeEntryArchive();
    const QString zip = FDrive.Host(QStringLiteral("a.zip"));
    const QByteArray before = ReadTestFile(zip);
    const QString odd = FDrive.Host(QStringLiteral("odd.txt"));
    // A symbolic link to a character device; the check is on what the link leads to.
    if (kind == QLatin1String("device"))
      QVERIFY(QFile::link(QStringLiteral("/dev/zero"), odd));
    else
      QCOMPARE(::mkfifo(QFile::encodeName(odd).constData(), 0644), 0);
    TZvZipManager manager;
    manager.Open(QStringLiteral("C:\\a.zip"));
    const auto error = ErrorOf([&] { manager.AddFile(QStringLiteral("C:\\odd.txt")); });
    QVERIFY(error);
    QVERIFY2(error->contains(QStringLiteral("it is not a plain file")), qPrintable(*error));
    manager.Close();
    QCOMPARE(ReadTestFile(zip), before);
  }

  // An entry of 4,294,967,295 bytes would need the Zip64 marker as its size.
  // Refused before it is read; the archive keeps the entries before it.
  void EntryOfTheZip64MarkerSizeIsRefused() {
    WriteTestFile(FDrive.Host(QStringLiteral("x.txt")), "data");
    // A sparse file of exactly 0xFFFFFFFF bytes: its size would be the Zip64 marker itself, at no
    // disk cost.
    QVERIFY(MakeSparseFile(FDrive.Host(QStringLiteral("big.bin")), Zip64Marker));
    TZvZipManager manager;
    const auto error = ErrorOf([&] {
      manager.SaveFiles({QStringLiteral("C:\\x.txt"), QStringLiteral("C:\\big.bin")}, QString(),
                        QStringLiteral("C:\\out.zip"), false);
    });
    QVERIFY(error);
    QVERIFY2(error->contains(QStringLiteral("4 GiB")), qPrintable(*error));
    QStringList names;
    // The archive stays readable by the program's own lister, with the entry written before the
    // refused source.
    QVERIFY(GetZipFileList(QStringLiteral("C:\\out.zip"), names));
    QCOMPARE(names, QStringList{"x.txt"});
    QString report;
    QVERIFY2(ArchiveTestsClean(FDrive.Host(QStringLiteral("out.zip")), report), qPrintable(report));
  }

  // An archive behind a stub of holes that leaves it 300 bytes below 4 GiB:
  // a small entry fits; one whose data, central record and end record would
  // not is refused, and the archive stays readable with the entries it had.
  void EntryBeyondTheLastOffsetIsRefused() {
    const QString zip = FDrive.Host(QStringLiteral("a.zip"));
    // 0xFFFFFFFF minus 300 bytes of holes put before the archive.
    const qint64 shift = Zip64Marker - 300;
    QVERIFY(MakeSparseFile(zip, shift));
    {
      QFile file(zip);
      QVERIFY(file.open(QIODevice::Append));
      // The end-of-central-directory signature followed by 18 zero bytes: an empty archive with no
      // entries and no comment, its end record 278 bytes below the marker.
      file.write(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    }
    WriteTestFile(FDrive.Host(QStringLiteral("a.txt")), "x");
    WriteTestFile(FDrive.Host(QStringLiteral("b.txt")), Noise(200));

    TZvZipManager manager;
    manager.Open(QStringLiteral("C:\\a.zip"));
    // One byte of data, with its headers and records, still fits below the marker.
    manager.AddFile(QStringLiteral("C:\\a.txt"));
    const qint64 sizeBefore = QFileInfo(zip).size();
    // 200 bytes of noise barely compress, so its data, central record and end record would pass
    // the marker.
    const auto error = ErrorOf([&] { manager.AddFile(QStringLiteral("C:\\b.txt")); });
    QVERIFY(error);
    QVERIFY2(error->contains(QStringLiteral("4 GiB")), qPrintable(*error));
    manager.Close();

    QVERIFY(QFileInfo(zip).size() <= Zip64Marker);
    // Less than 200 bytes more than before the refused add: none of b.txt's data stayed.
    QVERIFY(QFileInfo(zip).size() < sizeBefore + 200);
    QStringList names;
    QVERIFY(GetZipFileList(QStringLiteral("C:\\a.zip"), names));
    QCOMPARE(names, QStringList{"a.txt"});
    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out"), false));
    QCOMPARE(HostTree(FDrive.Host(QStringLiteral("out"))), (QMap<QString, QByteArray>{{"a.txt", "x"}}));
  }

  // Replacing B.txt on a disk that fills up while the new content is written:
  // the archive is left as it was, byte for byte, the old B.txt included.
  void FailedReplaceKeepsTheOldEntry() {
    MakeThreeEntryArchive();
    const QString zip = FDrive.Host(QStringLiteral("a.zip"));
    const QByteArray before = ReadTestFile(zip);
    // 640 KiB of noise, too large to fit under the limit set below.
    WriteTestFile(FDrive.Host(QStringLiteral("new/b.txt")), Noise(640 << 10)); // more than one buffer

    TZvZipManager manager;
    manager.Open(QStringLiteral("C:\\a.zip"));
    std::optional<QString> error;
    {
      // Only 4,096 bytes of room over the archive's current size, far less than the new content
      // needs, so writing it fails with EFBIG partway through.
      const TFileSizeLimit full(before.size() + 4096);
      error = ErrorOf([&] { manager.AddFile(QStringLiteral("C:\\new\\b.txt")); });
    }
    QVERIFY(error);
    // The EFBIG error text appears in the message.
    QVERIFY2(error->contains(QStringLiteral("File too large")), qPrintable(*error));
    QCOMPARE(ReadTestFile(zip), before);
    manager.Close();
    QCOMPARE(ReadTestFile(zip), before);
    QString report;
    QVERIFY2(ArchiveTestsClean(zip, report), qPrintable(report));
  }

  // Entries added in one session can be read back before Close, and an add
  // that fails on a full disk loses none of the entries added before it.
  void FailedAddKeepsEntriesAddedBefore() {
    MakeThreeEntryArchive();
    const QString zip = FDrive.Host(QStringLiteral("a.zip"));
    WriteTestFile(FDrive.Host(QStringLiteral("new/d.txt")), "delta");
    WriteTestFile(FDrive.Host(QStringLiteral("new/big.bin")), Noise(600 << 10));
    TZvZipManager manager;
    manager.Open(QStringLiteral("C:\\a.zip"));
    manager.AddFile(QStringLiteral("C:\\new\\d.txt"));
    std::optional<QString> error;
    {
      // The limit is 300 KiB, half of big.bin's 600 KiB of noise, so only that add fails; the
      // three entries and d.txt lie well below it.
      const TFileSizeLimit full(300 << 10);
      error = ErrorOf([&] { manager.AddFile(QStringLiteral("C:\\new\\big.bin")); });
    }
    QVERIFY(error);
    QVERIFY2(error->contains(QStringLiteral("File too large")), qPrintable(*error));
    // Extraction before Close must find d.txt, added in this session.
    manager.ExtractFile(QStringLiteral("d.txt"), QStringLiteral("C:\\early"));
    QCOMPARE(ReadTestFile(FDrive.Host(QStringLiteral("early/d.txt"))), QByteArray("delta"));
    manager.Close();
    QString report;
    QVERIFY2(ArchiveTestsClean(zip, report), qPrintable(report));
    // After Close, d.txt is in the archive with the three original entries, and big.bin is not.
    QCOMPARE(PythonNames(zip), (QStringList{"a.txt", "B.txt", "c.txt", "d.txt"}));
    QCOMPARE(PythonRead(zip, QStringLiteral("d.txt")), QByteArray("delta"));
  }
};

// Registers TestZipEdit as a test of the shared test main.
ZV_TEST(TestZipEdit)
#include "tst_ZipEdit.moc"
