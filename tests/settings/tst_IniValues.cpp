// Single values through the profile-file functions: the platform's reading
// and writing rules, the typed conversions and the process-wide number format.
#include "platform/machine/ZvFormatSettings.h"
#include "settings/_ZvxIniFile.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"
#include "tests/settings/ZvIniTestFiles.h"

#include <QTest>

class TestIniValues : public QObject {
  Q_OBJECT
private slots:
  // Runs before every test: the decimal separator is process-wide and CommaSeparator changes it,
  // so each test starts again from '.' whatever ran before it.
  void init() { FormatSettings().DecimalSeparator = QLatin1Char('.'); }

  // Each row writes its bytes as C:\a.ini, reads one key and expects either the stored value or
  // the "def" default that ReadRules passes. Values lose their outer spaces and exactly one pair
  // of matching quotes. Names match in any case, and the first matching section or key wins. Any
  // of CR, LF or CRLF ends a line.
  void ReadRules_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("spaces around") << QByteArray("[S]\r\n  k  =   a b  \r\n") << "S" << "k" << "a b";
    QTest::newRow("double quotes") << QByteArray("[S]\r\nk=\" a \"\r\n") << "S" << "k" << " a ";
    QTest::newRow("single quotes") << QByteArray("[S]\r\nk='x'\r\n") << "S" << "k" << "x";
    QTest::newRow("one pair only") << QByteArray("[S]\r\nk=\"\"x\"\"\r\n") << "S" << "k" << "\"x\"";
    QTest::newRow("unmatched quote") << QByteArray("[S]\r\nk=\"x\r\n") << "S" << "k" << "\"x";
    QTest::newRow("value with =") << QByteArray("[S]\r\nk=a=b\r\n") << "S" << "k" << "a=b";
    QTest::newRow("any case") << QByteArray("[sEzIoNe]\r\nCHIAVE=v\r\n") << "Sezione" << "chiave" << "v";
    // [s] is the same section as [S] in another case, so the second block is never looked at and k
    // stays 1.
    QTest::newRow("first section wins") << QByteArray("[S]\r\nk=1\r\n[s]\r\nk=2\r\n") << "S" << "k" << "1";
    QTest::newRow("first key wins") << QByteArray("[S]\r\nk=1\r\nK=2\r\n") << "S" << "k" << "1";
    QTest::newRow("comment line") << QByteArray("[S]\r\n;k=1\r\n") << "S" << "k" << "def";
    QTest::newRow("other section") << QByteArray("[T]\r\nk=1\r\n[S]\r\n") << "S" << "k" << "def";
    QTest::newRow("LF lines") << QByteArray("[S]\nx=0\nk=lf\n") << "S" << "k" << "lf";
    QTest::newRow("CR lines") << QByteArray("[S]\rx=0\rk=cr\r") << "S" << "k" << "cr";
    QTest::newRow("section spaces") << QByteArray(" [ S ] \r\nk=v") << "S" << "k" << "v";
    // A key above the first section header belongs to no section, so it is not found under S.
    QTest::newRow("before sections") << QByteArray("k=top\r\n[S]\r\n") << "S" << "k" << "def";
    // Bytes without a BOM go through the machine's ANSI code page, which reads these two bytes as
    // è and €.
    QTest::newRow("cp1252") << QByteArray("[S]\r\nk=caff\xE8 \x80\r\n") << "S" << "k" << QString::fromUtf8("caffè €");
    // An FF FE start marks the file as UTF-16LE. The explicit length of 18 keeps the embedded zero
    // bytes, where the plain char-pointer constructor would stop at the first one.
    QTest::newRow("utf16le bom") << QByteArray("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0\xE8\0", 18) << "S" << "k"
                                 << QString::fromUtf8("è");
    // A null array, unlike an empty one, makes ReadRules skip writing, so the file is absent and
    // the default comes back.
    QTest::newRow("missing file") << QByteArray() << "S" << "k" << "def";
  }
  void ReadRules() {
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    ZvTestMachine machine;
    // isNull, not isEmpty, picks out the missing-file row. Host gives the real file behind the
    // machine's C: path.
    if (!file.isNull())
      WriteTestFile(machine.Host(QStringLiteral("C:\\a.ini")), file);
    TZvxIniFile ini(QStringLiteral("C:\\a.ini"));
    QCOMPARE(ini.LeggiValore(section, key, QStringLiteral("def")), expected);
  }

  void LongValueIsCut() {
    ZvTestMachine machine;
    WriteTestFile(machine.Host(QStringLiteral("C:\\a.ini")), "[S]\r\nk=" + QByteArray(5000, 'x') + "\r\n");
    TZvxIniFile ini(QStringLiteral("C:\\a.ini"));
    // 5000 characters are stored but only the first 2047 come back from the read.
    QCOMPARE(ini.LeggiValore(QStringLiteral("S"), QStringLiteral("k"), QString()), QString(2047, QLatin1Char('x')));
  }

  // Each row starts from the bytes in before (no file when null), writes one value with
  // ScriviValore and compares the whole file with after. An existing key is rewritten in place as
  // key=value, with no spaces and the case of the name passed in. A new key goes after the
  // section's last non-blank line, and a new section goes at the end of the file.
  void WriteShapes_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("new file") << QByteArray() << "S" << "k" << "v" << QByteArray("[S]\r\nk=v\r\n");
    QTest::newRow("in place") << QByteArray("; c\r\n[S]\r\na=1\r\nK = old\r\nb=2\r\n") << "s" << "k" << "new"
                              << QByteArray("; c\r\n[S]\r\na=1\r\nk=new\r\nb=2\r\n");
    QTest::newRow("end of section") << QByteArray("[S]\r\na=1\r\n\r\n[T]\r\nb=2\r\n") << "S" << "k" << "v"
                                    << QByteArray("[S]\r\na=1\r\nk=v\r\n\r\n[T]\r\nb=2\r\n");
    // The missing line end after a=1 is added first, so the new line does not run on from it.
    QTest::newRow("no last line end") << QByteArray("[S]\r\na=1") << "S" << "k" << "v"
                                      << QByteArray("[S]\r\na=1\r\nk=v\r\n");
    // Appended lines use CRLF even in an LF file. Only a line rewritten in place keeps the file's
    // own ending, as the next row shows.
    QTest::newRow("new section") << QByteArray("[T]\nb=2") << "S" << "k" << "v"
                                 << QByteArray("[T]\nb=2\r\n[S]\r\nk=v\r\n");
    QTest::newRow("LF file kept") << QByteArray("[S]\na=1\n") << "S" << "a" << "2" << QByteArray("[S]\na=2\n");
    // Characters outside the ANSI code page become one '?' each. The emoji is a surrogate pair in
    // the QString, yet it yields a single '?'.
    QTest::newRow("not in code page") << QByteArray() << "S" << "k" << QString::fromUtf8("€ ā 😀")
                                      << QByteArray("[S]\r\nk=\x80 ? ?\r\n");
    // A UTF-16LE file with a BOM stays UTF-16LE: the new lines, CRLF included, are written two
    // bytes per character.
    QTest::newRow("utf16le stays") << QByteArray("\xFF\xFE[\0S\0]\0", 8) << "S" << "k" << QString::fromUtf8("ā")
                                   << QByteArray("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0\x01\x01\r\0\n\0", 22);
    // A UTF-8 BOM keeps the file in UTF-8, so è is stored as its two UTF-8 bytes instead of going
    // through the code page.
    QTest::newRow("utf8 bom stays") << QByteArray("\xEF\xBB\xBF[S]\r\n") << "S" << "k" << QString::fromUtf8("è")
                                    << QByteArray("\xEF\xBB\xBF[S]\r\nk=\xC3\xA8\r\n");
  }
  void WriteShapes() {
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    ZvTestMachine machine;
    const QString host = machine.Host(QStringLiteral("C:\\a.ini"));
    if (!before.isNull())
      WriteTestFile(host, before);
    TZvxIniFile ini(QStringLiteral("C:\\a.ini"));
    ini.ScriviValore(section, key, value);
    QCOMPARE(ReadTestFile(host), after);
  }

  // A null value removes the key's line, a null key the whole section.
  void RemovalThroughProfileFunctions() {
    ZvTestMachine machine;
    const QString host = machine.Host(QStringLiteral("C:\\a.ini"));
    WriteTestFile(host, "[S]\r\na=1\r\nk=2\r\n\r\n[T]\r\nt=3\r\n[U]\r\n");
    // Section and key names match in any case here too. Removing k leaves the blank line that
    // separates S from T.
    QVERIFY(WritePrivateProfileStringW(QStringLiteral("s"), QStringLiteral("K"), QString(), QStringLiteral("C:\\a.ini")));
    QCOMPARE(ReadTestFile(host), QByteArray("[S]\r\na=1\r\n\r\n[T]\r\nt=3\r\n[U]\r\n"));
    // Removing T takes its header and every line up to the next header, [U].
    QVERIFY(WritePrivateProfileStringW(QStringLiteral("T"), QString(), QString(), QStringLiteral("C:\\a.ini")));
    QCOMPARE(ReadTestFile(host), QByteArray("[S]\r\na=1\r\n\r\n[U]\r\n"));
    // A folder that does not exist cannot hold the file, so the call reports failure instead of
    // creating it.
    QVERIFY(!WritePrivateProfileStringW(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"),
                                        QStringLiteral("C:\\missing\\a.ini")));
  }

  void AnotherCodePage() {
    ZvTestMachine machine;
    // After code page 1251 is set and applied, later writes and reads convert through it. Ж has a
    // byte in that page, so it survives. è has none, so it is stored as '?' and reads back as a
    // plain '?'.
    machine.Settings().AnsiCodePage = 1251;
    machine.Apply();
    TZvxIniFile ini(QStringLiteral("C:\\a.ini"));
    ini.ScriviValore(QStringLiteral("S"), QStringLiteral("k"), QString::fromUtf8("Жè"));
    QCOMPARE(ReadTestFile(machine.Host(QStringLiteral("C:\\a.ini"))), QByteArray("[S]\r\nk=\xC6?\r\n"));
    QCOMPARE(ini.LeggiValore(QStringLiteral("S"), QStringLiteral("k"), QString()), QString::fromUtf8("Ж?"));
  }

  void EmptyNamesTouchNothing() {
    ZvTestMachine machine;
    TZvxIniFile ini(QStringLiteral("C:\\a.ini"));
    // A write with an empty key or an empty section is dropped before the file is touched, so
    // neither call creates the file.
    ini.ScriviValore(QStringLiteral("S"), QString(), QStringLiteral("v"));
    ini.ScriviValore(QString(), QStringLiteral("k"), QStringLiteral("v"));
    QVERIFY(!QFile::exists(machine.Host(QStringLiteral("C:\\a.ini"))));
    // Removing a key or section from a missing file leaves it missing.
    QVERIFY(WritePrivateProfileStringW(QStringLiteral("S"), QStringLiteral("k"), QString(), QStringLiteral("C:\\a.ini")));
    QVERIFY(WritePrivateProfileStringW(QStringLiteral("S"), QString(), QString(), QStringLiteral("C:\\a.ini")));
    QVERIFY(!QFile::exists(machine.Host(QStringLiteral("C:\\a.ini"))));
    // Here the file really holds an empty section name and an empty key name. Empty names still do
    // not match them, so both reads give the default.
    WriteTestFile(machine.Host(QStringLiteral("C:\\a.ini")), "[]\r\nk=x\r\n[S]\r\n=y\r\n");
    QCOMPARE(ini.LeggiValore(QString(), QStringLiteral("k"), QStringLiteral("d")), QStringLiteral("d"));
    QCOMPARE(ini.LeggiValore(QStringLiteral("S"), QString(), QStringLiteral("d")), QStringLiteral("d"));
  }

  // Each row stores text under S/k and reads it back with the typed function named in kind. The
  // result is turned into text so that one column serves all three types. Text that is not wholly
  // a valid value of the type gives the default: 7, false or 2.5.
  void TypedReads_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected"); // what the typed read gives, as text
    // Integer, default 7.
    QTest::newRow("int") << "42" << "int" << "42";
    QTest::newRow("int sign") << "-2147483648" << "int" << "-2147483648";
    // 2147483648 is one past the largest qint32, so the read gives the default rather than
    // wrapping round.
    QTest::newRow("int too big") << "2147483648" << "int" << "7";
    // Hex may carry a $, x or 0X prefix.
    QTest::newRow("int hex $") << "$1F" << "int" << "31";
    QTest::newRow("int hex x") << "xff" << "int" << "255";
    QTest::newRow("int hex 0X") << "0X10" << "int" << "16";
    // Eight hex digits fill 32 bits and are taken as a signed qint32, so FFFFFFFF reads as -1. A
    // ninth digit, as in the next row, no longer fits and gives the default.
    QTest::newRow("int hex all bits") << "$FFFFFFFF" << "int" << "-1";
    QTest::newRow("int hex 33 bits") << "$100000000" << "int" << "7";
    QTest::newRow("int trailing text") << "12a" << "int" << "7";
    QTest::newRow("int real") << "1.5" << "int" << "7";
    QTest::newRow("int empty") << "" << "int" << "7";
    // Boolean, default false.
    QTest::newRow("bool -1") << "-1" << "bool" << "true";
    QTest::newRow("bool 0") << "0" << "bool" << "false";
    QTest::newRow("bool 2") << "2" << "bool" << "true";
    QTest::newRow("bool TRUE") << "TRUE" << "bool" << "true";
    QTest::newRow("bool yes") << "yes" << "bool" << "false";
    // Double, default 2.5.
    QTest::newRow("float point") << "0.5" << "float" << "0.5";
    QTest::newRow("float exponent") << "-1.5E-7" << "float" << "-1.5E-7";
    QTest::newRow("float integer") << "3" << "float" << "3";
    // A comma is not the decimal separator while init keeps it at '.', and thousands separators
    // are not accepted, so both rows give the default.
    QTest::newRow("float comma") << "0,5" << "float" << "2.5";
    QTest::newRow("float thousands") << "1,000.5" << "float" << "2.5";
    // 1E999 lies beyond the double range and gives the default rather than infinity.
    QTest::newRow("float overflow") << "1E999" << "float" << "2.5";
    QTest::newRow("float text") << "abc" << "float" << "2.5";
  }
  void TypedReads() {
    QFETCH(QString, text);
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    ZvTestMachine machine;
    // toLatin1 is enough because every text in the table is ASCII.
    WriteTestFile(machine.Host(QStringLiteral("C:\\a.ini")), "[S]\r\nk=" + text.toLatin1() + "\r\n");
    TZvxIniFile ini(QStringLiteral("C:\\a.ini"));
    const QString S = QStringLiteral("S"), k = QStringLiteral("k");
    QString got;
    if (kind == QLatin1String("int"))
      got = QString::number(ini.LeggiInteger(S, k, 7));
    else if (kind == QLatin1String("bool"))
      got = ini.LeggiBool(S, k, false) ? QStringLiteral("true") : QStringLiteral("false");
    else
      got = FloatToStr(ini.LeggiFloat(S, k, 2.5));
    QCOMPARE(got, expected);
  }

  void TypedDefaultsWhenMissing() {
    ZvTestMachine machine;
    TZvxIniFile ini(QStringLiteral("C:\\a.ini"));
    // With no file at all, every typed read returns the caller's default, including true for the
    // boolean.
    QCOMPARE(ini.LeggiInteger(QStringLiteral("S"), QStringLiteral("k"), -3), -3);
    QCOMPARE(ini.LeggiBool(QStringLiteral("S"), QStringLiteral("k"), true), true);
    QCOMPARE(ini.LeggiFloat(QStringLiteral("S"), QStringLiteral("k"), 0.25), 0.25);
  }

  // Each row writes value with the typed function of its kind, reads it back typed and checks the
  // text stored in the file. Booleans are stored as -1 and 0. Floats keep at most 15 significant
  // digits and switch to E notation when the fixed form would need more.
  void TypedWrites_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("stored");
    QTest::newRow("true") << "bool" << 1.0 << "-1";
    QTest::newRow("false") << "bool" << 0.0 << "0";
    QTest::newRow("negative int") << "int" << -12.0 << "-12";
    QTest::newRow("half") << "float" << 0.5 << "0.5";
    // 0.1 + 0.2 is a little above 0.3 as a double, and rounded to 15 significant digits it is
    // stored as 0.3.
    QTest::newRow("sum") << "float" << 0.1 + 0.2 << "0.3";
    QTest::newRow("15 digits") << "float" << 123456789012345.0 << "123456789012345";
    // Sixteen digits do not fit in 15 significant ones, so the value is rounded to
    // 1.23456789012346 and written with the exponent E15.
    QTest::newRow("16 digits") << "float" << 1234567890123456.0 << "1.23456789012346E15";
    QTest::newRow("large") << "float" << 1e20 << "1E20";
    QTest::newRow("small fixed") << "float" << 0.00001 << "0.00001";
    QTest::newRow("small") << "float" << -1.5e-7 << "-1.5E-7";
    QTest::newRow("fraction") << "float" << 1234.5678 << "1234.5678";
  }
  void TypedWrites() {
    QFETCH(QString, kind);
    QFETCH(double, value);
    QFETCH(QString, stored);
    ZvTestMachine machine;
    TZvxIniFile ini(QStringLiteral("C:\\a.ini"));
    const QString S = QStringLiteral("S"), k = QStringLiteral("k");
    if (kind == QLatin1String("bool")) {
      ini.ScriviBool(S, k, value != 0);
      // The default passed is the opposite of the expected result, so a read that fell back to its
      // default would fail the check.
      QCOMPARE(ini.LeggiBool(S, k, value == 0), value != 0);
    } else if (kind == QLatin1String("int")) {
      ini.ScriviInteger(S, k, qint32(value));
      QCOMPARE(ini.LeggiInteger(S, k, 0), qint32(value));
    } else {
      ini.ScriviFloat(S, k, value);
      QCOMPARE(ini.LeggiFloat(S, k, 0), stored.toDouble());
    }
    QCOMPARE(ini.LeggiValore(S, k, QString()), stored);
  }

  // The separator follows the process-wide format until the start-up sets ".".
  void CommaSeparator() {
    ZvTestMachine machine;
    TZvxIniFile ini(QStringLiteral("C:\\a.ini"));
    // With ',' set, ScriviFloat writes 0,5 and LeggiFloat reads it back. A value written as 0.5 is
    // then no number and gives the default 9.
    FormatSettings().DecimalSeparator = QLatin1Char(',');
    ini.ScriviFloat(QStringLiteral("S"), QStringLiteral("k"), 0.5);
    QCOMPARE(ini.LeggiValore(QStringLiteral("S"), QStringLiteral("k"), QString()), QStringLiteral("0,5"));
    QCOMPARE(ini.LeggiFloat(QStringLiteral("S"), QStringLiteral("k"), 9), 0.5);
    ini.ScriviValore(QStringLiteral("S"), QStringLiteral("p"), QStringLiteral("0.5"));
    QCOMPARE(ini.LeggiFloat(QStringLiteral("S"), QStringLiteral("p"), 9), 9.0);
    // Back on '.', the roles swap: p with 0.5 reads as a number, and k with 0,5 gives the default.
    FormatSettings().DecimalSeparator = QLatin1Char('.');
    QCOMPARE(ini.LeggiFloat(QStringLiteral("S"), QStringLiteral("p"), 9), 0.5);
    QCOMPARE(ini.LeggiFloat(QStringLiteral("S"), QStringLiteral("k"), 9), 9.0);
  }

  void NameCompletion() {
    ZvTestMachine machine;
    // PercorsoImpostazioni is process-wide, so it is saved here and set back at the end for the
    // tests that follow.
    const QString saved = PercorsoImpostazioni;
    PercorsoImpostazioni = QStringLiteral("C:\\Users\\u\\Documents\\Zarvex\\impostazioni\\Prog");
    // An empty name gives zvxconf.ini, and a bare name goes in the folder of PercorsoImpostazioni
    // without its last part, Prog. A name with a drive is kept as given.
    QCOMPARE(TZvxIniFile(QString()).NomeFileIni(),
             QStringLiteral("C:\\Users\\u\\Documents\\Zarvex\\impostazioni\\zvxconf.ini"));
    QCOMPARE(TZvxIniFile(QStringLiteral("x.ini")).NomeFileIni(),
             QStringLiteral("C:\\Users\\u\\Documents\\Zarvex\\impostazioni\\x.ini"));
    QCOMPARE(TZvxIniFile(QStringLiteral("D:\\x.ini")).FileIni()->FileName(), QStringLiteral("D:\\x.ini"));
    PercorsoImpostazioni = saved;
  }
};

ZV_TEST(TestIniValues)
#include "tst_IniValues.moc"
