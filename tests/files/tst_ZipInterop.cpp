// Archives made by Info-ZIP zip, bsdtar and Python's zipfile: our listing
// and extraction agree with theirs, name for name and byte for byte.
#include "files/_ZvFileUtils.h"
#include "tests/common/ZvTestMain.h"
#include "tests/common/ZvZipFixture.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Checks the zip reader against archives written by external tools. Each data row runs a shell
// command that builds a.zip from a source tree. The test then lists and extracts it through
// GetZipFileList and ExtractZipFile, extracts it again with a reference tool, and compares names,
// trees, times and execute bits. init builds fresh src and utf8 trees on the drive before each row
// and cleanup stops the drive after it, so every row starts from the same files.
// NamesWithoutUtf8Flag builds its own archive with patched name bytes and checks only the decoded
// names.
class TestZipInterop : public QObject {
  Q_OBJECT
  TZvZipTestDrive FDrive;

private slots:
  void init() {
    FDrive.Start();
    const QString src = FDrive.Root() + QStringLiteral("/src/");
    // Nested folders, an empty file and a space in a name each bring their own kind of entry and
    // path into the comparison.
    WriteTestFile(src + QStringLiteral("dir/sub/file.txt"), "hello\n");
    WriteTestFile(src + QStringLiteral("empty.txt"), QByteArray());
    WriteTestFile(src + QStringLiteral("spaced name.txt"), "spaces\n");
    // The loop stops at the first size of at least 400000 bytes; a newline follows each number
    // whose index is a multiple of 13, a space the others.
    QByteArray big;
    for (int i = 0; big.size() < 400000; ++i)
      big += QByteArray::number(i * 7919 % 100003) + (i % 13 ? " " : "\n");
    WriteTestFile(src + QStringLiteral("big.txt"), big);
    WriteTestFile(src + QStringLiteral("exec.sh"), "#!/bin/sh\necho hi\n");
    // The owner gets read, write and execute, the group read and execute; the time loop of the
    // extraction test compares only the owner execute bit with this source.
    QFile::setPermissions(src + QStringLiteral("exec.sh"), QFile::ReadOwner | QFile::WriteOwner |
                                                                QFile::ExeOwner | QFile::ReadGroup |
                                                                QFile::ExeGroup);
    // An empty folder reaches the archive only as a folder entry, which HostTree records as
    // "emptydir/".
    QDir().mkpath(src + QStringLiteral("emptydir"));
    const QString utf8 = FDrive.Root() + QStringLiteral("/utf8/");
    WriteTestFile(utf8 + QStringLiteral("città/perché.txt"), "caffè\n");
    WriteTestFile(utf8 + QStringLiteral("日本語.txt"), "nihongo\n");
  }
  void cleanup() { FDrive.Stop(); }

  void ExtractionMatchesReference_data() {
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("command"); // run in the tree's folder, writes ../a.zip
    QTest::addColumn<QString>("reference");
    // -o overwrites without asking and -d puts the tree under ref, the folder HostTree reads for
    // the comparison.
    const QString unzip = QStringLiteral("unzip -o -q a.zip -d ref");
    const QString python = QStringLiteral("python3 -c \"import zipfile; zipfile.ZipFile('a.zip').extractall('ref')\"");
    QTest::newRow("zip -r") << "src" << "zip -r -q ../a.zip ." << unzip;
    QTest::newRow("zip stored") << "src" << "zip -r -q -0 ../a.zip ." << unzip;
    QTest::newRow("zip comment") << "src" << "echo 'a comment' | zip -r -q -z ../a.zip ." << unzip;
    QTest::newRow("zip -fd descriptors") << "src" << "zip -r -q -fd ../a.zip ." << unzip;
    // Writing to a pipe keeps zip from seeking back into the archive it writes.
    QTest::newRow("zip streamed out") << "src" << "zip -r -q - . | cat > ../a.zip" << unzip;
    // With both names "-", zip reads its one entry from standard input and writes the archive to
    // standard output.
    QTest::newRow("zip streamed in") << "src" << "cat big.txt | zip -q - - | cat > ../a.zip" << unzip;
    QTest::newRow("bsdtar") << "src" << "bsdtar -a -cf ../a.zip ." << unzip;
    QTest::newRow("bsdtar stored") << "src" << "bsdtar --format zip --options zip:compression=store -cf ../a.zip ."
                                   << unzip;
    QTest::newRow("bsdtar utf-8") << "utf8" << "bsdtar -a -cf ../a.zip ." << python;
    // Info-ZIP on Linux stores raw UTF-8 with neither the flag nor a Unicode
    // path field; bsdtar in a UTF-8 locale takes the names as they are.
    QTest::newRow("zip utf-8") << "utf8" << "zip -r -q ../a.zip ."
                               << "mkdir ref && LC_ALL=C.UTF-8 bsdtar -xf a.zip -C ref";
    // Data before the archive: a self-extracting stub as it is, and with the
    // offsets adjusted by zip -A.
    const QString stub = QStringLiteral("zip -r -q ../plain.zip . && { head -c 3000 /dev/zero | tr '\\0' S; "
                                        "cat ../plain.zip; } > ../a.zip");
    // The 3000 filler bytes shift every offset the archive records; the next row has zip -A adjust
    // them.
    QTest::newRow("stub before the archive") << "src" << stub << python;
    QTest::newRow("stub, zip -A") << "src" << stub + QStringLiteral(" && zip -q -A ../a.zip") << unzip;
    QTest::newRow("python") << "utf8"
                            << "python3 -c \"import zipfile as z\n"
                               "with z.ZipFile('../a.zip', 'w') as a:\n"
                               "    a.writestr(z.ZipInfo('città/perché.txt', (2020, 5, 17, 10, 30, 42)), 'caffè' * 99, z.ZIP_DEFLATED)\n"
                               "    a.writestr(z.ZipInfo('日本語.txt', (2001, 2, 3, 4, 5, 6)), bytes(range(256)) * 9, z.ZIP_STORED)\n"
                               "    a.writestr('stored/empty', b'')\n\""
                            << python;
  }

  void ExtractionMatchesReference() {
    QFETCH(QString, tree);
    QFETCH(QString, command);
    QFETCH(QString, reference);
    // Every command writes ../a.zip, so the archive lands at the drive root beside the trees,
    // where hostZip and the reference commands look for it.
    const TToolRun made = RunShell(command, FDrive.Root() + QLatin1Char('/') + tree);
    QVERIFY2(made.Exit == 0, made.Err.constData());
    const QString hostZip = FDrive.Root() + QStringLiteral("/a.zip");

    // The stale name makes the comparison fail unless GetZipFileList replaces the list instead of
    // appending to it.
    QStringList names{QStringLiteral("stale")};
    QVERIFY(GetZipFileList(QStringLiteral("C:\\a.zip"), names));
    const TToolRun listed = RunShell(QStringLiteral("LC_ALL=C.UTF-8 bsdtar -tf a.zip"), FDrive.Root());
    // bsdtar prints one name per line with a final newline, so the joined list gets one too.
    QCOMPARE(names.join(QLatin1Char('\n')) + QLatin1Char('\n'), QString::fromUtf8(listed.Out));

    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\ours"), false));
    const TToolRun ref = RunShell(reference, FDrive.Root());
    QVERIFY2(ref.Exit == 0, ref.Err.constData());
    const auto ours = HostTree(FDrive.Root() + QStringLiteral("/ours"));
    // Equal maps mean the same relative paths, the same folder entries and the same bytes in every
    // file.
    QCOMPARE(ours, HostTree(FDrive.Root() + QStringLiteral("/ref")));

    // Times are the entries' MS-DOS times; execute bits follow the sources.
    const TToolRun times = RunPython(QStringLiteral(
        "import sys,zipfile,json\n"
        "def name(i):  # Info-ZIP on Unix stores UTF-8 unflagged; zipfile reads it as code page 437\n"
        "    try: return i.filename.encode('cp437').decode() if i.create_system == 3 and not i.flag_bits & 0x800 else i.filename\n"
        "    except (UnicodeError, ValueError): return i.filename\n"
        "print(json.dumps({name(i): '%04d-%02d-%02dT%02d:%02d:%02d' % i.date_time\n"
        "                  for i in zipfile.ZipFile(sys.argv[1]).infolist() if not i.is_dir()}))\n"),
        {hostZip});
    const QJsonObject expected = QJsonDocument::fromJson(times.Out).object();
    // An empty object would let the loop below pass without checking anything.
    QVERIFY(!expected.isEmpty());
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      QString rel = it.key();
      // An archive of "." can name its entries with a leading "./", which the path on disk does
      // not have.
      if (rel.startsWith(QStringLiteral("./")))
        rel = rel.mid(2);
      const QFileInfo ourFile(FDrive.Root() + QStringLiteral("/ours/") + rel);
      QVERIFY2(ourFile.isFile(), qPrintable(rel));
      // The date string has no zone, so it parses as local time; an MS-DOS time carries no zone
      // either.
      QCOMPARE(ourFile.lastModified(), QDateTime::fromString(it.value().toString(), Qt::ISODate));
      const QFileInfo source(FDrive.Root() + QLatin1Char('/') + tree + QLatin1Char('/') + rel);
      // Execute bits are checked only for the src tree, where exec.sh has the owner bit and the
      // other files do not; entries with no regular source file are skipped.
      if (source.isFile() && tree == QLatin1String("src"))
        QCOMPARE(bool(ourFile.permissions() & QFile::ExeOwner), bool(source.permissions() & QFile::ExeOwner));
    }
  }

  // Names without flag bit 11: an Info-ZIP Unicode path field with the
  // matching CRC-32 names them; else valid UTF-8 from a Unix host is UTF-8;
  // anything else is code page 437.
  void NamesWithoutUtf8Flag() {
    // zipfile sets bit 11 on any non-ASCII name, so entries get ASCII names of the same byte
    // length and the bytes are swapped in the finished file; equal lengths keep every offset
    // valid. Two entries carry a Unicode path field, one with the CRC-32 of the patched name and
    // one with the CRC-32 of other bytes.
    const TToolRun made = RunPython(QStringLiteral(
        "import sys, zipfile, zlib, struct\n"
        "def entry(name, system, extra=b''):\n"
        "    i = zipfile.ZipInfo(name, (2010, 1, 1, 0, 0, 0))\n"
        "    i.create_system, i.extra = system, extra\n"
        "    return i\n"
        "u = '\\u03a9mega.txt'.encode()\n"
        "def path_field(crc_of): return struct.pack('<HHBI', 0x7075, 5 + len(u), 1, zlib.crc32(crc_of)) + u\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr(entry('AB.txt', 3), b'cp437, not UTF-8')\n"
        "    z.writestr(entry('CD.txt', 3, path_field(b'\\xe1\\xe2.txt')), b'path field')\n"
        "    z.writestr(entry('EF.txt', 3, path_field(b'stale')), b'stale path field')\n"
        "    z.writestr(entry('GHIJKL.txt', 3), b'UTF-8 from Unix')\n"
        "    z.writestr(entry('LMNOPQ.txt', 0), b'UTF-8 bytes from MS-DOS')\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "for a, b in ((b'AB', b'\\x80\\x81'), (b'CD', b'\\xe1\\xe2'), (b'EF', b'\\xe1\\xe3'),\n"
        "             (b'GHIJKL', 'città'.encode()), (b'LMNOPQ', 'città'.encode())):\n"
        "    d = d.replace(a + b'.txt', b + b'.txt')\n"
        "open(sys.argv[1], 'wb').write(d)\n"),
        {FDrive.Root() + QStringLiteral("/a.zip")});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    QStringList names;
    QVERIFY(GetZipFileList(QStringLiteral("C:\\a.zip"), names));
    // The expected names follow the entries in the order they were written, one per rule of the
    // reader: invalid UTF-8 with no path field, a matching path field, a stale one, UTF-8 from
    // Unix, and UTF-8 bytes from MS-DOS.
    QCOMPARE(names, (QStringList{QStringLiteral("Çü.txt"), QStringLiteral("Ωmega.txt"), QStringLiteral("ßπ.txt"),
                                 QStringLiteral("città.txt"), QStringLiteral("citt├á.txt")}));
  }
};

ZV_TEST(TestZipInterop)
#include "tst_ZipInterop.moc"
