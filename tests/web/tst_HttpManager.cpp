#include "platform/net/HTTPClient.h"
#include "platform/machine/ZvError.h"
#include "tests/common/ZvLoopbackHttpServer.h"
#include "tests/common/ZvTestFiles.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"
#include "tests/web/ZvWebTestTools.h"
#include "web/IEHTTP3.h"
#include "web/_ZvWebUtils.h"
#include "web/iiehttp3_funcs.h"

#include <QDir>
#include <QTest>

namespace {
// The text parts of a multipart body as "name=value", in order.
QStringList TextParts(const QByteArray &ABody) {
  QStringList parts;
  for (const QByteArray &piece : ABody.split('-')) {
    const qsizetype name = piece.indexOf("name=\"");
    if (name < 0)
      continue;
    const qsizetype end = piece.indexOf('"', name + 6);
    const qsizetype value = piece.indexOf("\r\n\r\n", end);
    parts << QString::fromUtf8(piece.mid(name + 6, end - name - 6) + '=' +
                               piece.mid(value + 4, piece.lastIndexOf("\r\n") - value - 4));
  }
  return parts;
}
} // namespace

class TestHttpManager : public QObject {
  Q_OBJECT
private slots:
  void NothingAddedSendsAGet() {
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Ok("a\nb", "text/plain"));
    server.Enqueue(TZvScriptedResponse::Ok("", "text/plain"));
    TZvHttpManager manager;
    QVERIFY(manager.FlagIEHTTP);
    QCOMPARE(manager.PhpScriptExecute(server.Url(QStringLiteral("/s.php?x=1"))), QStringLiteral("a\r\nb\r\n"));
    QCOMPARE(manager.PhpScriptExecute(server.Url(QStringLiteral("/s.php"))), QString());
    QCOMPARE(server.Requests().at(0).RequestLine, QByteArray("GET /s.php?x=1 HTTP/1.0"));
    QCOMPARE(server.Requests().at(1).Method, QByteArray("GET"));
  }

  // A field switches the component to a multipart POST; a successful call
  // empties the lists and switches back to GET. The last value of a name wins.
  void FieldsTravelAsOneMultipartPost() {
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Ok("ok", "text/plain"));
    TZvHttpManager manager;
    manager.PhpScriptAddParam(QStringLiteral("n"), QStringLiteral("x"));
    manager.PhpScriptAddParam(QStringLiteral("m"), QStringLiteral("1"));
    manager.PhpScriptAddParam(QStringLiteral("n"), QStringLiteral("y"));
    QCOMPARE(manager.MyIEHTTP->RequestMethod(), QStringLiteral("POST"));
    QCOMPARE(manager.PhpScriptExecute(server.Url(QStringLiteral("/s.php"))), QStringLiteral("ok\r\n"));
    const TZvRecordedRequest request = server.Requests().at(0);
    QCOMPARE(request.RequestLine, QByteArray("POST /s.php HTTP/1.0"));
    QCOMPARE(TextParts(request.Body), QStringList({"n=y", "m=1"}));
    QCOMPARE(manager.MyIEHTTP->RequestMethod(), QStringLiteral("GET"));
    QVERIFY(!manager.MyIEHTTP->MultipartPOST());
    QVERIFY(manager.MyIEHTTP->multipartVars.isEmpty());
  }

  // After an error the component stays in multipart mode with empty lists:
  // the next call without fields fails as the component reports it.
  void ErrorKeepsMultipartMode() {
    TZvHttpManager manager;
    manager.PhpScriptAddParam(QStringLiteral("n"), QStringLiteral("x"));
    const QString url = ClosedLoopbackUrl(QStringLiteral("/s.php"));
    QVERIFY_THROWS_EXCEPTION(EZvError, manager.PhpScriptExecute(url));
    QVERIFY(manager.MyIEHTTP->MultipartPOST());
    try {
      manager.PhpScriptExecute(url);
      QFAIL("no error");
    } catch (const EZvError &E) {
      QCOMPARE(E.Message(), QStringLiteral("tiehttp error: multipart error: no variables to post"));
    }
  }

  // Both back-ends against PHP's own form parser: a file added before any
  // field still travels, as base64 text lines or as a file part. The
  // component sends field names in the ANSI code page, the client in UTF-8.
  void BothBackEndsReachPhp() {
    ZvTestMachine machine;
    const QByteArray content = "riga 1\r\nriga 2\r\n" + QByteArray(100, 'z');
    WriteTestFile(machine.Host(QStringLiteral("C:\\lista.txt")), content);
    TPhpEchoServer php;
    QVERIFY(WaitListening(php.Port, php.Process));

    TZvHttpManager manager;
    manager.PhpScriptAddFile(QStringLiteral("f"), QStringLiteral("C:\\lista.txt"));
    manager.PhpScriptAddParam(QString::fromUtf8("citt\xC3\xA0"), QString::fromUtf8("Forl\xC3\xAC"));
    const QByteArray b64 = WrapBase64Lines(Base64Encode(content));
    const QString answer = manager.PhpScriptExecute(php.Url());
    QCOMPARE(answer,
             QStringLiteral("method POST\r\npost 66 %1\r\npost 63697474e0 466f726cc3ac\r\n")
                 .arg(QString::fromLatin1(b64.toHex())));

    manager.FlagIEHTTP = false;
    manager.PhpScriptAddFile(QStringLiteral("f"), QStringLiteral("C:\\lista.txt"));
    manager.PhpScriptAddParam(QStringLiteral("n"), QStringLiteral("x"));
    QCOMPARE(manager.PhpScriptExecute(php.Url()),
             QStringLiteral("method POST\npost 6e 78\nfile 66 6c697374612e747874 0 %1\n")
                 .arg(QString::fromLatin1(content.toHex())));
    // Nothing added: the client back-end still POSTs, an empty form; each
    // answer stands alone, none is appended to the one before.
    QCOMPARE(manager.PhpScriptExecute(php.Url()), QStringLiteral("method POST\n"));
  }

  void UnreadableFileRaises() {
    ZvTestMachine machine;
    TZvHttpManager manager;
    QVERIFY_THROWS_EXCEPTION(EZvError, manager.PhpScriptAddFile(QStringLiteral("f"), QStringLiteral("C:\\manca.txt")));
    manager.FlagIEHTTP = false;
    QVERIFY_THROWS_EXCEPTION(EZvError, manager.PhpScriptAddFile(QStringLiteral("f"), QStringLiteral("C:\\manca.txt")));
  }

  void GlobalManagerLivesFromStartToStop() {
    QVERIFY(GlobalHttpManager == nullptr);
    InitializeGlobalHttpManager();
    QVERIFY(GlobalHttpManager != nullptr);
    QVERIFY(GlobalHttpManager->FlagIEHTTP);
    FinalizeGlobalHttpManager();
    QVERIFY(GlobalHttpManager == nullptr);
  }
};

ZV_TEST(TestHttpManager)
#include "tst_HttpManager.moc"
