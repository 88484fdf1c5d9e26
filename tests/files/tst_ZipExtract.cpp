// ExtractZipFile, GetZipFileList and GetZipFirstFileName: invalid files give
// false or "", valid ones are listed and extracted with overwrite, folders,
// attributes and progress levels.
#include "files/ZvProgressbarForm.h"
#include "files/ZvZipFile.h"
#include "files/_ZvFileUtils.h"
#include "platform/machine/ZvError.h"
#include "platform/disk/ZvReplacingFile.h"
#include "tests/common/ZvTestMain.h"
#include "tests/common/ZvZipFixture.h"

#include <QScopeGuard>
#include <QTest>
#include <ctime>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Qt Test calls init before and cleanup after every slot, so FDrive is started and stopped around
// each test. The code under test gets drive paths such as C:\a.zip, while the checks reach the
// same files on the host through FDrive.Host.
class TestZipExtract : public QObject {
  Q_OBJECT
  TZvZipTestDrive FDrive;

  // Writes C:\a.zip; AEntries as MakePythonArchive takes them.
  void MakeArchive(const QStringList &AEntries) {
    // MakePythonArchive returns the tool's exit code and error output; a nonzero exit fails the
    // test with that output as the message.
    const TToolRun made = MakePythonArchive(FDrive.Host(QStringLiteral("a.zip")), AEntries);
    QVERIFY2(made.Exit == 0, made.Err.constData());
  }

private slots:
  void init() {
    FDrive.Start();
  }
  void cleanup() { FDrive.Stop(); }

  void InvalidFileGivesFalseAndEmptyList_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("plain text named .zip") << "text";
    QTest::newRow("missing file") << "missing";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("end record cut off") << "cut";
  }
  void InvalidFileGivesFalseAndEmptyList() {
    QFETCH(QString, kind);
    // The "missing" kind matches no branch, so no a.zip is written at all.
    if (kind == QLatin1String("text"))
      WriteTestFile(FDrive.Host(QStringLiteral("a.zip")), "just some text, PK but no end record\n");
    else if (kind == QLatin1String("folder"))
      QDir().mkpath(FDrive.Host(QStringLiteral("a.zip")));
    else if (kind == QLatin1String("cut")) {
      MakeArchive({QStringLiteral("x.txt|x")});
      // The archive is first written whole, then its last 10 bytes are dropped. That cuts into the
      // end-of-central-directory record, which is 22 bytes when there is no comment, so no
      // complete end record remains.
      QFile::resize(FDrive.Host(QStringLiteral("a.zip")), QFileInfo(FDrive.Host(QStringLiteral("a.zip"))).size() - 10);
    }
    // Even when the archive is refused, the destination folder and its parent out must be created
    // and left empty, as the next two checks require.
    QVERIFY(!ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out\\deep"), false));
    QVERIFY(QFileInfo(FDrive.Host(QStringLiteral("out/deep"))).isDir());
    QCOMPARE(HostTree(FDrive.Host(QStringLiteral("out/deep"))).size(), 0);
    // The list starts non-empty, so an empty result proves that GetZipFileList clears it on
    // failure instead of keeping earlier contents.
    QStringList names{QStringLiteral("left over")};
    QVERIFY(!GetZipFileList(QStringLiteral("C:\\a.zip"), names));
    QCOMPARE(names, QStringList());
    QCOMPARE(GetZipFirstFileName(QStringLiteral("C:\\a.zip")), QString());
  }

  // Unlike the rows above, an archive with no entries is valid. Extraction and listing both return
  // true, yet nothing is written and the list seeded with a stale name comes back empty.
  void ZeroEntriesExtractNothing() {
    MakeArchive({});
    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out"), false));
    QCOMPARE(HostTree(FDrive.Host(QStringLiteral("out"))).size(), 0);
    QStringList names{QStringLiteral("left over")};
    QVERIFY(GetZipFileList(QStringLiteral("C:\\a.zip"), names));
    QCOMPARE(names, QStringList());
    QCOMPARE(GetZipFirstFileName(QStringLiteral("C:\\a.zip")), QString());
  }

  void FirstNameIsFirstCentralEntryEvenAFolder() {
    // The folder entry comes first, so the first central record is "setup/" with its trailing
    // slash, not the executable inside it.
    MakeArchive({QStringLiteral("setup/"), QStringLiteral("setup/Setup.exe|MZ")});
    QCOMPARE(GetZipFirstFileName(QStringLiteral("C:\\a.zip")), QStringLiteral("setup/"));
  }

  // Same-named files are replaced, also when their letter case differs;
  // other files stay. Folders of the stored path are created.
  void ReExtractionOverwrites() {
    // As the expected tree below shows, each entry string is split at "|" into the stored path and
    // its content.
    MakeArchive({QStringLiteral("Docs/ReadMe.txt|new text"), QStringLiteral("top.txt|top")});
    // This name differs from Docs/ReadMe.txt only in letter case, and its content is longer than
    // "new text". The expected tree therefore checks two things: the existing upper-case name is
    // kept, and no old bytes remain after the new content.
    WriteTestFile(FDrive.Host(QStringLiteral("out/docs/README.TXT")), "old text, longer than the new one");
    WriteTestFile(FDrive.Host(QStringLiteral("out/mine.txt")), "keep me");
    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out"), false));
    // The edit between the two runs makes the second extraction prove that it also replaces a file
    // it wrote itself.
    WriteTestFile(FDrive.Host(QStringLiteral("out/top.txt")), "changed by the user");
    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out\\"), false));
    // HostTree lists folders with a trailing slash and an empty value. "docs/" keeps the case of
    // the folder that already existed, not the archive's "Docs".
    const QMap<QString, QByteArray> expected{{"docs/", {}},
                                             {"docs/README.TXT", "new text"},
                                             {"mine.txt", "keep me"},
                                             {"top.txt", "top"}};
    QCOMPARE(HostTree(FDrive.Host(QStringLiteral("out"))), expected);
  }

  void EmptyDestDirIsRootOfCurrentDrive() {
    MakeArchive({QStringLiteral("rooted.txt|r")});
    // With an empty destination, the entry lands at the top of FDrive.Host, the root of the
    // current drive.
    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QString(), false));
    QCOMPARE(ReadTestFile(FDrive.Host(QStringLiteral("rooted.txt"))), QByteArray("r"));
  }

  // MS-DOS hosts give the read-only attribute, Unix hosts their mode; a
  // symbolic link becomes a plain file holding its target.
  void AttributesFollowTheHostThatMadeTheEntry_data() {
    // Rows whose attributes carry no Unix mode expect the mode a new file gets. A read-only row
    // clears only the write bits, for example 0644 & ~0222 gives 0444.
    const uint fresh = DefaultFilePermissions();
    QTest::addColumn<int>("madeOn");
    QTest::addColumn<uint>("externalAttributes");
    QTest::addColumn<uint>("mode");
    // In MS-DOS attributes, 0x21 is read-only (0x01) plus archive (0x20); 0x20 alone leaves the
    // file writable.
    QTest::newRow("MS-DOS read-only") << int(ZipHostMsDos) << 0x21u << (fresh & ~0222u);
    QTest::newRow("MS-DOS archive") << int(ZipHostMsDos) << 0x20u << fresh;
    // Unix hosts keep st_mode in the upper 16 bits of the external attributes. 0100750 is the
    // regular-file type with permissions 0750, and only the 0750 part is expected.
    QTest::newRow("Unix 0750") << int(ZipHostUnix) << (0100750u << 16) << 0750u;
    QTest::newRow("Unix 0444") << int(ZipHostUnix) << (0100444u << 16) << 0444u;
    // 0120777 is the symbolic-link type. The expected mode is the default rather than 0777,
    // because the entry becomes a plain file.
    QTest::newRow("Unix symbolic link") << int(ZipHostUnix) << (0120777u << 16) << fresh;
  }
  void AttributesFollowTheHostThatMadeTheEntry() {
    QFETCH(int, madeOn);
    QFETCH(uint, externalAttributes);
    QFETCH(uint, mode);
    // The script stores one entry "f" with a fixed time and the row's host and attributes. Its
    // content is a relative path leading upward, so a link made from it would point outside the
    // destination.
    const TToolRun made = RunPython(QStringLiteral("import sys,zipfile\n"
                                                   "i = zipfile.ZipInfo('f', (2021, 6, 7, 8, 9, 10))\n"
                                                   "i.create_system = int(sys.argv[2])\n"
                                                   "i.external_attr = int(sys.argv[3])\n"
                                                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                                   "    z.writestr(i, '../../outside')\n"),
                                    {FDrive.Host(QStringLiteral("a.zip")), QString::number(madeOn),
                                     QString::number(externalAttributes)});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out"), false));
    const QFileInfo file(FDrive.Host(QStringLiteral("out/f")));
    QVERIFY(file.isFile() && !file.isSymLink());
    QCOMPARE(ReadTestFile(file.filePath()), QByteArray("../../outside"));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(file.filePath()).constData(), &st), 0);
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits, so the result can be compared with the row's mode.
    QCOMPARE(uint(st.st_mode & 07777), mode);
    // 08:09:10 has an even second count, which the two-second resolution of MS-DOS times keeps
    // exactly; it is compared as a local time.
    QCOMPARE(file.lastModified(), QDateTime(QDate(2021, 6, 7), QTime(8, 9, 10)));
  }

  // A Deflate entry of 1.3 MB whose first piece of input (one buffer's
  // worth) decodes to exactly one buffer of output: the next piece must
  // still be fed although the output buffer was full.
  void InputEndingAsTheOutputFillsIsFedOn() {
    // The script builds a raw Deflate stream: k zeros, sync-flushed, then stored blocks of at most
    // L bytes, each behind a 5-byte header. If the cut at B input bytes falls at offset p inside
    // block m, the input there is len(head) + m*(L+5) + 5 + p and the output is k + m*L + p. These
    // are equal when k = len(head) + 5*(m+1). The loop repeats until k is stable, because a new k
    // can change len(head).
    const TToolRun made = RunPython(QStringLiteral(
        "import sys, zlib, struct\n"
        "B, L = int(sys.argv[2]), 65535\n"
        "def zeros(k):\n"
        "    c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
        "    return c.compress(bytes(k)) + c.flush(zlib.Z_SYNC_FLUSH)\n"
        "# k zeros, then stored blocks of L bytes: the cut at B input bytes falls inside\n"
        "# block m, and the output there is B too when k = len(head) + 5 * (m + 1).\n"
        "k = 40\n"
        "for _ in range(50):\n"
        "    head = zeros(k)\n"
        "    m = (B - len(head) - 5) // (L + 5)\n"
        "    k, old = len(head) + 5 * (m + 1), k\n"
        "    if k == old and len(zeros(k)) == len(head): break\n"
        "head = zeros(k)\n"
        "p = B - len(head) - m * (L + 5) - 5\n"
        "assert 0 < p < L and k + m * L + p == B\n"
        "payload = bytes((i * 7919 + i // 251) & 255 for i in range(1300000))\n"
        "blocks = [payload[i:i + L] for i in range(0, len(payload), L)]\n"
        "data = head + b''.join(bytes([i == len(blocks) - 1]) + struct.pack('<HH', len(b), len(b) ^ 0xffff) + b\n"
        "                       for i, b in enumerate(blocks))\n"
        "plain = bytes(k) + payload\n"
        "crc, name = zlib.crc32(plain), b'big.bin'\n"
        "local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, crc, len(data), len(plain), len(name), 0)\n"
        "central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0x21, crc, len(data), len(plain),\n"
        "                      len(name), 0, 0, 0, 0, 0, 0)\n"
        "end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, 46 + len(name), 30 + len(name) + len(data), 0)\n"
        "open(sys.argv[1], 'wb').write(local + name + data + central + name + end)\n"
        "open(sys.argv[1] + '.plain', 'wb').write(plain)\n"),
        {FDrive.Host(QStringLiteral("a.zip")), QString::number(TZipFile::DefaultBufferSize)});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    QString report;
    // The hand-built archive must pass ArchiveTestsClean first, so a later mismatch points at the
    // extractor rather than at the script.
    QVERIFY2(ArchiveTestsClean(FDrive.Host(QStringLiteral("a.zip")), report), qPrintable(report));
    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out"), false));
    // The .plain file holds k zeros followed by the 1,300,000-byte payload, which is the whole
    // expected output.
    QCOMPARE(ReadTestFile(FDrive.Host(QStringLiteral("out/big.bin"))), ReadTestFile(FDrive.Host(QStringLiteral("a.zip.plain"))));
  }


  // Bytes after an entry's Deflate stream, counted in its compressed size,
  // are left unread, and the next entry inflated on the same thread starts
  // from its own data, not from what the first one left.
  void BytesAfterTheDeflateStreamStayWithTheirEntry() {
    // The script inserts 8 bytes right behind a.txt's compressed data, at 30 (local header) + 5
    // (name) + the compressed size read at offset 18. It then adds 8 to a.txt's sizes in both
    // headers, to b.txt's header offset and to the directory offset. cd adds its 8 by hand because
    // it is read before that field grows.
    const TToolRun made = RunPython(QStringLiteral(
        "import sys, zipfile, struct\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('a.txt', 'first ' * 50)\n"
        "    z.writestr('b.txt', 'second ' * 50)\n"
        "d = bytearray(open(sys.argv[1], 'rb').read())\n"
        "def grow(o): struct.pack_into('<I', d, o, struct.unpack_from('<I', d, o)[0] + 8)\n"
        "at = 30 + 5 + struct.unpack_from('<I', d, 18)[0]\n"
        "d[at:at] = b'padding!'\n"
        "eocd = d.rfind(b'PK\\x05\\x06')\n"
        "cd = struct.unpack_from('<I', d, eocd + 16)[0] + 8\n"
        "for o in (18, cd + 20, d.find(b'PK\\x01\\x02', cd + 4) + 42, eocd + 16): grow(o)\n"
        "open(sys.argv[1], 'wb').write(d)\n"),
        {FDrive.Host(QStringLiteral("a.zip"))});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    QString report; // unzip and Python read both entries
    QVERIFY2(ArchiveTestsClean(FDrive.Host(QStringLiteral("a.zip")), report), qPrintable(report));
    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out"), false));
    // Exact contents for both entries: the padding is neither appended to a.txt nor taken as the
    // start of b.txt's stream.
    QCOMPARE(HostTree(FDrive.Host(QStringLiteral("out"))),
             (QMap<QString, QByteArray>{{"a.txt", QByteArray("first ").repeated(50)},
                                        {"b.txt", QByteArray("second ").repeated(50)}}));
  }

  // 65,535 entries fit the end record's count without Zip64 records.
  void FullEntryCountWithoutZip64() {
    // The script writes 65,535 empty stored entries, e00000 to e65534. Each central record ends
    // with len(out) taken before its local header is added, which is that header's offset. The end
    // record's counts match the records actually present.
    const TToolRun made = RunPython(QStringLiteral(
        "import sys, struct\n"
        "out, central = bytearray(), bytearray()\n"
        "for i in range(65535):\n"
        "    name = b'e%05d' % i\n"
        "    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 10, 0, 0, 0, 0x21, 0, 0, 0,\n"
        "                           len(name), 0, 0, 0, 0, 0, len(out)) + name\n"
        "    out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, 0, 0, 0, 0x21, 0, 0, 0, len(name), 0) + name\n"
        "end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 65535, 65535, len(central), len(out), 0)\n"
        "open(sys.argv[1], 'wb').write(out + central + end)\n"),
        {FDrive.Host(QStringLiteral("a.zip"))});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    QStringList names;
    QVERIFY(GetZipFileList(QStringLiteral("C:\\a.zip"), names));
    QCOMPARE(names.size(), 65535);
    QCOMPARE(names.first(), QStringLiteral("e00000"));
    QCOMPARE(names.last(), QStringLiteral("e65534"));
    // The whole list must equal, in order, what PythonNames reads from the same file.
    QCOMPARE(names, PythonNames(FDrive.Host(QStringLiteral("a.zip"))));
  }

  // Thousands of tiny entries go through several threads (each run starts
  // them anew); the result is unzip's, file for file and time for time.
  void ManyTinyEntriesMatchUnzip() {
    // Entry i goes to folder d(i % 30), dated in month 1 + i % 12, holding "line i" repeated 1 + i
    // % 7 times. For i = 8 that is d08/t0008.txt, dated September, with two lines.
    const TToolRun made = RunPython(QStringLiteral(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for i in range(3000):\n"
        "        z.writestr(zipfile.ZipInfo('d%02d/t%04d.txt' % (i % 30, i), (2001, 1 + i % 12, 3, 4, 5, 6)),\n"
        "                   'line %d\\n' % i * (1 + i % 7))\n"),
        {FDrive.Host(QStringLiteral("a.zip"))});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    // unzip extracts the same archive into ref, and that tree is the reference for every run.
    const TToolRun unzip = RunShell(QStringLiteral("unzip -q a.zip -d ref"), FDrive.Root());
    QVERIFY2(unzip.Exit == 0, unzip.Err.constData());
    const QMap<QString, QByteArray> expected = HostTree(FDrive.Host(QStringLiteral("ref")));
    QCOMPARE(expected.size(), 3000 + 30);
    // The output is removed before each of the four runs, so every run starts from an empty folder
    // and is compared whole.
    for (int run = 0; run < 4; ++run) {
      QDir(FDrive.Host(QStringLiteral("out"))).removeRecursively();
      QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out"), false));
      QCOMPARE(HostTree(FDrive.Host(QStringLiteral("out"))), expected);
    }
    // The first and last entries are dated January and December (1 + 2999 % 12 = 12), so times are
    // checked at both ends of the year.
    for (const char *name : {"d00/t0000.txt", "d29/t2999.txt"})
      QCOMPARE(QFileInfo(FDrive.Host(QStringLiteral("out/") + QLatin1String(name))).lastModified(),
               QFileInfo(FDrive.Host(QStringLiteral("ref/") + QLatin1String(name))).lastModified());
  }

  // Two processes extracting one archive over the files of an earlier
  // extraction, at the same moment: both succeed, every file is whole and
  // nothing hidden stays behind.
  void TwoExtractionsOverOneFolder() {
    QStringList entries;
    // Entry f<i> holds 100 + i copies of x, from 100 bytes in f0 to 299 in f199, so a file cut
    // short shows a different size.
    for (int i = 0; i < 200; ++i)
      entries.append(QStringLiteral("f%1.txt|%2").arg(i).arg(QString(100 + i, QLatin1Char('x'))));
    MakeArchive(entries);
    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out"), false));
    const auto expected = HostTree(FDrive.Host(QStringLiteral("out")));
    for (int round = 0; round < 10; ++round) {
      pid_t children[2];
      for (pid_t &child : children) {
        // Each round forks two children that extract into the same folder at once; the parent only
        // waits.
        child = ::fork();
        if (child == 0) {
          // Each child leaves through _exit, which skips the atexit handlers and static
          // destructors inherited from the parent. Exit code 0 means true, 1 means false, and 2
          // means an EZvError was raised, with its message printed to stderr.
          try {
            ::_exit(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out"), false) ? 0 : 1);
          } catch (const EZvError &E) {
            ::fprintf(stderr, "%s\n", qPrintable(E.Message()));
            ::_exit(2);
          }
        }
      }
      for (const pid_t child : children) {
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QStringLiteral("round %1").arg(round)));
      }
      // After every round the tree must equal the first extraction's, so any extra file HostTree
      // lists, or any file that is not whole, fails the round.
      QCOMPARE(HostTree(FDrive.Host(QStringLiteral("out"))), expected);
    }
  }

  // Entry times are local times: whatever form TZ takes, the file gets the
  // time unzip gives it (Qt cannot read a zone TZ names by its file's path).
  void TimesFollowTheZoneTZNames_data() {
    // TZ is given in three forms: a colon followed by a zone file path, a zone name, and a POSIX
    // rule. The rule means UTC+1, with daylight time from 02:00 on the last Sunday of March to
    // 03:00 on the last Sunday of October.
    QTest::addColumn<QByteArray>("tz");
    QTest::newRow("zone file by path") << QByteArray(":/usr/share/zoneinfo/America/New_York");
    QTest::newRow("zone by name") << QByteArray("Asia/Tokyo");
    QTest::newRow("POSIX rule") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3");
  }
  void TimesFollowTheZoneTZNames() {
    QFETCH(QByteArray, tz);
    if (!QFileInfo::exists(QStringLiteral("/usr/share/zoneinfo/America/New_York")))
      QSKIP("no zone files on this machine");
    // The test keeps both the old value and whether TZ was set at all, because setting it back to
    // an empty value is not the same as unsetting it.
    const QByteArray oldTz = qgetenv("TZ");
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    const auto restore = qScopeGuard([&] {
      if (hadTz)
        qputenv("TZ", oldTz);
      else
        qunsetenv("TZ");
      ::tzset();
    });
    // TZ is set, and tzset is called, before anything is made or extracted, so the C library's
    // local-time conversions use the row's zone throughout.
    qputenv("TZ", tz);
    ::tzset();
    // One time falls in January and one in July, so for the zones with daylight time one lands in
    // standard time and the other in daylight time.
    const TToolRun made = RunPython(QStringLiteral(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr(zipfile.ZipInfo('winter.txt', (2020, 1, 15, 12, 0, 0)), 'w')\n"
        "    z.writestr(zipfile.ZipInfo('summer.txt', (2020, 7, 15, 12, 0, 0)), 's')\n"),
        {FDrive.Host(QStringLiteral("a.zip"))});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    const TToolRun unzip = RunShell(QStringLiteral("unzip -q a.zip -d ref"), FDrive.Root());
    QVERIFY2(unzip.Exit == 0, unzip.Err.constData());
    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out"), false));
    // Both files are compared in seconds since the epoch against what unzip set, so both tools
    // must turn the same stored local time into the same instant.
    for (const char *name : {"winter.txt", "summer.txt"})
      QCOMPARE(QFileInfo(FDrive.Host(QStringLiteral("out/") + QLatin1String(name))).lastModified().toSecsSinceEpoch(),
               QFileInfo(FDrive.Host(QStringLiteral("ref/") + QLatin1String(name))).lastModified().toSecsSinceEpoch());
  }

  // A raised stop flag ends the extraction with an error inside the first
  // entry that has data: no file is written.
  void StopFlagEndsTheExtraction() {
    // The folder entry sub/ has no data, so the stop takes effect at sub/a.txt, before b.txt is
    // reached.
    MakeArchive({QStringLiteral("sub/"), QStringLiteral("sub/a.txt|alpha"), QStringLiteral("b.txt|beta")});
    const std::atomic<bool> stop{true};
    try {
      ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out"), false, &stop);
      QFAIL("the extraction went on");
    } catch (const EZvError &E) {
      QVERIFY2(E.Message().contains(QStringLiteral("stopped")), qPrintable(E.Message()));
    }
    QVERIFY(!QFileInfo::exists(FDrive.Host(QStringLiteral("out/sub/a.txt"))));
    QVERIFY(!QFileInfo::exists(FDrive.Host(QStringLiteral("out/b.txt"))));
  }

  // Every progress level started is ended, also when extracting raises.
  void ProgressLevelsAreEnded() {
    MakeArchive({QStringLiteral("x.txt|x")});
    WriteTestFile(FDrive.Host(QStringLiteral("src.txt")), "s");
    // Passing true asks for progress. Afterwards the global ProgressBarForm must be null again,
    // showing that every level started has been ended.
    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out"), true));
    QVERIFY(ProgressBarForm == nullptr);
    TZvZipManager manager;
    QVERIFY(manager.SaveFiles({QStringLiteral("C:\\src.txt")}, QString(), QStringLiteral("C:\\b.zip"), true));
    QVERIFY(ProgressBarForm == nullptr);

    // A source file that does not exist makes SaveFiles raise, and the check after it shows the
    // levels are ended on that path too.
    QVERIFY_THROWS_EXCEPTION(EZvError, manager.SaveFiles({QStringLiteral("C:\\missing.txt")}, QString(),
                                                         QStringLiteral("C:\\b.zip"), true));
    QVERIFY(ProgressBarForm == nullptr);
    QByteArray data = ReadTestFile(FDrive.Host(QStringLiteral("a.zip")));
    // Offset 35 is the 30-byte local header plus the 5-byte name "x.txt", so the first byte of the
    // entry's data is flipped.
    data[30 + 5] = char(data[30 + 5] ^ 0x55); // damage the compressed data
    WriteTestFile(FDrive.Host(QStringLiteral("a.zip")), data);
    QVERIFY_THROWS_EXCEPTION(EZvError, ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\out"), true));
    QVERIFY(ProgressBarForm == nullptr);
  }
};

ZV_TEST(TestZipExtract)
#include "tst_ZipExtract.moc"
