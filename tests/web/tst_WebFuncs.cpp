/*
 * Tests the web helper functions: percent-encoding of query text, Base64 encoding and line
 * wrapping, splitting on a separator, decoding of compressed response bodies, and UTF-8 conversion
 * of lone surrogates. Each `_data` slot lists rows and its paired slot fetches them and compares
 * one call's output against the expected value. The Decode rows build their input by passing one
 * shared text through Python's zlib and gzip modules and the gzip tool, so the expected output
 * never comes from the code under test.
 */
#include "platform/machine/ZvError.h"
#include "tests/common/ZvTestMain.h"
#include "tests/web/ZvWebTestTools.h"
#include "web/iiehttp3_funcs.h"

#include <QRandomGenerator>
#include <QTest>

class TestWebFuncs : public QObject {
  Q_OBJECT
private slots:
  // The rows check three rules. Safe characters pass through unchanged. Any other character is
  // escaped byte by byte from its UTF-8 form in upper-case hex, so "é" becomes C3 A9, giving
  // "%C3%A9". A '%' is itself escaped, so an existing "%20" turns into "%2520".
  void EncodeQueryTable_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("space") << "a b" << "a%20b";
    QTest::newRow("percent") << "50%" << "50%25";
    QTest::newRow("pairs unchanged") << "x=1&y=2" << "x=1&y=2";
    QTest::newRow("hash") << "#" << "%23";
    QTest::newRow("slash") << "/" << "%2F";
    QTest::newRow("e acute") << QString::fromUtf8("é") << "%C3%A9";
    QTest::newRow("query unchanged") << "?q=a&b" << "?q=a&b";
    QTest::newRow("escape is escaped again") << "%20" << "%2520";
    QTest::newRow("safe set") << "&+-.09=?@AZ_az~" << "&+-.09=?@AZ_az~";
    // Every occurrence of an unsafe character is escaped, not only the first, and control byte
    // 0x01 becomes "%01".
    QTest::newRow("each unsafe ASCII, every place") << "a\"b\"c<\x01" << "a%22b%22c%3C%01";
    QTest::newRow("euro sign, three bytes") << QString::fromUtf8("€") << "%E2%82%AC";
    // A lone surrogate is written as the UTF-8 bytes of U+FFFD, the same rule LoneSurrogates
    // checks for TextToUtf8.
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << "%EF%BF%BD";
  }
  void EncodeQueryTable() {
    QFETCH(QString, text);
    QFETCH(QString, encoded);
    QCOMPARE(EncodeQuery(text), encoded);
  }

  // The fixed vectors cover one and two padding characters and empty input. The random inputs of
  // every length from 0 to 199 cover each remainder mod 3 against QByteArray::toBase64.
  void Base64AgainstQt() {
    QCOMPARE(Base64Encode("abc"), QByteArray("YWJj"));
    QCOMPARE(Base64Encode("a"), QByteArray("YQ=="));
    QCOMPARE(Base64Encode("ab"), QByteArray("YWI="));
    QCOMPARE(Base64Encode({}), QByteArray());
    for (int n = 0; n < 200; ++n) {
      QByteArray bytes(n, Qt::Uninitialized);
      for (char &b : bytes)
        b = char(QRandomGenerator::global()->bounded(256));
      QCOMPARE(Base64Encode(bytes), bytes.toBase64());
    }
  }

  // crAfter holds output indices of '\r'. Each inserted CR shifts later text by one, so for 128
  // characters the CRs sit at 64 and 64+64+1=129. The 136-character row is the length of Base64
  // for 100 bytes: 34 groups of 4. Its last 8 characters get no CR.
  void WrapLines_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<QList<int>>("crAfter"); // positions in the output
    QTest::newRow("63") << 63 << QList<int>{};
    QTest::newRow("64 ends with CR") << 64 << QList<int>{64};
    QTest::newRow("128") << 128 << QList<int>{64, 129};
    QTest::newRow("136 as from 100 bytes") << 136 << QList<int>{64, 129};
  }
  void WrapLines() {
    QFETCH(int, length);
    QFETCH(QList<int>, crAfter);
    const QByteArray wrapped = WrapBase64Lines(QByteArray(length, 'A'));
    // Only CRs are added, so the output grows by exactly the number of expected CRs.
    QCOMPARE(wrapped.size(), length + crAfter.size());
    QList<int> found;
    for (int i = 0; i < wrapped.size(); ++i)
      if (wrapped[i] == '\r')
        found.append(i);
    QCOMPARE(found, crAfter);
  }

  // Empty pieces before or between separators are kept. A trailing separator adds no piece, and
  // empty input gives no pieces at all.
  void Split_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::newRow("empty piece stays") << QByteArray("a&&b") << QList<QByteArray>{"a", "", "b"};
    QTest::newRow("trailing separator") << QByteArray("a&") << QList<QByteArray>{"a"};
    QTest::newRow("leading separator") << QByteArray("&a") << QList<QByteArray>{"", "a"};
    QTest::newRow("none") << QByteArray("abc") << QList<QByteArray>{"abc"};
    QTest::newRow("empty") << QByteArray() << QList<QByteArray>{};
  }
  void Split() {
    QFETCH(QByteArray, text);
    QFETCH(QList<QByteArray>, pieces);
    QCOMPARE(SplitByChar(text, '&'), pieces);
  }

  // Bodies made by the reference tools, and what DecodeResponseStream leaves.
  void Decode_data() {
    // The method column is passed as DecodeResponseStream's third argument. The text is 5000
    // repeats of a short UTF-8 word.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("url");
    QTest::addColumn<char>("method");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray text = QByteArray("caff\xC3\xA8 ").repeated(5000);
    const QByteArray pyGzip = PythonGzip(text);
    const QByteArray zlibGzip = ToolOutput(
        Python(),
        {QStringLiteral("-c"), QStringLiteral("import zlib,sys; c=zlib.compressobj(9, zlib.DEFLATED, 31); "
                                              "sys.stdout.buffer.write(c.compress(sys.stdin.buffer.read())+c.flush())")},
        text);
    const QByteArray toolGzip = ToolOutput(QStringLiteral("gzip"), {QStringLiteral("-n"), QStringLiteral("-c")}, text);
    const QByteArray namedGzip = ToolOutput(
        Python(),
        {QStringLiteral("-c"), QStringLiteral("import gzip,sys,io; b=io.BytesIO(); "
                                              "f=gzip.GzipFile('a.txt','wb',9,b,0); f.write(sys.stdin.buffer.read()); "
                                              "f.close(); sys.stdout.buffer.write(b.getvalue())")},
        text);
    const QByteArray zlibStream = ToolOutput(
        Python(),
        {QStringLiteral("-c"), QStringLiteral("import zlib,sys; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read()))")},
        text);
    // This check confirms that PythonGzip output starts with the same 8 fixed bytes that the
    // "signature then zlib" row builds by hand.
    QCOMPARE(pyGzip.left(8), QByteArray("\x1F\x8B\x08\x00\x00\x00\x00\x00", 8));
    QTest::newRow("python gzip, Z tried first") << pyGzip << "http://h/p.php" << char(0) << text;
    QTest::newRow("python gzip, G first") << pyGzip << "http://h/p.php" << 'G' << text;
    QTest::newRow("zlib gzip wrapper") << zlibGzip << "http://h/p" << char(0) << text;
    QTest::newRow("gzip tool") << toolGzip << "http://h/p.ASP" << 'Z' << text;
    // Members are decoded one after another and their texts joined. Bytes after the last member
    // that do not form a member stay as they are.
    QTest::newRow("two members and trailing bytes")
        << pyGzip + toolGzip + "tail" << "http://h/p" << char(0) << text + text + "tail";
    // Bodies not decoded here come back byte for byte. This covers a gzip member carrying a stored
    // name, and a bare zlib stream with no gzip signature in front.
    QTest::newRow("gzip with a stored name is left compressed") << namedGzip << "http://h/p" << char(0) << namedGzip;
    QTest::newRow("zlib format is left as received") << zlibStream << "http://h/p" << char(0) << zlibStream;
    QTest::newRow("signature then zlib from byte 8")
        << QByteArray("\x1F\x8B\x08\x00\x00\x00\x00\x00", 8) + zlibStream << "http://h/p" << 'Z' << text;
    // Three bytes are fewer than the 8-byte signature, so the body is returned unchanged.
    QTest::newRow("shorter than the signature") << QByteArray("\x1F\x8B\x08", 3) << "http://h/p" << char(0)
                                                << QByteArray("\x1F\x8B\x08", 3);
    QTest::newRow("plain text") << QByteArray("hello") << "http://h/p" << 'G' << QByteArray("hello");
  }
  void Decode() {
    QFETCH(QByteArray, body);
    QFETCH(QString, url);
    QFETCH(char, method);
    QFETCH(QByteArray, expected);
    DecodeResponseStream(body, url, method);
    QCOMPARE(body, expected);
  }

  // Damage codes: 0 drops the last 20 bytes. 1 flips a bit in the first byte of the 8-byte trailer
  // (CRC-32). 2 flips a bit in its last byte (length). 3 appends a second member missing its final
  // 3 bytes.
  void DamagedGzipRaises_data() {
    QTest::addColumn<int>("damage");
    QTest::newRow("truncated") << 0;
    QTest::newRow("CRC-32") << 1;
    QTest::newRow("length") << 2;
    QTest::newRow("damaged second member") << 3;
  }
  void DamagedGzipRaises() {
    QFETCH(int, damage);
    const QByteArray gzip = PythonGzip(QByteArray("some text to pack ").repeated(100));
    QByteArray body = gzip;
    switch (damage) {
    case 0: body.chop(20); break;
    case 1: body[body.size() - 8] = char(body[body.size() - 8] ^ 1); break;
    case 2: body[body.size() - 1] = char(body[body.size() - 1] ^ 1); break;
    case 3: body = gzip + gzip.left(gzip.size() - 3); break;
    }
    // Every kind of damage must raise EZvError with the "damaged compressed body: " prefix. A
    // normal return fails the row.
    try {
      DecodeResponseStream(body, QStringLiteral("http://h/p"), 0);
      QFAIL("no error");
    } catch (const EZvError &E) {
      QVERIFY2(E.Message().startsWith(QStringLiteral("damaged compressed body: ")), qPrintable(E.Message()));
    }
  }

  // One rule for a lone surrogate: the bytes of U+FFFD.
  void LoneSurrogates() {
    QCOMPARE(TextToUtf8(QString(QChar(0xD800))), QByteArray("\xEF\xBF\xBD"));
    QCOMPARE(TextToUtf8(QStringLiteral("a") + QChar(0xDC00) + QStringLiteral("b")), QByteArray("a\xEF\xBF\xBD" "b"));
    QCOMPARE(TextToUtf8(QString::fromUtf8("\xF0\x9F\x98\x80")), QByteArray("\xF0\x9F\x98\x80"));
    QCOMPARE(EncodeQuery(QString(QChar(0xDC00))), QStringLiteral("%EF%BF%BD"));
  }

  // 160,000 empty members: decoded where they lie, and a stop ends it.
  void ManyMembers() {
    // Compressing empty input yields a small member that decodes to nothing, so 160,000 copies
    // must decode to an empty body.
    const QByteArray body = PythonGzip({}).repeated(160000);
    QByteArray decoded = body;
    DecodeResponseStream(decoded, QStringLiteral("http://h/p"), 'G');
    QVERIFY(decoded.isEmpty());
    // With the stop flag already set, decoding throws TZvDecodingStopped and leaves the body as
    // received.
    const std::atomic<bool> stop{true};
    decoded = body;
    QVERIFY_THROWS_EXCEPTION(TZvDecodingStopped, DecodeResponseStream(decoded, QStringLiteral("http://h/p"), 'G', &stop));
    QCOMPARE(decoded, body);
  }

  void ZlibMethodRaisesOnGarbage() {
    // Forty 'x' bytes are not a valid zlib stream, so method 'Z' must raise rather than return the
    // bytes.
    QVERIFY_THROWS_EXCEPTION(EZvError, DecompressBody(QByteArray(40, 'x'), 'Z'));
  }
};
ZV_TEST(TestWebFuncs)
#include "tst_WebFuncs.moc"
