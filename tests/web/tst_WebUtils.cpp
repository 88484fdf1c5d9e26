/*
 * Tests GetJsonStringValue, which looks up one member of a top-level JSON object. It returns the
 * member's text only when the value is a string, or a number as written. Other value kinds,
 * missing keys, invalid JSON and trailing garbage all give an empty string. A top-level value that
 * is not an object raises EZvError.
 */
#include "platform/machine/ZvError.h"
#include "tests/common/ZvTestMain.h"
#include "web/_ZvWebUtils.h"

#include <QTest>

class TestWebUtils : public QObject {
  Q_OBJECT
private slots:
  void JsonMember_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("empty text") << "" << "a" << "";
    QTest::newRow("invalid") << "{\"a\":" << "a" << "";
    QTest::newRow("trailing garbage") << "{\"a\":\"x\"} y" << "a" << "";
    QTest::newRow("absent") << "{\"a\":\"x\"}" << "b" << "";
    // Keys are matched case-sensitively.
    QTest::newRow("case matters") << "{\"DownloadUrl\":\"x\"}" << "downloadurl" << "";
    QTest::newRow("string") << "{\"a\":\"http://h/p\"}" << "a" << "http://h/p";
    QTest::newRow("escapes") << "{\"a\":\"C:\\\\x \\\"q\\\" \\u00e8\\n\\/\"}" << "a" << "C:\\x \"q\" \u00e8\n/";
    QTest::newRow("surrogate pair") << "{\"a\":\"\\ud83d\\ude00\"}" << "a" << QString::fromUtf8("\xF0\x9F\x98\x80");
    // A surrogate without its partner is valid JSON: the answer is read and
    // the unpaired escape stands for U+FFFD.
    QTest::newRow("lone high surrogate, other member") << "{\"b\":\"\\ud800\",\"a\":\"x\"}" << "a" << "x";
    QTest::newRow("lone high surrogate") << "{\"a\":\"p\\ud800q\"}" << "a" << QString::fromUtf16(u"p\uFFFDq");
    QTest::newRow("lone low surrogate") << "{\"a\":\"\\udc00\"}" << "a" << QString::fromUtf16(u"\uFFFD");
    QTest::newRow("high then non-surrogate") << "{\"a\":\"\\uD800\\u0041\"}" << "a" << QString::fromUtf16(u"\uFFFDA");
    QTest::newRow("escaped backslash before u") << "{\"a\":\"\\\\ud800\"}" << "a" << "\\ud800";
    QTest::newRow("lone surrogate in a name") << "{\"\\ud800\":1,\"a\":\"x\"}" << "a" << "x";
    QTest::newRow("integer") << "{\"a\":42}" << "a" << "42";
    // Numbers come back exactly as written, so "1.50" keeps its trailing zero and "-2E+3" is not
    // reformatted.
    QTest::newRow("number as written") << "{\"a\":1.50}" << "a" << "1.50";
    QTest::newRow("exponent") << "{\"a\":-2E+3}" << "a" << "-2E+3";
    QTest::newRow("true") << "{\"a\":true}" << "a" << "";
    QTest::newRow("false") << "{\"a\":false}" << "a" << "";
    QTest::newRow("null") << "{\"a\":null}" << "a" << "";
    QTest::newRow("object") << "{\"a\":{\"a\":\"x\"}}" << "a" << "";
    QTest::newRow("array") << "{\"a\":[\"x\"]}" << "a" << "";
    // With duplicate keys the first occurrence decides. A first null therefore gives empty even
    // when a later duplicate is a string.
    QTest::newRow("first duplicate counts") << "{\"a\":\"first\",\"a\":\"second\"}" << "a" << "first";
    QTest::newRow("duplicate after non-string") << "{\"a\":null,\"a\":\"second\"}" << "a" << "";
    QTest::newRow("white space") << " \r\n{ \"a\" : \"x\" }\n" << "a" << "x";
    // The value opens 100,000 brackets and closes one, so the text is invalid and the answer is
    // empty.
    QTest::newRow("deep nesting") << "{\"b\":" + QString(100000, '[') + "]}" << "a" << "";
  }
  void JsonMember() {
    QFETCH(QString, json);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QCOMPARE(GetJsonStringValue(json, key), value);
  }

  // Unlike invalid text, which gives empty, well-formed JSON whose top level is an array, string,
  // number or literal must raise.
  void NonObjectRaises_data() {
    QTest::addColumn<QString>("json");
    QTest::newRow("array") << "[{\"a\":\"x\"}]";
    QTest::newRow("string") << "\"a\"";
    QTest::newRow("number") << "12";
    QTest::newRow("literal") << "null";
  }
  void NonObjectRaises() {
    QFETCH(QString, json);
    QVERIFY_THROWS_EXCEPTION(EZvError, GetJsonStringValue(json, QStringLiteral("a")));
  }
};
ZV_TEST(TestWebUtils)
#include "tst_WebUtils.moc"
