// Archives made by Info-ZIP zip, bsdtar and Python's zipfile: our listing
// and extraction agree with theirs, name for name and byte for byte.
#include "files/_ZvFileUtils.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"
#include "tst_ZipTools.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <memory>

class TZipInteropTest : public QObject {
  Q_OBJECT
  std::unique_ptr<ZvTestMachine> FMachine;
  QString FRoot; // host folder of C:

private slots:
  void init() {
    FMachine = std::make_unique<ZvTestMachine>();
    FRoot = FMachine->DriveRoot('C');
    const QString src = FRoot + QStringLiteral("/src/");
    WriteHostFile(src + QStringLiteral("dir/sub/file.txt"), "hello\n");
    WriteHostFile(src + QStringLiteral("empty.txt"), QByteArray());
    WriteHostFile(src + QStringLiteral("spaced name.txt"), "spaces\n");
    QByteArray big;
    for (int i = 0; big.size() < 400000; ++i)
      big += QByteArray::number(i * 7919 % 100003) + (i % 13 ? " " : "\n");
    WriteHostFile(src + QStringLiteral("big.txt"), big);
    WriteHostFile(src + QStringLiteral("exec.sh"), "#!/bin/sh\necho hi\n");
    QFile::setPermissions(src + QStringLiteral("exec.sh"), QFile::ReadOwner | QFile::WriteOwner |
                                                                QFile::ExeOwner | QFile::ReadGroup |
                                                                QFile::ExeGroup);
    QDir().mkpath(src + QStringLiteral("emptydir"));
    const QString utf8 = FRoot + QStringLiteral("/utf8/");
    WriteHostFile(utf8 + QStringLiteral("città/perché.txt"), "caffè\n");
    WriteHostFile(utf8 + QStringLiteral("日本語.txt"), "nihongo\n");
  }
  void cleanup() { FMachine.reset(); }

  void extractionMatchesReference_data() {
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("command"); // run in the tree's folder, writes ../a.zip
    QTest::addColumn<QString>("reference");
    const QString unzip = QStringLiteral("unzip -o -q a.zip -d ref");
    const QString python = QStringLiteral("python3 -c \"import zipfile; zipfile.ZipFile('a.zip').extractall('ref')\"");
    QTest::newRow("zip -r") << "src" << "zip -r -q ../a.zip ." << unzip;
    QTest::newRow("zip stored") << "src" << "zip -r -q -0 ../a.zip ." << unzip;
    QTest::newRow("zip comment") << "src" << "echo 'a comment' | zip -r -q -z ../a.zip ." << unzip;
    QTest::newRow("zip -fd descriptors") << "src" << "zip -r -q -fd ../a.zip ." << unzip;
    QTest::newRow("zip streamed out") << "src" << "zip -r -q - . | cat > ../a.zip" << unzip;
    QTest::newRow("zip streamed in") << "src" << "cat big.txt | zip -q - - | cat > ../a.zip" << unzip;
    QTest::newRow("bsdtar") << "src" << "bsdtar -a -cf ../a.zip ." << unzip;
    QTest::newRow("bsdtar stored") << "src" << "bsdtar --format zip --options zip:compression=store -cf ../a.zip ."
                                   << unzip;
    QTest::newRow("bsdtar utf-8") << "utf8" << "bsdtar -a -cf ../a.zip ." << python;
    QTest::newRow("python") << "utf8"
                            << "python3 -c \"import zipfile as z\n"
                               "with z.ZipFile('../a.zip', 'w') as a:\n"
                               "    a.writestr(z.ZipInfo('città/perché.txt', (2020, 5, 17, 10, 30, 42)), 'caffè' * 99, z.ZIP_DEFLATED)\n"
                               "    a.writestr(z.ZipInfo('日本語.txt', (2001, 2, 3, 4, 5, 6)), bytes(range(256)) * 9, z.ZIP_STORED)\n"
                               "    a.writestr('stored/empty', b'')\n\""
                            << python;
  }

  void extractionMatchesReference() {
    QFETCH(QString, tree);
    QFETCH(QString, command);
    QFETCH(QString, reference);
    const TToolRun made = Shell(command, FRoot + QLatin1Char('/') + tree);
    QVERIFY2(made.Exit == 0, made.Err.constData());
    const QString hostZip = FRoot + QStringLiteral("/a.zip");

    QStringList names{QStringLiteral("stale")};
    QVERIFY(GetZipFileList(QStringLiteral("C:\\a.zip"), names));
    QCOMPARE(names, PythonNames(hostZip));

    QVERIFY(ExtractZipFile(QStringLiteral("C:\\a.zip"), QStringLiteral("C:\\ours"), false));
    const TToolRun ref = Shell(reference, FRoot);
    QVERIFY2(ref.Exit == 0, ref.Err.constData());
    const auto ours = HostTree(FRoot + QStringLiteral("/ours"));
    QCOMPARE(ours, HostTree(FRoot + QStringLiteral("/ref")));

    // Times are the entries' MS-DOS times; execute bits follow the sources.
    const TToolRun times = Python(QStringLiteral(
        "import sys,zipfile,json\n"
        "print(json.dumps({i.filename: '%04d-%02d-%02dT%02d:%02d:%02d' % i.date_time\n"
        "                  for i in zipfile.ZipFile(sys.argv[1]).infolist() if not i.is_dir()}))\n"),
        {hostZip});
    const QJsonObject expected = QJsonDocument::fromJson(times.Out).object();
    QVERIFY(!expected.isEmpty());
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      QString rel = it.key();
      if (rel.startsWith(QStringLiteral("./")))
        rel = rel.mid(2);
      const QFileInfo ourFile(FRoot + QStringLiteral("/ours/") + rel);
      QVERIFY2(ourFile.isFile(), qPrintable(rel));
      QCOMPARE(ourFile.lastModified(), QDateTime::fromString(it.value().toString(), Qt::ISODate));
      const QFileInfo source(FRoot + QLatin1Char('/') + tree + QLatin1Char('/') + rel);
      if (source.isFile() && tree == QLatin1String("src"))
        QCOMPARE(bool(ourFile.permissions() & QFile::ExeOwner), bool(source.permissions() & QFile::ExeOwner));
    }
  }

  // Names without flag bit 11 are code page 437 unless an Info-ZIP Unicode
  // path field with the matching CRC-32 names them.
  void codePage437AndUnicodePathField() {
    const TToolRun made = Python(QStringLiteral(
        "import sys, zipfile, zlib, struct\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr(zipfile.ZipInfo('AB.txt', (2010, 1, 1, 0, 0, 0)), b'cp437')\n"
        "    for name, crc in (('CD.txt', b'\\xe1\\xe2.txt'), ('EF.txt', b'stale')):\n"
        "        i = zipfile.ZipInfo(name, (2010, 1, 1, 0, 0, 0))\n"
        "        u = '\\u03a9mega.txt'.encode()\n"
        "        i.extra = struct.pack('<HHBI', 0x7075, 5 + len(u), 1, zlib.crc32(crc)) + u\n"
        "        z.writestr(i, name)\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "d = d.replace(b'AB.txt', b'\\x80\\x81.txt').replace(b'CD.txt', b'\\xe1\\xe2.txt')\n"
        "open(sys.argv[1], 'wb').write(d.replace(b'EF.txt', b'\\xe1\\xe3.txt'))\n"),
        {FRoot + QStringLiteral("/a.zip")});
    QVERIFY2(made.Exit == 0, made.Err.constData());
    QStringList names;
    QVERIFY(GetZipFileList(QStringLiteral("C:\\a.zip"), names));
    QCOMPARE(names, (QStringList{QStringLiteral("Çü.txt"), QStringLiteral("Ωmega.txt"), QStringLiteral("ßπ.txt")}));
  }
};

ZV_TEST(TZipInteropTest)
#include "tst_ZipInterop.moc"
