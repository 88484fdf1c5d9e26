// Hostile and damaged archives: a clear error, no crash, and nothing written
// outside the destination folder (nor anything half-written inside it).
#include "files/_ZvFileUtils.h"
#include "platform/machine/ZvError.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"
#include "tests/common/ZvZipFixture.h"

#include <QTest>

namespace {
// Builds a two-entry archive (good.txt stored, next.txt deflated) and runs
// APatch on its bytes d; cd is the central directory's offset, eocd the end
// record's, c2 the second central record's.
const char *PatchScript =
    "import sys,zipfile,struct\n"
    "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
    "    z.writestr('good.txt', 'good content ' * 20, zipfile.ZIP_STORED)\n"
    "    z.writestr('next.txt', 'next content ' * 50, zipfile.ZIP_DEFLATED)\n"
    "d = bytearray(open(sys.argv[1], 'rb').read())\n"
    "eocd = d.rfind(b'PK\\x05\\x06')\n"
    "cd = struct.unpack_from('<I', d, eocd + 16)[0]\n"
    "c2 = d.find(b'PK\\x01\\x02', cd + 4)\n"
    "def u16(o, v): struct.pack_into('<H', d, o, v)\n"
    "def u32(o, v): struct.pack_into('<I', d, o, v)\n"
    "exec(sys.argv[2])\n"
    "open(sys.argv[1], 'wb').write(d)\n";
} // namespace

class TestZipHostile : public QObject {
  Q_OBJECT
  TZvZipTestDrive FDrive;
  QString FArchive; // host path of D:\a.zip, kept off drive C:

  // Everything on drive C: outside the destination folder.
  QMap<QString, QByteArray> Outside() const {
    QMap<QString, QByteArray> tree = HostTree(FDrive.Root());
    tree.removeIf([](auto it) { return it.key().startsWith(QStringLiteral("dest/")); });
    return tree;
  }
  // Extraction must raise an error whose text holds AWords; drive C: outside
  // the destination stays as it was. Inside it lands nothing, or with
  // AGoodMayStay only the sound first entry of the patched archive.
  void ExpectRefused(const QString &AWords, bool AGoodMayStay = false) {
    QDir().mkpath(FDrive.Host(QStringLiteral("dest/inner")));
    const auto before = Outside();
    try {
      ExtractZipFile(QStringLiteral("D:\\a.zip"), QStringLiteral("C:\\dest\\inner"), false);
      QFAIL("the archive was extracted");
    } catch (const EZvError &E) {
      QVERIFY2(E.Message().contains(AWords, Qt::CaseInsensitive), qPrintable(E.Message()));
    }
    QCOMPARE(Outside(), before);
    auto inside = HostTree(FDrive.Host(QStringLiteral("dest")));
    if (AGoodMayStay && inside.contains(QStringLiteral("inner/good.txt")))
      QCOMPARE(inside.take(QStringLiteral("inner/good.txt")), QByteArray("good content ").repeated(20));
    QCOMPARE(inside, (QMap<QString, QByteArray>{{"inner/", {}}}));
  }

private slots:
  void init() {
    FDrive.Start();
    FArchive = FDrive.Machine().AddDrive('D') + QStringLiteral("/a.zip");
    WriteTestFile(FDrive.Host(QStringLiteral("evil.txt")), "original");
  }
  void cleanup() { FDrive.Stop(); }

  // A good entry comes first: names are checked before anything is written.
  // "<NUL>" stands for a NUL byte, which the host would cut the name at.
  void UnsafeNamesAreRefused_data() {
    QTest::addColumn<QString>("name");
    for (const char *name : {"../evil.txt", "../../evil.txt", "a/../../evil.txt", "./../evil.txt", "..\\evil.txt",
                             "a\\..\\..\\evil.txt", "a/..\\../evil.txt", "/evil.txt", "\\evil.txt", "//host/share/evil.txt",
                             "C:/evil.txt", "C:evil.txt", "c:\\evil.txt", "a/C:/evil.txt", "..", "../",
                             "evil.txt<NUL>.safe", "dir<NUL>/x.txt"})
      QTest::newRow(name) << QString::fromLatin1(name);
  }
  void UnsafeNamesAreRefused() {
    QFETCH(QString, name);
    const TToolRun made = RunPython(QStringLiteral("import sys,zipfile\n"
                                                   "stand_in = sys.argv[2].replace('<NUL>', '\\x01')\n"
                                                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                                   "    z.writestr('good.txt', 'good')\n"
                                                   "    z.writestr(zipfile.ZipInfo(stand_in), 'evil')\n"
                                                   "d = open(sys.argv[1], 'rb').read()\n"
                                                   "d = d.replace(stand_in.encode(), sys.argv[2].replace('<NUL>', '\\0').encode())\n"
                                                   "open(sys.argv[1], 'wb').write(d)\n"),
                                    {FArchive, name});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    QStringList names;
    QVERIFY(GetZipFileList(QStringLiteral("D:\\a.zip"), names));
    QCOMPARE(names.last(), QString(name).replace(QStringLiteral("<NUL>"), QString(QChar(0))));
    ExpectRefused(QStringLiteral("unsafe name"));
    QCOMPARE(ReadTestFile(FDrive.Host(QStringLiteral("evil.txt"))), QByteArray("original"));
  }

  // Inner ".." steps that stay inside are resolved as Windows would.
  void InnerParentStepsStayInside() {
    const TToolRun made = RunPython(QStringLiteral("import sys,zipfile\n"
                                                "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                                "    z.writestr('a/b/../c.txt', 'c')\n"),
                                 {FArchive});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    QVERIFY(ExtractZipFile(QStringLiteral("D:\\a.zip"), QStringLiteral("C:\\dest"), false));
    QCOMPARE(HostTree(FDrive.Host(QStringLiteral("dest"))), (QMap<QString, QByteArray>{{"a/", {}}, {"a/c.txt", "c"}}));
  }

  // A link entry is written as a plain file, so a later entry cannot be
  // written through it.
  void SymbolicLinkIsNotFollowed() {
    const TToolRun made = RunPython(QStringLiteral("import sys,zipfile\n"
                                                "i = zipfile.ZipInfo('link')\n"
                                                "i.create_system = 3\n"
                                                "i.external_attr = 0o120777 << 16\n"
                                                "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                                "    z.writestr(i, sys.argv[2])\n"
                                                "    z.writestr('link/evil.txt', 'evil')\n"),
                                 {FArchive, FDrive.Root()});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    QDir().mkpath(FDrive.Host(QStringLiteral("dest")));
    const auto before = Outside();
    QVERIFY_THROWS_EXCEPTION(EZvError, ExtractZipFile(QStringLiteral("D:\\a.zip"), QStringLiteral("C:\\dest"), false));
    QCOMPARE(Outside(), before);
    QCOMPARE(HostTree(FDrive.Host(QStringLiteral("dest"))), (QMap<QString, QByteArray>{{"link", FDrive.Root().toUtf8()}}));
    QVERIFY(!QFileInfo(FDrive.Host(QStringLiteral("dest/link"))).isSymLink());
  }

  void DamagedArchivesRaiseClearErrors_data() {
    QTest::addColumn<QString>("patch");
    QTest::addColumn<QString>("words");
    QTest::newRow("corrupted data, CRC-32") << "d[30 + 8] ^= 1" << "CRC-32";
    QTest::newRow("corrupted deflate data") << "d[340] ^= 0xff" << "next.txt";
    QTest::newRow("truncated central directory") << "d[:] = d[:eocd - 20] + d[eocd:]" << "central directory";
    QTest::newRow("more entries than records") << "u16(eocd + 8, 3); u16(eocd + 10, 3)" << "central directory";
    QTest::newRow("two entries at one offset") << "u32(c2 + 42, 0)" << "overlap";
    QTest::newRow("data runs into the next entry") << "u32(cd + 20, 400); u32(cd + 24, 400)" << "overlap";
    QTest::newRow("more data than recorded") << "u32(c2 + 24, 100)" << "recorded size";
    QTest::newRow("damaged local header") << "d[0] = 0" << "local header";
    QTest::newRow("unsupported method") << "u16(cd + 10, 12)" << "compression method 12";
    QTest::newRow("encrypted") << "u16(cd + 8, 1)" << "encrypted";
    QTest::newRow("count 0xFFFF without Zip64 records") << "u16(eocd + 8, 0xffff); u16(eocd + 10, 0xffff)"
                                                        << "central directory is damaged";
    QTest::newRow("Zip64 entry size") << "u32(cd + 20, 0xffffffff)" << "Zip64";
    QTest::newRow("Zip64 locator") << "d[eocd:eocd] = b'PK\\x06\\x07' + bytes(16)" << "Zip64";
  }
  void DamagedArchivesRaiseClearErrors() {
    QFETCH(QString, patch);
    QFETCH(QString, words);
    const TToolRun made = RunPython(QString::fromLatin1(PatchScript), {FArchive, patch});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    ExpectRefused(words, true);
  }

  // The end record's count below the directory's records: writers without
  // Zip64 store 70,000 entries as 70,000 mod 65,536, and a damaged archive
  // may count 1 of its 3 records. Every record is read, as Python and unzip
  // read them; an edit is refused and leaves the archive byte for byte.
  void CountBelowTheRecords_data() {
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("counted");
    QTest::addColumn<QString>("words");
    QTest::newRow("70000 counted modulo 65536") << 70000 << 70000 % 65536 << "65535 entries";
    QTest::newRow("3 counted as 1") << 3 << 1 << "counts 1 entries";
  }
  void CountBelowTheRecords() {
    QFETCH(int, records);
    QFETCH(int, counted);
    QFETCH(QString, words);
    const TToolRun made = RunPython(
        QStringLiteral("import sys,struct,zlib\n"
                       "n, count = int(sys.argv[2]), int(sys.argv[3])\n"
                       "out, cd = bytearray(), bytearray()\n"
                       "for i in range(n):\n"
                       "    name, data = b'e%05d.txt' % i, b'%d' % i\n"
                       "    crc, off = zlib.crc32(data), len(out)\n"
                       "    out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, 0, 0, 0, 0x21, crc, len(data), len(data),\n"
                       "                       len(name), 0) + name + data\n"
                       "    cd += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 10, 0, 0, 0, 0x21, crc, len(data),\n"
                       "                      len(data), len(name), 0, 0, 0, 0, 0, off) + name\n"
                       "out += cd + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(cd), len(out), 0)\n"
                       "open(sys.argv[1], 'wb').write(out)\n"),
        {FArchive, QString::number(records), QString::number(counted)});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    const QStringList python = PythonNames(FArchive);
    QCOMPARE(python.size(), records);
    const TToolRun unzip = RunTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), FArchive});
    QCOMPARE(QString::fromUtf8(unzip.Out).split(QLatin1Char('\n'), Qt::SkipEmptyParts), python);
    QStringList names;
    QVERIFY(GetZipFileList(QStringLiteral("D:\\a.zip"), names));
    QCOMPARE(names, python);
    QVERIFY(ExtractZipFile(QStringLiteral("D:\\a.zip"), QStringLiteral("C:\\dest"), false));
    const auto tree = HostTree(FDrive.Host(QStringLiteral("dest")));
    QCOMPARE(tree.size(), records);
    QCOMPARE(tree.value(python.last()), QByteArray::number(records - 1));

    const QByteArray before = ReadTestFile(FArchive);
    TZvZipManager manager;
    try {
      manager.Open(QStringLiteral("D:\\a.zip"));
      manager.AddFile(QStringLiteral("C:\\evil.txt"));
      manager.Close();
      QFAIL("the archive was edited");
    } catch (const EZvError &E) {
      QVERIFY2(E.Message().contains(words), qPrintable(E.Message()));
    }
    manager.Close();
    QCOMPARE(ReadTestFile(FArchive), before);
  }

  void ArchiveOf4GiBIsRefused() {
    MakeSparseArchive();
    QStringList names;
    QVERIFY_THROWS_EXCEPTION(EZvError, GetZipFileList(QStringLiteral("D:\\a.zip"), names));
    ExpectRefused(QStringLiteral("4 GiB"));
  }

  // Entries are decompressed side by side but put in place in order: a bad
  // entry leaves exactly the ones before it (no folders of later entries),
  // and a later duplicate wins.
  void ExtractionKeepsTheArchiveOrder() {
    // 24 entries, the last 12 in folders, then three of the same name;
    // "damaged" spoils f12's data.
    const QString script = QStringLiteral("import sys,zipfile,warnings\n"
                                          "warnings.simplefilter('ignore')\n"
                                          "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                          "    for n in range(24):\n"
                                          "        folder = '' if n < 12 else 'later/d%d/' % (n % 3)\n"
                                          "        z.writestr(folder + 'f%02d.txt' % n, ('entry %d ' % n) * 3000)\n"
                                          "    for c in ('one', 'two', 'three'):\n"
                                          "        z.writestr('same.txt', c)\n"
                                          "if sys.argv[2] == 'damaged':\n"
                                          "    d = bytearray(open(sys.argv[1], 'rb').read())\n"
                                          "    i = zipfile.ZipFile(sys.argv[1]).getinfo('later/d0/f12.txt')\n"
                                          "    d[i.header_offset + 30 + len(i.filename) + 20] ^= 0x55\n"
                                          "    open(sys.argv[1], 'wb').write(d)\n");
    const TToolRun made = RunPython(script, {FArchive, QStringLiteral("sound")});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    QVERIFY(ExtractZipFile(QStringLiteral("D:\\a.zip"), QStringLiteral("C:\\whole"), false));
    auto whole = HostTree(FDrive.Host(QStringLiteral("whole")));
    QCOMPARE(whole.size(), 29); // 25 files, 4 folders
    QCOMPARE(whole.value(QStringLiteral("same.txt")), QByteArray("three"));
    QCOMPARE(whole.value(QStringLiteral("later/d2/f23.txt")), QByteArray("entry 23 ").repeated(3000));

    const TToolRun damaged = RunPython(script, {FArchive, QStringLiteral("damaged")});
    QVERIFY2(damaged.Exit == 0, damaged.Err.constData());
    QVERIFY_THROWS_EXCEPTION(EZvError,
                             ExtractZipFile(QStringLiteral("D:\\a.zip"), QStringLiteral("C:\\part"), false));
    QStringList expected;
    for (int n = 0; n < 12; ++n)
      expected.append(QStringLiteral("f%1.txt").arg(n, 2, 10, QLatin1Char('0')));
    QCOMPARE(HostTree(FDrive.Host(QStringLiteral("part"))).keys(), expected);
  }

private:
  // 4 GiB of holes followed by an empty archive's end record.
  void MakeSparseArchive() {
    QFile file(FArchive);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(qint64(1) << 32));
    QVERIFY(file.seek(qint64(1) << 32));
    file.write(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
  }
};

ZV_TEST(TestZipHostile)
#include "tst_ZipHostile.moc"
