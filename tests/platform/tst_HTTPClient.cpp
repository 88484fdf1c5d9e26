/*
 * Checks THTTPClient posts made against a loopback server that replays queued scripted answers and
 * records each request, together with TStringStream, which receives the answer body. The tests
 * cover the multipart body the client builds from TMultipartFormData, a status code returned
 * rather than raised, failures that raise EZvError, and the response time-out, which restarts
 * whenever a byte arrives.
 */
#include "platform/net/HTTPClient.h"
#include "platform/machine/ZvError.h"
#include "tests/common/ZvLoopbackHttpServer.h"
#include "tests/common/ZvLoopbackPorts.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"

#include <QFile>
#include <QTest>

class TestHTTPClient : public QObject {
  Q_OBJECT
private slots:
  // Text fields and file parts travel in the order added, file parts with
  // their file name; the body lands in the stream at its position.
  void PostsFieldsAndFiles() {
    ZvTestMachine machine;
    // machine.Host gives the host path behind an emulated path, so the file exists where the
    // client will look for it.
    QFile file(machine.Host(QStringLiteral("C:\\dati\\Lista é.txt")));
    QVERIFY(QDir().mkpath(machine.Host(QStringLiteral("C:\\dati"))));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("riga 1\r\nriga 2");
    file.close();

    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 404 Not Found", {}, "missing"));
    TMultipartFormData form;
    // The path is given with different letter case from the file on disk; the part is still read,
    // and the request names the file as stored, "Lista é.txt".
    form.AddFile(QStringLiteral("lista"), QStringLiteral("c:\\DATI\\lista É.txt"));
    form.AddField(QStringLiteral("città"), QStringLiteral("Forlì"));
    TStringStream response;
    response.Write("old", 3);
    // Clear empties the stream before the post, so the result holds only the answer and not "old".
    response.Clear();
    // A 404 is returned as the status code, and its body is still written to the stream.
    QCOMPARE(THTTPClient().Post(server.Url(QStringLiteral("/s.php")), form, response), 404);
    QCOMPARE(response.DataString(), QStringLiteral("missing"));

    const TZvRecordedRequest request = server.Requests().at(0);
    QCOMPARE(request.RequestLine, QByteArray("POST /s.php HTTP/1.1"));
    QVERIFY(request.Header("Content-Type").startsWith("multipart/form-data; boundary="));
    // No Expect header is sent.
    QVERIFY(request.Header("Expect").isNull());
    const QByteArray body = request.Body;
    const qsizetype filePart = body.indexOf("Content-Disposition: form-data; name=\"lista\"; filename=\"Lista é.txt\"");
    const qsizetype textPart = body.indexOf("Content-Disposition: form-data; name=\"città\"\r\n\r\nForlì\r\n");
    QVERIFY(filePart > 0);
    // The text field was added after the file, so its part must come later in the body.
    QVERIFY(textPart > filePart);
    QVERIFY(body.indexOf("\r\n\r\nriga 1\r\nriga 2\r\n", filePart) > filePart);
  }

  // A redirect's next hop reuses libcurl's handle too; a folded line opening
  // its head went through a pointer into the freed head of the redirect.
  void FoldedLineOpeningTheHeadAfterARedirect() {
    TZvLoopbackHttpServer server;
    // The redirect is followed to /next, and the answer there opens its head with a line that
    // begins with a tab.
    server.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 302 Found", {"Location: /next"}));
    server.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 200 OK", {"\tFolded: x"}, "body"));
    TStringStream response;
    // The post raises, and the redirect's own body never reaches the stream.
    QVERIFY_THROWS_EXCEPTION(EZvError, THTTPClient().Post(server.Url(QStringLiteral("/s.php")), {}, response));
    // Both the first request and the redirected one reached the server.
    QCOMPARE(server.Requests().size(), 2);
    QCOMPARE(response.Size(), 0);
  }

  void StreamWritesAtItsPosition() {
    TStringStream stream;
    stream.Write("abcdef", 6);
    stream.SetPosition(2);
    // Writing at position 2 overwrites "cd" rather than inserting, and the position moves on to 4.
    stream.Write("XY", 2);
    QCOMPARE(stream.DataString(), QStringLiteral("abXYef"));
    QCOMPARE(stream.Position(), 4);
  }

  void Failures() {
    ZvTestMachine machine;
    TMultipartFormData form;
    // A file that does not exist raises EZvOSError, and no part is added.
    QVERIFY_THROWS_EXCEPTION(EZvOSError, form.AddFile(QStringLiteral("f"), QStringLiteral("C:\\manca.txt")));
    QVERIFY(form.Parts().isEmpty());

    TStringStream response;
    QVERIFY_THROWS_EXCEPTION(EZvError, THTTPClient().Post(ClosedLoopbackUrl(),
                                                          form, response));
    // A scheme other than HTTP is refused as well.
    QVERIFY_THROWS_EXCEPTION(EZvError, THTTPClient().Post(QStringLiteral("ftp://127.0.0.1/"), form, response));
  }

  // A peer that never answers ends the post with the client's error once no
  // byte moved for the response time-out.
  void SilentPeerTimesOut() {
    TZvLoopbackHttpServer server;
    TZvScriptedResponse silent = TZvScriptedResponse::Ok("never");
    silent.NoAnswer = true;
    server.Enqueue(silent);
    THTTPClient client;
    // The defaults are 30000 and 60000 ms; the response time-out is lowered so the test ends in
    // half a second.
    QCOMPARE(client.ConnectionTimeout, 30000);
    QCOMPARE(client.ResponseTimeout, 60000);
    client.ResponseTimeout = 500;
    TMultipartFormData form;
    form.AddField(QStringLiteral("a"), QStringLiteral("1"));
    TStringStream response;
    try {
      client.Post(server.Url(QStringLiteral("/s.php")), form, response);
      QFAIL("no error");
    } catch (const EZvError &E) {
      QVERIFY2(E.Message().startsWith(QStringLiteral("Error sending data to ")) && E.Message().contains("timed out"),
               qPrintable(E.Message()));
    }
  }

  // Head bytes that trickle in are activity even before a line is complete:
  // pauses under the time-out let the answer through, pauses over it end it.
  void SlowHeadIsWatchedByTheByte_data() {
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<bool>("timesOut");
    QTest::newRow("pauses under the time-out") << 40 << false;
    QTest::newRow("pauses over the time-out") << 600 << true;
  }
  void SlowHeadIsWatchedByTheByte() {
    QFETCH(int, pauseMs);
    QFETCH(bool, timesOut);
    TZvLoopbackHttpServer server;
    TZvScriptedResponse response = TZvScriptedResponse::Ok("done");
    // Without a time-out the long status line trickles for about 2 s at 40 ms a byte, far past the
    // 400 ms time-out, so the answer gets through only because each byte counts as activity. With
    // a time-out, a 600 ms pause is longer than 400 ms.
    response.StatusLine = timesOut ? "HTTP/1.1 200 OK" : "HTTP/1.1 200 OK, after a long status line that trickles";
    response.HeadBytePauseMs = pauseMs;
    server.Enqueue(response);
    THTTPClient client;
    client.ResponseTimeout = 400;
    TMultipartFormData form;
    TStringStream stream;
    QString error;
    try {
      QCOMPARE(client.Post(server.Url(QStringLiteral("/s.php")), form, stream), 200);
    } catch (const EZvError &E) {
      error = E.Message();
    }
    QCOMPARE(error.contains(QStringLiteral("timed out")), timesOut);
    // A post that times out writes nothing to the stream.
    QCOMPARE(stream.DataString(), timesOut ? QString() : QStringLiteral("done"));
  }
};

ZV_TEST(TestHTTPClient)
#include "tst_HTTPClient.moc"
