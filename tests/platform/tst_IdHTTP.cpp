/*
 * Checks TIdHTTP's GET, HEAD and POST against a loopback server that replays queued scripted
 * answers and records each request and the connection it came on. TWorkLog hooks the OnWorkBegin,
 * OnWork and OnWorkEnd events to record body progress as text; several tests also use its OnWork
 * hook or the client's OnWaiting to call Disconnect or to throw while a transfer is running. The
 * tests cover the request sent (fixed headers, multipart quoted-printable body, percent-encoded
 * target), how the answer is read (length, charset, redirects, errors), the time-outs, and
 * Disconnect called from events or from another thread.
 */
#include "platform/net/IdHTTP.h"
#include "tests/common/ZvLoopbackHttpServer.h"
#include "tests/common/ZvLoopbackPorts.h"
#include "tests/common/ZvTestMain.h"

#include <QBuffer>
#include <future>
#include <thread>
#include <QTest>

namespace {

// The User-Agent and Accept values that every request must carry, compared byte for byte.
const QByteArray UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
const QByteArray Accept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// Records the progress events of a client as "begin N", "work N", "end".
struct TWorkLog {
  QStringList Events;
  // Called after the work event has been recorded, so a test can disconnect or throw from inside a
  // transfer and the event still appears in the log.
  std::function<void(qint64)> OnWork; // extra action inside OnWork

  explicit TWorkLog(TIdHTTP &AClient) {
    // Each handler checks that the mode is wmRead; a failed QCOMPARE returns from the handler
    // only, but still marks the test as failed.
    AClient.OnWorkBegin = [this](TIdHTTP *, TWorkMode AMode, qint64 AMax) {
      QCOMPARE(AMode, wmRead);
      Events << QStringLiteral("begin %1").arg(AMax);
    };
    AClient.OnWork = [this](TIdHTTP *, TWorkMode AMode, qint64 ACount) {
      QCOMPARE(AMode, wmRead);
      Events << QStringLiteral("work %1").arg(ACount);
      if (OnWork)
        OnWork(ACount);
    };
    AClient.OnWorkEnd = [this](TIdHTTP *, TWorkMode AMode) {
      QCOMPARE(AMode, wmRead);
      Events << QStringLiteral("end");
    };
  }
  // Counts the events that start with the given text, so "begin" matches both "begin 3000" and
  // "begin -1".
  int Count(const QString &AKind) const {
    return int(std::count_if(Events.begin(), Events.end(), [&](const QString &E) { return E.startsWith(AKind); }));
  }
  qint64 LastWork() const {
    // Scans from the end for the last work event and reads the number after its five-character
    // "work " prefix; returns 0 when the body raised no work event.
    for (auto it = Events.rbegin(); it != Events.rend(); ++it)
      if (it->startsWith(QLatin1String("work ")))
        return it->mid(5).toLongLong();
    return 0;
  }
};

// A GET that may get its answer (the loopback server's 500) or be cut short
// by a Disconnect; any other failure is kept in AFailures.
void GetKeepingOtherFailures(TIdHTTP &AClient, const QString &AUrl, QBuffer &ABuffer, QStringList &AFailures) {
  try {
    // The 500 answer and a Disconnect are caught first and not recorded, so only other EZvError
    // messages land in AFailures.
    AClient.Get(AUrl, &ABuffer);
  } catch (const EIdHTTPProtocolException &) {
  } catch (const EIdConnClosedGracefully &) {
  } catch (const EZvError &E) {
    AFailures << E.Message();
  }
}

// An answer that trickles for about 3 s: its head a byte every 30 ms, or a
// small chunked body and then its trailers a line every 30 ms.
TZvScriptedResponse TricklingAnswer(bool ATrailers) {
  if (!ATrailers) {
    TZvScriptedResponse response = TZvScriptedResponse::Ok("done");
    // The 100-byte padding header makes the head long enough for its byte-by-byte pauses of 30 ms
    // to last seconds.
    response.Headers.append("X-Pad: " + QByteArray(100, 'p'));
    response.HeadBytePauseMs = 30;
    return response;
  }
  // Pieces of 10 bytes: the body's chunks, then one trailer line each.
  TZvScriptedResponse response = TZvScriptedResponse::Status(
      "HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "2\r\nok\r\n0\r\n" + QByteArray("X-T:1234\r\n").repeated(100) + "\r\n");
  // A chunked answer carries no Content-Length. With 10-byte pieces, the trailers come a line at a
  // time every 30 ms.
  response.AddContentLength = false;
  response.ChunkSize = 10;
  response.ChunkPauseMs = 30;
  return response;
}

// The content of the only part of a one-field form.
QByteArray PartContent(const TIdMultiPartFormDataStream &AForm) {
  const QByteArray body = AForm.Body();
  // The part's content starts after the blank line ending its headers (+4 skips CR LF CR LF) and
  // ends before the CR LF that opens the closing boundary; "a=b" gives "a=3Db".
  const qsizetype start = body.indexOf("\r\n\r\n") + 4;
  const qsizetype end = body.lastIndexOf("\r\n--");
  return body.mid(start, end - start);
}

} // namespace

class TestIdHTTP : public QObject {
  Q_OBJECT

private slots:
  void PostSendsTheFormPartsInOrder() {
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Ok(R"({"DownloadUrl":"x"})", "application/json"));
    TIdHTTP client;
    TIdMultiPartFormDataStream form;
    form.AddFormField("action", "Orvalto");
    form.AddFormField("Sender", "Orvalto.exe");
    form.AddFormField("SistemaOperativo", QString::fromUtf8("a=b è"));

    // Post returns the answer body as text.
    QCOMPARE(client.Post(server.Url("/web_download/GetUrlDownload.php"), &form), R"({"DownloadUrl":"x"})");

    const TZvRecordedRequest request = server.Requests().value(0);
    QCOMPARE(request.RequestLine, "POST /web_download/GetUrlDownload.php HTTP/1.1");
    const QByteArray contentType = request.Header("Content-Type");
    QVERIFY(contentType.startsWith("multipart/form-data; boundary="));
    // The boundary is everything after the first '=' in Content-Type.
    const QByteArray boundary = contentType.mid(contentType.indexOf('=') + 1);
    QVERIFY(boundary.size() >= 16);
    // Builds one part exactly as the client must write it: boundary line, name, text/plain and
    // quoted-printable headers, a blank line, the content and CR LF.
    auto part = [&](const QByteArray &AName, const QByteArray &AContent) {
      return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + AName +
             "\"\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + AContent +
             "\r\n";
    };
    // "a=b è" becomes "a=3Db =C3=A8": the equals sign is escaped as 3D, and è is sent as its two
    // UTF-8 bytes C3 A8. The body ends with the boundary followed by "--".
    QCOMPARE(request.Body, part("action", "Orvalto") + part("Sender", "Orvalto.exe") +
                               part("SistemaOperativo", "a=3Db =C3=A8") + "--" + boundary + "--\r\n");
    // Content-Length matches the body actually sent.
    QCOMPARE(request.Header("Content-Length").toLongLong(), request.Body.size());
  }

  void QuotedPrintable_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("plain") << "64-bit Windows" << QByteArray("64-bit Windows");
    QTest::newRow("equals sign") << "a=b" << QByteArray("a=3Db");
    QTest::newRow("non-ASCII as UTF-8") << QString::fromUtf8("perché €") << QByteArray("perch=C3=A9 =E2=82=AC");
    // The trailing tab is escaped as =09, while the blank before it stays, since it is no longer
    // last on the line.
    QTest::newRow("blank at the end") << "a \t" << QByteArray("a =09");
    // A blank just before CR LF becomes =20, and the CR LF itself stays a line break.
    QTest::newRow("blank before a line break") << "a \r\nb" << QByteArray("a=20\r\nb");
    // A LF without a CR is not a line break and is escaped as =0A.
    QTest::newRow("lone line feed") << "a\nb" << QByteArray("a=0Ab");
    QTest::newRow("control character") << QString("a") + QChar(1) << QByteArray("a=01");
    // Lines are cut at 75 characters: 100 x's give 75, a soft break "=\r\n", then the other 25.
    QTest::newRow("long line") << QString(100, 'x') << QByteArray(75, 'x') + "=\r\n" + QByteArray(25, 'x');
    // Escaping the last '=' gives "=3D", which would take the line from 74 to 77 characters, so
    // the soft break comes before the whole escape rather than inside it.
    QTest::newRow("escape kept whole at a soft break")
        << QString(74, 'x') + "=" << QByteArray(74, 'x') + "=\r\n=3D";
    QTest::newRow("empty") << "" << QByteArray();
  }
  void QuotedPrintable() {
    QFETCH(QString, value);
    QFETCH(QByteArray, encoded);
    TIdMultiPartFormDataStream form;
    form.AddFormField("f", value);
    QCOMPARE(PartContent(form), encoded);
  }

  void EveryRequestCarriesTheFixedHeaders_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::newRow("GET") << QByteArray("GET");
    QTest::newRow("HEAD") << QByteArray("HEAD");
    QTest::newRow("POST, large body") << QByteArray("POST");
  }
  void EveryRequestCarriesTheFixedHeaders() {
    QFETCH(QByteArray, method);
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Ok("ok"));
    TIdHTTP client;
    QByteArray sink;
    QBuffer buffer(&sink);
    buffer.open(QIODevice::WriteOnly);
    TIdMultiPartFormDataStream form;
    // The field is 2 MiB, so the POST body is large.
    form.AddFormField("big", QString(2 * 1024 * 1024, 'x')); // where curl would add "Expect"
    const QString url = server.Url("/p?q=1");
    if (method == "GET")
      client.Get(url, &buffer);
    else if (method == "HEAD")
      client.Head(url);
    else
      client.Post(url, &form);

    const TZvRecordedRequest request = server.Requests().value(0);
    QCOMPARE(request.RequestLine, method + " /p?q=1 HTTP/1.1");
    QCOMPARE(request.Header("User-Agent"), UserAgent);
    QCOMPARE(request.Header("Accept"), Accept);
    // None of these headers may be sent on any method, large body included.
    for (const char *absent : {"Range", "Expect", "Authorization", "Proxy-Authorization", "Cookie"})
      QVERIFY2(request.Header(absent).isNull(), absent);
    if (method == "POST")
      QCOMPARE(request.Body, form.Body());
    // URL() reports the URL as it was given.
    QCOMPARE(client.URL(), url);
  }

  void CookiesGoBackOnlyToTheClientThatReceivedThem() {
    TZvLoopbackHttpServer server;
    TZvScriptedResponse setter = TZvScriptedResponse::Ok("");
    // Only the first answer sets a cookie; three answers are queued for the three requests.
    setter.Headers << "Set-Cookie: session=abc123; Path=/";
    server.Enqueue(setter);
    server.Enqueue(TZvScriptedResponse::Ok(""));
    server.Enqueue(TZvScriptedResponse::Ok(""));
    TIdHTTP first, second;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);

    first.Get(server.Url("/login"), &sink);
    first.Get(server.Url("/other"), &sink);
    second.Get(server.Url("/other"), &sink);

    const QList<TZvRecordedRequest> requests = server.Requests();
    QCOMPARE(requests.size(), 3);
    // The second request of the client that received the cookie sends it back; the other client's
    // request carries no Cookie header.
    QCOMPARE(requests[1].Header("Cookie"), "session=abc123");
    QVERIFY(requests[2].Header("Cookie").isNull());
  }

  void HeadReadsTheAnnouncedLength_data() {
    QTest::addColumn<bool>("announced");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::newRow("announced") << true << QByteArray(12345, 'p') << qint64(12345) << QList<QByteArray>{};
    QTest::newRow("announced zero") << true << QByteArray() << qint64(0) << QList<QByteArray>{};
    // Without Content-Length the length reads as -1, even though the body has bytes.
    QTest::newRow("absent") << false << QByteArray("whatever") << qint64(-1) << QList<QByteArray>{};
    // Content-Length given twice with the same value, on one line or with extra blanks on a second
    // line, reads as that single value, 7.
    QTest::newRow("one value twice on a line")
        << false << QByteArray() << qint64(7) << QList<QByteArray>{"Content-Length: 7, 7"};
    QTest::newRow("one value on two lines")
        << false << QByteArray() << qint64(7) << QList<QByteArray>{"Content-Length: 7", "Content-Length:  7 "};
  }
  void HeadReadsTheAnnouncedLength() {
    QFETCH(bool, announced);
    QFETCH(QByteArray, body);
    QFETCH(qint64, length);
    QFETCH(QList<QByteArray>, headers);
    TZvLoopbackHttpServer server;
    TZvScriptedResponse response = TZvScriptedResponse::Ok(body);
    // When announced is false the automatic Content-Length is left out, so only the lines in
    // headers give the length.
    response.AddContentLength = announced;
    response.Headers += headers;
    server.Enqueue(response);
    TIdHTTP client;
    TWorkLog log(client);

    client.Head(server.Url("/pkg.zip"));

    QCOMPARE(client.Response().ContentLength, length);
    QCOMPARE(client.Response().ResponseCode, 200);
    QCOMPARE(client.Response().ResponseText, "HTTP/1.1 200 OK");
    QCOMPARE(client.URL(), server.Url("/pkg.zip"));
    // HEAD reads no body, so no work event is raised, not even begin or end.
    QCOMPARE(log.Events, QStringList()); // no body, no progress
  }

  void HeadThenGetShareOneConnection() {
    TZvLoopbackHttpServer server;
    const QByteArray package(70000, 'z');
    server.Enqueue(TZvScriptedResponse::Ok(package));
    server.Enqueue(TZvScriptedResponse::Ok(package));
    TIdHTTP client;
    QByteArray content = "old";
    QBuffer buffer(&content);
    buffer.open(QIODevice::ReadWrite);
    // The buffer's position is placed after "old", so the body must be written there and not at
    // the start.
    buffer.seek(3);

    client.Head(server.Url("/pkg.zip"));
    // The GET reuses the URL the HEAD recorded.
    client.Get(client.URL(), &buffer);

    QCOMPARE(content, "old" + package); // written at the device's position
    const QList<TZvRecordedRequest> requests = server.Requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].Method, "HEAD");
    QCOMPARE(requests[1].RequestLine, "GET /pkg.zip HTTP/1.1");
    // Both requests came on the same connection.
    QCOMPARE(requests[1].Connection, requests[0].Connection);
  }

  void RedirectionIsTheFinalAnswer_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::newRow("POST, 302") << QByteArray("POST") << QByteArray("HTTP/1.1 302 Found");
    QTest::newRow("GET, 301") << QByteArray("GET") << QByteArray("HTTP/1.1 301 Moved Permanently");
    QTest::newRow("GET, 307") << QByteArray("GET") << QByteArray("HTTP/1.1 307 Temporary Redirect");
  }
  void RedirectionIsTheFinalAnswer() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, statusLine);
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Status(statusLine, {"Location: " + server.Url("/elsewhere").toUtf8()},
                                               "<html>moved</html>"));
    TIdHTTP client;
    QByteArray content = "kept";
    QBuffer buffer(&content);
    // The buffer appends, so any body written would follow "kept".
    buffer.open(QIODevice::WriteOnly | QIODevice::Append);
    TIdMultiPartFormDataStream form;
    form.AddFormField("action", "Orvalto");

    if (method == "POST")
      QCOMPARE(client.Post(server.Url("/start"), &form), QString());
    else
      client.Get(server.Url("/start"), &buffer);

    // The redirect's body is not written to the buffer either.
    QCOMPARE(content, "kept");
    QCOMPARE(client.Response().ResponseText, QString::fromLatin1(statusLine));
    // Only the first request was made; no request went to the Location.
    QCOMPARE(server.Requests().size(), 1);
  }

  void OtherStatusRaisesWithTheStatusLine_data() {
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<int>("code");
    QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found") << QList<QByteArray>() << 404;
    QTest::newRow("500") << QByteArray("HTTP/1.1 500 Internal Server Error") << QList<QByteArray>() << 500;
    // A 302 with no Location, or with an empty one, raises like any other status, with code 302.
    QTest::newRow("302 without Location") << QByteArray("HTTP/1.1 302 Found") << QList<QByteArray>() << 302;
    QTest::newRow("302 with empty Location") << QByteArray("HTTP/1.1 302 Found") << QList<QByteArray>{"Location: "}
                                             << 302;
    // A header line that looks like a status line does not replace the real status.
    QTest::newRow("404 with a header that reads as a status line")
        << QByteArray("HTTP/1.1 404 Not Found") << QList<QByteArray>{"HTTP/1.1 200 OK: yes"} << 404;
  }
  void OtherStatusRaisesWithTheStatusLine() {
    QFETCH(QByteArray, statusLine);
    QFETCH(QList<QByteArray>, headers);
    QFETCH(int, code);
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Status(statusLine, headers, "error page"));
    TIdHTTP client;
    TWorkLog log(client);
    QByteArray content;
    QBuffer buffer(&content);
    buffer.open(QIODevice::WriteOnly);

    try {
      client.Get(server.Url("/missing.zip"), &buffer);
      QFAIL("no error raised");
    } catch (const EIdHTTPProtocolException &E) {
      QCOMPARE(E.Message(), QString::fromLatin1(statusLine));
      QCOMPARE(E.ErrorCode(), code);
    }
    QCOMPARE(content, QByteArray()); // an error page is not the package
    // Whatever the error, every begin event has its end event.
    QCOMPARE(log.Count("begin"), log.Count("end"));
  }

  // "{server}" stands for the loopback server, "{closed}" for a port nobody listens on.
  void ConnectionFailureRaisesSocketError_data() {
    QTest::addColumn<QString>("url");
    // BodyBytesToSend -1 sends the whole 50000-byte body; a smaller value sends that many bytes
    // and then closes the connection.
    QTest::addColumn<qsizetype>("bodyBytesSent"); // -1: the whole body of 50000 bytes
    QTest::addColumn<QByteArray>("lengthHeader"); // empty: the true length
    QTest::addColumn<bool>("bodyStarted");
    // A refused connection, an empty URL and a non-HTTP URL fail before any body, so no begin or
    // end event is raised.
    QTest::newRow("refused") << "{closed}/" << qsizetype(-1) << QByteArray() << false;
    QTest::newRow("dropped mid-body") << "{server}/pkg.zip" << qsizetype(1000) << QByteArray() << true;
    // The announced 60000 is more than the 50000 bytes sent before the close, so the body ends
    // short.
    QTest::newRow("Content-Length longer than the body")
        << "{server}/pkg.zip" << qsizetype(-1) << QByteArray("Content-Length: 60000") << true;
    QTest::newRow("empty URL") << "" << qsizetype(-1) << QByteArray() << false;
    QTest::newRow("not an HTTP URL") << "file:///etc/passwd" << qsizetype(-1) << QByteArray() << false;
  }
  void ConnectionFailureRaisesSocketError() {
    QFETCH(QString, url);
    QFETCH(qsizetype, bodyBytesSent);
    QFETCH(QByteArray, lengthHeader);
    QFETCH(bool, bodyStarted);
    TZvLoopbackHttpServer server;
    TZvScriptedResponse response = TZvScriptedResponse::Ok(QByteArray(50000, 'd'));
    // The server closes after the body, so a short body is seen by the client as the connection
    // ending early.
    response.AfterBody = TZvScriptedResponse::Close;
    response.BodyBytesToSend = bodyBytesSent;
    if (!lengthHeader.isEmpty())
      response.Headers << lengthHeader;
    server.Enqueue(response);
    url.replace(QLatin1String("{server}"), server.Url(QString()));
    url.replace(QLatin1String("{closed}"), ClosedLoopbackUrl(QString()));
    TIdHTTP client;
    TWorkLog log(client);
    QByteArray content;
    QBuffer buffer(&content);
    buffer.open(QIODevice::WriteOnly);

    try {
      client.Get(url, &buffer);
      QFAIL("no error raised");
    } catch (const EIdSocketError &E) {
      QVERIFY(!E.Message().isEmpty());
    }
    QCOMPARE(log.Count("begin"), log.Count("end"));
    // The end event comes exactly once when the body had started, and never otherwise.
    QCOMPARE(log.Count("end"), bodyStarted ? 1 : 0);
  }

  void ShortContentLengthEndsTheBody() {
    TZvLoopbackHttpServer server;
    TZvScriptedResponse response = TZvScriptedResponse::Ok("0123456789");
    // The client stops after the 4 announced bytes, even though the server sends ten and then
    // closes.
    response.Headers << "Content-Length: 4";
    response.AfterBody = TZvScriptedResponse::Close; // reading up to the close would take all ten
    server.Enqueue(response);
    TIdHTTP client;
    QByteArray content;
    QBuffer buffer(&content);
    buffer.open(QIODevice::WriteOnly);

    client.Get(server.Url("/a"), &buffer);

    QCOMPARE(content, "0123");
  }

  // Bytes past the announced end of one answer are never read as the next
  // answer on the kept connection.
  void BytesPastTheEndDoNotAnswerTheNextRequest() {
    TZvLoopbackHttpServer server;
    // The body carries a whole forged answer after its 4 announced bytes, sent on the same
    // connection.
    TZvScriptedResponse first = TZvScriptedResponse::Ok("0123HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged");
    first.Headers << "Content-Length: 4";
    first.HeadBytePauseMs = 1; // the head comes apart from the body, which comes in one piece
    server.Enqueue(first);
    server.Enqueue(TZvScriptedResponse::Ok("real"));
    TIdHTTP client;
    QByteArray content;
    QBuffer buffer(&content);
    buffer.open(QIODevice::WriteOnly);
    client.Get(server.Url("/a"), &buffer);
    client.Get(server.Url("/b"), &buffer);
    // The second request got "real", and the server saw both requests.
    QCOMPARE(content, "0123real");
    QCOMPARE(server.Requests().size(), 2);
  }

  // libcurl 7.88 keeps a pointer into the stored head of a handle's previous
  // answer; a folded line opening the next answer's head wrote through it.
  void FoldedLineOpeningTheNextHead() {
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Ok("first"));
    server.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 200 OK", {"\tFolded: x"}, "second"));
    server.Enqueue(TZvScriptedResponse::Ok("third"));
    TIdHTTP client;
    QByteArray content;
    QBuffer buffer(&content);
    buffer.open(QIODevice::WriteOnly);
    client.Get(server.Url("/a"), &buffer);
    // The second answer makes the GET raise EIdSocketError, and it writes nothing.
    QVERIFY_THROWS_EXCEPTION(EIdSocketError, client.Get(server.Url("/b"), &buffer));
    // The same client still works for the next request, and only the first and third bodies reach
    // the buffer.
    client.Get(server.Url("/c"), &buffer);
    QCOMPARE(content, "firstthird");
  }

  void WorkEventsFrameTheBody_data() {
    QTest::addColumn<bool>("announced");
    QTest::newRow("length announced") << true;
    QTest::newRow("length unknown") << false;
  }
  void WorkEventsFrameTheBody() {
    QFETCH(bool, announced);
    TZvLoopbackHttpServer server;
    TZvScriptedResponse response = TZvScriptedResponse::Ok(QByteArray(3000, 'b'));
    // The 3000 bytes come as three 1000-byte pieces 30 ms apart.
    response.ChunkSize = 1000;
    response.ChunkPauseMs = 30;
    response.AddContentLength = announced;
    // Without a length the server closes after the body, because only the close marks where it
    // ends.
    response.AfterBody = announced ? TZvScriptedResponse::KeepOpen : TZvScriptedResponse::Close;
    server.Enqueue(response);
    TIdHTTP client;
    TWorkLog log(client);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);

    client.Get(server.Url("/pkg.zip"), &buffer);

    // The begin event carries the announced length, or -1 when none was sent.
    QCOMPARE(log.Events.first(), announced ? "begin 3000" : "begin -1");
    QCOMPARE(log.Events.last(), "end");
    QCOMPARE(log.Count("begin"), 1);
    QCOMPARE(log.Count("end"), 1);
    qint64 previous = 0;
    // The events between begin and end must all be work events whose counts are running totals
    // that rise every time.
    for (const QString &event : log.Events.mid(1, log.Events.size() - 2)) {
      QVERIFY2(event.startsWith("work "), qPrintable(event));
      QVERIFY(event.mid(5).toLongLong() > previous);
      previous = event.mid(5).toLongLong();
    }
    QCOMPARE(previous, qint64(3000));
    QCOMPARE(buffer.data().size(), 3000);
  }

  void DisconnectFromOnWorkEndsTheTransfer() {
    TZvLoopbackHttpServer server;
    TZvScriptedResponse response = TZvScriptedResponse::Ok(QByteArray(1000000, 'p'));
    // The server sends 20000 of the 1000000 announced bytes and then waits.
    response.BodyBytesToSend = 20000; // then the server waits for the client to hang up
    response.AfterBody = TZvScriptedResponse::HoldUntilClientCloses;
    server.Enqueue(response);
    server.Enqueue(TZvScriptedResponse::Ok("again"));
    TIdHTTP client;
    client.ReadTimeout = 30000; // a Disconnect that fails to stop the transfer fails the test, not hangs it
    TWorkLog log(client);
    // The client disconnects inside its first work event.
    log.OnWork = [&](qint64) { client.Disconnect(); };
    QByteArray content;
    QBuffer buffer(&content);
    buffer.open(QIODevice::WriteOnly);

    // A Disconnect ends the transfer with EIdConnClosedGracefully.
    QVERIFY_THROWS_EXCEPTION(EIdConnClosedGracefully, client.Get(server.Url("/pkg.zip"), &buffer));

    QCOMPARE(log.Count("work"), 1); // nothing read after the call
    QCOMPARE(log.Events.first(), "begin 1000000");
    QCOMPARE(log.Events.last(), "end");
    // The buffer holds exactly the bytes reported by the last work event, so nothing was written
    // after the Disconnect.
    QCOMPARE(content.size(), log.LastWork());
    QVERIFY(content.size() < 1000000);

    // The client still works, on a new connection.
    log.OnWork = nullptr;
    content.clear();
    // The buffer's array was emptied, so its position goes back to the start before the next GET
    // writes into it.
    buffer.seek(0);
    client.Get(server.Url("/again"), &buffer);
    QCOMPARE(content, "again");
    const QList<TZvRecordedRequest> requests = server.Requests();
    QCOMPARE(requests.size(), 2);
    // After the Disconnect the next request opens a new connection.
    QVERIFY(requests[1].Connection != requests[0].Connection);
  }

  // While nothing arrives the client raises OnWaiting, in every phase of a
  // request; a Disconnect from it ends the request at once.
  void DisconnectWhileWaitingEndsTheRequest_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("phase");
    QTest::newRow("connecting") << QByteArray("GET") << "connecting";
    QTest::newRow("no reply") << QByteArray("GET") << "no reply";
    QTest::newRow("HEAD, no reply") << QByteArray("HEAD") << "no reply";
    QTest::newRow("head, then nothing") << QByteArray("GET") << "head only";
    QTest::newRow("body stops midway") << QByteArray("GET") << "body stops";
  }
  void DisconnectWhileWaitingEndsTheRequest() {
    QFETCH(QByteArray, method);
    QFETCH(QString, phase);
    TZvLoopbackHttpServer server;
    // Each phase is scripted on the same answer: "no reply" never answers, "head only" sends the
    // head and no body byte, and the others send 5000 body bytes and then wait for the client to
    // close.
    TZvScriptedResponse response = TZvScriptedResponse::Ok(QByteArray(100000, 'p'));
    response.NoAnswer = phase == "no reply";
    response.BodyBytesToSend = phase == "head only" ? 0 : 5000;
    response.AfterBody = TZvScriptedResponse::HoldUntilClientCloses;
    server.Enqueue(response);
    const ZvFullLoopbackListener full;
    // For "connecting" the URL comes from a ZvFullLoopbackListener, so the loopback server records
    // no request.
    const QString url = phase == "connecting" ? full.Url("/pkg.zip") : server.Url("/pkg.zip");
    QVERIFY(!url.isEmpty());
    TIdHTTP client;
    // A Disconnect that fails to stop the request fails the test, not hangs it.
    client.ConnectTimeout = 30000;
    client.ReadTimeout = 30000;
    TWorkLog log(client);
    int waits = 0;
    client.OnWaiting = [&](TIdHTTP *ASender) {
      // OnWaiting is passed the client that is waiting.
      QCOMPARE(ASender, &client);
      // The tenth wait disconnects; with both time-outs at 30000 ms, a Disconnect that did not
      // work would show up as a time-out error, not as EIdConnClosedGracefully.
      if (++waits == 10) // past ReadTimeout
        client.Disconnect();
    };
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);

    if (method == "HEAD")
      QVERIFY_THROWS_EXCEPTION(EIdConnClosedGracefully, client.Head(url));
    else
      QVERIFY_THROWS_EXCEPTION(EIdConnClosedGracefully, client.Get(url, &buffer));

    // Still 10 after the call: OnWaiting was not raised again once the Disconnect had been made.
    QCOMPARE(waits, 10); // none after the Disconnect
    // No request reaches the server while the client is still connecting.
    QCOMPARE(server.Requests().size(), phase == "connecting" ? 0 : 1);
    QCOMPARE(log.Count("begin"), log.Count("end"));
    // Silence raises no OnWork: each one reports new bytes.
    QCOMPARE(log.LastWork(), phase == "body stops" ? 5000 : 0);
    // removeDuplicates returns how many entries it removed; 0 means no event was recorded twice,
    // such as a second "work 5000" during the stall.
    QCOMPARE(log.Events.removeDuplicates(), 0);
  }

  // A peer that trickles its head or its trailers cannot hold the client:
  // OnWaiting keeps its pace, so a Disconnect from it ends the request, and
  // ReadTimeout ends it when the head or the trailers do not come whole in
  // time; either way while the peer is still trickling.
  // A trickle is activity (ReadTimeout, longer than each pause, does not
  // end it), but the waiting hook still runs, so a Disconnect from it ends
  // the request while the peer is still at it.
  void TricklingPeerIsStoppedInTime_data() {
    QTest::addColumn<bool>("trailers");
    QTest::newRow("head") << false;
    QTest::newRow("trailers") << true;
  }
  void TricklingPeerIsStoppedInTime() {
    QFETCH(bool, trailers);
    TZvLoopbackHttpServer server;
    server.Enqueue(TricklingAnswer(trailers));
    TIdHTTP client;
    // 300 ms is longer than each 30 ms pause, so ReadTimeout alone does not stop the trickle.
    client.ReadTimeout = 300;
    int waits = 0;
    client.OnWaiting = [&](TIdHTTP *) {
      // The second wait disconnects, well before the trickle ends.
      if (++waits == 2)
        client.Disconnect();
    };
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);

    QVERIFY_THROWS_EXCEPTION(EIdConnClosedGracefully, client.Get(server.Url("/pkg.zip"), &buffer));

    // The server had not finished its answer when the request ended.
    QCOMPARE(server.AnswersSent(), 0); // the peer was still trickling
    QCOMPARE(waits, 2);
  }

  void DisconnectBetweenRequestsClosesTheConnection() {
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Ok("one"));
    server.Enqueue(TZvScriptedResponse::Ok("two"));
    TIdHTTP client;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);

    client.Get(server.Url("/1"), &buffer);
    // The Disconnect between requests closes the kept connection, so the second GET opens a new
    // one: two connections in all.
    client.Disconnect();
    client.Get(server.Url("/2"), &buffer);

    QCOMPARE(buffer.data(), "onetwo");
    QCOMPARE(server.ConnectionCount(), 2);
  }

  void ErrorInAnEventStopsTheTransfer() {
    TZvLoopbackHttpServer server;
    TZvScriptedResponse response = TZvScriptedResponse::Ok(QByteArray(100000, 'p'));
    response.BodyBytesToSend = 10000;
    response.AfterBody = TZvScriptedResponse::HoldUntilClientCloses;
    server.Enqueue(response);
    TIdHTTP client;
    client.ReadTimeout = 30000; // fails the test instead of hanging it
    TWorkLog log(client);
    // An exception thrown from OnWork leaves Get with its own message.
    log.OnWork = [](qint64) { throw EZvError("stopped by the event"); };
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);

    try {
      client.Get(server.Url("/pkg.zip"), &buffer);
      QFAIL("no error raised");
    } catch (const EZvError &E) {
      QCOMPARE(E.Message(), "stopped by the event");
    }
    // The end event is still raised after the error.
    QCOMPARE(log.Events.last(), "end");
  }

  // An end event that raises after an event already stopped the transfer:
  // its error is the one that travels, and the process goes on.
  void ErrorInTheEndEventAfterAFailure() {
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Ok(QByteArray(1000, 'p')));
    TIdHTTP client;
    client.OnWork = [](TIdHTTP *, TWorkMode, qint64) { throw EZvError("stopped by the event"); };
    // OnWork fails first; OnWorkEnd then raises as well.
    client.OnWorkEnd = [](TIdHTTP *, TWorkMode) { throw EZvError("raised by the end event"); };
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString raised;
    try {
      client.Get(server.Url("/e"), &buffer);
    } catch (const EZvError &E) {
      raised = E.Message();
    }
    // The end event's error is the one Get raises.
    QCOMPARE(raised, QStringLiteral("raised by the end event"));
  }

  void RequestFromAnEventOfTheSameClientIsRefused() {
    TZvLoopbackHttpServer server;
    TZvScriptedResponse response = TZvScriptedResponse::Ok(QByteArray(3000, 'p'));
    response.ChunkSize = 1000;
    server.Enqueue(response);
    TIdHTTP client;
    TWorkLog log(client);
    QBuffer buffer, other;
    buffer.open(QIODevice::WriteOnly);
    other.open(QIODevice::WriteOnly);
    int refused = 0;
    log.OnWork = [&](qint64) {
      try {
        // A request made from the client's own event is refused with EIdSocketError and is counted
        // here.
        client.Get(server.Url("/nested"), &other);
      } catch (const EIdSocketError &) {
        ++refused;
      }
    };

    client.Get(server.Url("/pkg.zip"), &buffer);

    // The nested request was refused in at least one of the work events.
    QVERIFY(refused > 0);
    QCOMPARE(buffer.data(), QByteArray(3000, 'p'));
    // The refused requests did not change the outer transfer: its body, URL and length stay as
    // they were, and only one request reached the server.
    QCOMPARE(client.URL(), server.Url("/pkg.zip"));
    QCOMPARE(client.Response().ContentLength, qint64(3000));
    QCOMPARE(server.Requests().size(), 1);
  }

  void ReadTimeoutEndsAStalledTransfer_data() {
    QTest::addColumn<bool>("silent");
    QTest::newRow("no answer at all") << true;
    QTest::newRow("body stops midway") << false;
  }
  void ReadTimeoutEndsAStalledTransfer() {
    QFETCH(bool, silent);
    TZvLoopbackHttpServer server;
    TZvScriptedResponse response = TZvScriptedResponse::Ok(QByteArray(100000, 'p'));
    // Either nothing is answered at all, or 5000 of the 100000 bytes arrive and then the server
    // waits.
    response.NoAnswer = silent;
    response.BodyBytesToSend = 5000;
    response.AfterBody = TZvScriptedResponse::HoldUntilClientCloses;
    server.Enqueue(response);
    TIdHTTP client;
    // With 300 ms and no bytes arriving, the transfer ends with EIdSocketError; begin and end stay
    // paired even when the body had started.
    client.ReadTimeout = 300;
    TWorkLog log(client);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);

    QVERIFY_THROWS_EXCEPTION(EIdSocketError, client.Get(server.Url("/pkg.zip"), &buffer));
    QCOMPARE(log.Count("begin"), log.Count("end"));
  }

  void ResponseTextFollowsTheCharset_data() {
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    // Without a charset the text is read as UTF-8, so C3 A9 gives é.
    QTest::newRow("no charset: UTF-8") << QByteArray("application/json") << QByteArray("perch\xC3\xA9");
    // Under ISO-8859-1 the single byte E9 gives é.
    QTest::newRow("ISO-8859-1") << QByteArray("text/plain; charset=ISO-8859-1") << QByteArray("perch\xE9");
    QTest::newRow("quoted utf-8") << QByteArray("text/plain; charset=\"utf-8\"") << QByteArray("perch\xC3\xA9");
    // An unknown charset falls back to UTF-8.
    QTest::newRow("unknown charset: UTF-8") << QByteArray("text/plain; charset=x-none") << QByteArray("perch\xC3\xA9");
  }
  void ResponseTextFollowsTheCharset() {
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Ok(body, contentType));
    TIdHTTP client;
    TIdMultiPartFormDataStream form;
    QCOMPARE(client.Post(server.Url("/"), &form), QString::fromUtf8("perché"));
  }
  // What a browser would send for a URL typed with blanks or non-ASCII text.
  void UrlIsSentPercentEncoded_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("target");
    // A blank becomes %20, and é becomes its UTF-8 bytes %C3%A9.
    QTest::newRow("blank") << "/My Pack.bin" << QByteArray("/My%20Pack.bin");
    QTest::newRow("non-ASCII as UTF-8") << QString::fromUtf8("/perché.zip") << QByteArray("/perch%C3%A9.zip");
    QTest::newRow("characters a URL cannot hold") << "/a\"<>`{}.bin" << QByteArray("/a%22%3C%3E%60%7B%7D.bin");
    // A quote is escaped in the query as %27 but kept in the path, and an existing %20 is not
    // encoded again.
    QTest::newRow("quote in the query") << "/p?q=a b'c" << QByteArray("/p?q=a%20b%27c");
    QTest::newRow("quote in the path kept") << "/it's.zip" << QByteArray("/it's.zip");
    QTest::newRow("already encoded") << "/a%20b.zip" << QByteArray("/a%20b.zip");
  }
  void UrlIsSentPercentEncoded() {
    QFETCH(QString, path);
    QFETCH(QByteArray, target);
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Ok("x"));
    TIdHTTP client;
    client.Head(server.Url(path));
    // The target line sent is compared with the encoded bytes expected.
    QCOMPARE(server.Requests().value(0).Target, target);
    QCOMPARE(client.URL(), server.Url(path)); // the URL as given
  }

  // A NUL would cut the URL short and fetch another resource; a line break
  // would end the request line.
  void UrlWithControlCharactersIsRefused_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("NUL") << QStringLiteral("/pkg.zip") + QChar(0) + QStringLiteral("/../other.zip");
    QTest::newRow("line feed") << QStringLiteral("/pkg.zip\nX-Injected: 1");
    QTest::newRow("tab") << QStringLiteral("/pkg\t.zip");
    QTest::newRow("DEL") << QStringLiteral("/pkg") + QChar(0x7F);
    QTest::newRow("C1 control") << QStringLiteral("/pkg") + QChar(0x85);
  }
  void UrlWithControlCharactersIsRefused() {
    QFETCH(QString, path);
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Ok("x"));
    TIdHTTP client;
    // HEAD and GET are both refused with EZvError.
    QVERIFY_THROWS_EXCEPTION(EZvError, client.Head(server.Url(path)));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY_THROWS_EXCEPTION(EZvError, client.Get(server.Url(path), &buffer));
    // The server got no connection at all, so the URL is refused before any connection is made.
    QCOMPARE(server.ConnectionCount(), 0);
  }

  // A longer answer stops the transfer as soon as it passes the limit.
  void PostAnswerOverTheLimitRaises_data() {
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("announced");
    QTest::addColumn<bool>("accepted");
    // 4096 bytes exactly is accepted; 4097 raises.
    QTest::newRow("at the limit") << qsizetype(4096) << true << true;
    QTest::newRow("one byte over") << qsizetype(4097) << true << false;
    // The 4 MiB answer has no length and ends with the close, so only the client's own limit can
    // stop it early.
    QTest::newRow("far over, no length") << qsizetype(4 * 1024 * 1024) << false << false;
  }
  void PostAnswerOverTheLimitRaises() {
    QFETCH(qsizetype, size);
    QFETCH(bool, announced);
    QFETCH(bool, accepted);
    TZvLoopbackHttpServer server;
    TZvScriptedResponse response = TZvScriptedResponse::Ok(QByteArray(size, 'j'));
    response.AddContentLength = announced;
    // The server closes after the body, which marks its end when no length is sent.
    response.AfterBody = TZvScriptedResponse::Close;
    server.Enqueue(response);
    TIdHTTP client;
    client.MaxPostResponseSize = 4096;
    TIdMultiPartFormDataStream form;
    if (accepted)
      QCOMPARE(client.Post(server.Url("/"), &form).size(), size);
    else
      QVERIFY_THROWS_EXCEPTION(EZvError, client.Post(server.Url("/"), &form));
  }

  // Another thread may end a transfer that runs on this one.
  void DisconnectFromAnotherThreadEndsTheTransfer() {
    TZvLoopbackHttpServer server;
    TZvScriptedResponse response = TZvScriptedResponse::Ok(QByteArray(1000000, 'p'));
    response.BodyBytesToSend = 20000;
    response.AfterBody = TZvScriptedResponse::HoldUntilClientCloses;
    server.Enqueue(response);
    TIdHTTP client;
    client.ReadTimeout = 30000; // a Disconnect that fails fails the test, not hangs it
    std::promise<void> bytesArrived;
    bool signalled = false;
    client.OnWork = [&](TIdHTTP *, TWorkMode, qint64) {
      // std::exchange keeps set_value to a single call, since a second call on the same promise
      // throws.
      if (!std::exchange(signalled, true))
        bytesArrived.set_value();
    };
    // The other thread waits until the first bytes have arrived, then disconnects this thread's
    // transfer.
    std::thread other([&client, arrived = bytesArrived.get_future()]() mutable {
      arrived.wait();
      client.Disconnect();
    });
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    bool cancelled = false;
    try {
      client.Get(server.Url("/pkg.zip"), &buffer);
    } catch (const EIdConnClosedGracefully &) {
      cancelled = true;
    }
    // If no work event ran, the promise is set here, so the other thread can end and join can
    // return.
    if (!std::exchange(signalled, true))
      bytesArrived.set_value(); // lets the other thread end when no byte came
    other.join();
    QVERIFY(cancelled);
    // The transfer ended before the whole body arrived.
    QVERIFY(buffer.data().size() < 1000000);
  }

  // A Disconnect from another thread may come while a new client makes its
  // first request, and with it its engine (a race ThreadSanitizer sees).
  void DisconnectFromAnotherThreadDuringTheFirstRequest() {
    TZvLoopbackHttpServer server; // answers each request "500 Unscripted Request"
    QStringList failures;
    // A new client on each of 200 rounds, so the other thread's Disconnect can land while the
    // client's first request is being set up.
    for (int i = 0; i < 200; ++i) {
      TIdHTTP client;
      std::atomic<bool> done = false;
      std::thread other([&] {
        while (!done)
          client.Disconnect();
      });
      QBuffer buffer;
      buffer.open(QIODevice::WriteOnly);
      GetKeepingOtherFailures(client, server.Url("/first"), buffer, failures);
      // done stops the other thread's loop before join waits for it.
      done = true;
      other.join();
    }
    QCOMPARE(failures, QStringList());
  }

  // Disconnects from another thread at every moment, also while a request
  // starts: each request gets its answer or is cut short, none fails in
  // another way. The race is narrow, hence the many requests.
  void DisconnectFromAnotherThreadAtAnyMoment() {
    TZvLoopbackHttpServer server; // answers each request "500 Unscripted Request"
    TIdHTTP client;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The first request runs before the other thread starts and must end with the server's 500.
    QVERIFY_THROWS_EXCEPTION(EIdHTTPProtocolException, client.Get(server.Url("/first"), &buffer));
    std::atomic<bool> done = false;
    std::thread other([&] {
      while (!done)
        client.Disconnect();
    });
    QStringList failures;
    // Each of the 5000 requests must either get the 500 or be cut short by the other thread; any
    // other failure is recorded and fails the test.
    for (int i = 0; i < 5000; ++i) {
      GetKeepingOtherFailures(client, server.Url("/d"), buffer, failures);
    }
    done = true;
    other.join();
    QCOMPARE(failures, QStringList());
  }
};

ZV_TEST(TestIdHTTP)
#include "tst_IdHTTP.moc"
