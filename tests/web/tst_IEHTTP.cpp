#include "platform/machine/ZvError.h"
#include "tests/common/ZvLoopbackHttpServer.h"
#include "tests/common/ZvTestMain.h"
#include "tests/web/ZvWebTestTools.h"
#include "web/IEHTTP3.h"

#include <QTest>
#include <malloc.h>
#include <thread>

namespace {

QList<QByteArray> HeaderNames(const TZvRecordedRequest &ARequest) {
  QList<QByteArray> names;
  for (const auto &header : ARequest.Headers)
    names.append(header.first);
  return names;
}

// The text Execute raised; empty when it returned normally.
QString ExecuteError(TIEHTTP &AHttp) {
  try {
    AHttp.Execute();
  } catch (const EZvError &E) {
    return E.Message();
  }
  return {};
}

} // namespace

class TestIEHTTP : public QObject {
  Q_OBJECT
private slots:
  void PropertiesAndSetters() {
    TIEHTTP http;
    QCOMPARE(http.RequestMethod(), QStringLiteral("GET"));
    QVERIFY(http.content_type.isEmpty());
    QVERIFY(http.request_headers.isEmpty()); // no compression is asked for
    QCOMPARE(http.http_agent_string, QStringLiteral("tiehttp"));
    QCOMPARE(http.Timeout(), 90);
    http.SetURL("host/x.php");
    QCOMPARE(http.URL(), QStringLiteral("http://host/x.php"));
    http.SetURL("HTTPS://host/x");
    QCOMPARE(http.URL(), QStringLiteral("HTTPS://host/x"));
    QCOMPARE(http.aURLC2.nPort, quint16(443));
    http.SetRequestMethod("post");
    QCOMPARE(http.RequestMethod(), QStringLiteral("POST"));
    QCOMPARE(http.content_type, QStringLiteral("application/x-www-form-urlencoded"));
    QVERIFY_THROWS_EXCEPTION(EZvError, http.SetRequestMethod("PUT"));
    http.SetRequestMethod("GET");
    http.SetMultipartPOST(true);
    QCOMPARE(http.RequestMethod(), QStringLiteral("POST"));
    QCOMPARE(http.content_type,
             QStringLiteral("multipart/form-data; boundary=-----------------------------7cf87224d2020a"));
    http.SetMultipartPOST(false);
    QCOMPARE(http.RequestMethod(), QStringLiteral("POST"));
    QCOMPARE(http.content_type, QStringLiteral("application/x-www-form-urlencoded"));
    http.working_status = 1;
    QVERIFY_THROWS_EXCEPTION(EZvError, http.SetgetStr("a"));
    QVERIFY_THROWS_EXCEPTION(EZvError, http.SetMultipartPOST(true));
    http.working_status = 0;
  }

  void UrlErrorsAndHeaderLookups() {
    TIEHTTP http;
    http.SetURL("ftp://host/x");
    QVERIFY2(http.error_msg.startsWith("tiehttp: Invalid URL. Error - 12006 = "), qPrintable(http.error_msg));
    http.error_msg.clear();
    http.SetURL("http://host:99999/x");
    QVERIFY(http.error_msg.startsWith("tiehttp: Invalid URL. Error - 12005 = "));
    http.SetURL("http://host");
    QCOMPARE(http.error_msg, QStringLiteral("tiehttp: Empty URL"));
    http.SetURL("");
    QCOMPARE(ExecuteError(http), QStringLiteral("TIEHTTP: no url in execute method"));
    QCOMPARE(http.working_status, 0);

    http.response_headers = {"HTTP/1.1 200 OK", "Content-Type: text/html", "X-Bare:none", "x-two: a: b"};
    QCOMPARE(http.GetResponseHeaderValue(" content-TYPE: "), QStringLiteral("text/html"));
    QCOMPARE(http.GetResponseHeaderIdx("x-bare"), -1);
    QCOMPARE(http.GetResponseHeaderValue("X-Two"), QStringLiteral("a: b"));
    QCOMPARE(http.GetResponseHeaderIdx(""), -1);
    http.AddRequestHeader("X-A:", "1");
    http.AddRequestHeader("x-b", "2");
    http.AddRequestHeader(" X-A ", "3");
    QCOMPARE(http.request_headers, QStringList({"x-b: 2", "X-A: 3"}));
    http.DeleteRequestHeader("x-a");
    QCOMPARE(http.request_headers, QStringList({"x-b: 2"}));

    QCOMPARE(WinInetErrorText(12003), QStringLiteral("(Unknown WININET error # 12003)"));
    QCOMPARE(WinInetErrorText(12045), QStringLiteral("(Invalid CA Cert)"));
  }

  void Progress() {
    TIEHTTP http;
    QCOMPARE(http.GetStringPercentage(), QStringLiteral("Bytes Read: 0 \rTotal File Size: 0\rStatus: [] done"));
    http.bytes_read_total = 1234567;
    http.ContentSize = 2469134;
    QCOMPARE(http.GetProgressPercentage(), 50.0f);
    const QLocale locale = QLocale::system();
    QCOMPARE(http.GetStringPercentage(), QStringLiteral("Bytes Read: %1 \rTotal File Size: %2\rStatus: 50% done")
                                             .arg(locale.toString(1234567.0, 'f', 0), locale.toString(2469134.0, 'f', 0)));
    http.bytes_read_total = 50000;
    http.ContentSize = 1;
    QCOMPARE(http.GetProgress(), 50000.0f);
  }

  // Request lines and header blocks on the wire, four requests on one component.
  void WireRequests() {
    TZvLoopbackHttpServer server;
    for (int i = 0; i < 4; ++i)
      server.Enqueue(TZvScriptedResponse::Ok("ok", "text/plain"));
    TIEHTTP http;
    http.SetURL(server.Url("/p.php?x=2&q=a b%41\xC3\xA9"));
    http.SetgetStr("a=1");
    http.Execute();
    QVERIFY(http.getStr().isEmpty());
    http.SetRequestMethod("POST");
    http.SetpostStr("b=2");
    http.Execute();
    http.Execute();
    http.SetRequestMethod("GET");
    http.AddRequestHeader("X-Test", "1");
    http.proxy_username = "u";
    http.proxy_password = "p";
    http.Execute();

    const QList<TZvRecordedRequest> requests = server.Requests();
    QCOMPARE(requests.size(), 4);
    QCOMPARE(requests[0].RequestLine, QByteArray("GET /p.php?x=2&q=a%20bA%C3%A9&a=1 HTTP/1.0"));
    QCOMPARE(HeaderNames(requests[0]), QList<QByteArray>({"Host", "User-Agent"}));
    QCOMPARE(requests[0].Header("User-Agent"), QByteArray("tiehttp"));
    QCOMPARE(requests[1].RequestLine, QByteArray("POST /p.php HTTP/1.0"));
    QCOMPARE(HeaderNames(requests[1]), QList<QByteArray>({"Host", "User-Agent", "Content-Type", "Content-Length"}));
    QCOMPARE(requests[1].Header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(requests[1].Body, QByteArray("x=2&q=a%20bA%C3%A9&b=2"));
    QCOMPARE(requests[2].Body, QByteArray("x=2&q=a%20bA%C3%A9")); // postStr was consumed
    QCOMPARE(HeaderNames(requests[2]).count("Content-Type"), 1);
    QCOMPARE(requests[3].RequestLine, QByteArray("GET /p.php?x=2&q=a%20bA%C3%A9 HTTP/1.0"));
    // The proxy credentials go to a proxy alone (TestIEHTTPPeers), never to a server.
    QCOMPARE(HeaderNames(requests[3]), QList<QByteArray>({"Host", "User-Agent", "X-Test"}));
    QCOMPARE(server.ConnectionCount(), 4);
  }

  void MultipartBody() {
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Ok("ok"));
    TIEHTTP http;
    http.SetURL(server.Url("/m.php?x=1&y=2"));
    http.SetMultipartPOST(true);
    http.AddMultipartVarBin("bin", QString::fromUtf8("f\xC3\xA9.bin"), QByteArray("\0\r\n\xFF", 4));
    http.AddMultipartVar("a", "first");
    http.AddMultipartVar(QString::fromUtf8("n\xC3\xA9"), QString::fromUtf8("v\xC3\xA9"));
    http.AddMultipartVar("a", "second");
    http.AddMultipartVar("A", "upper");
    http.Execute();
    QVERIFY(http.multipartVars.isEmpty() && http.multipartBinaryVars.isEmpty());

    const QByteArray b = "-------------------------------7cf87224d2020a\r\n";
    const QByteArray d = "Content-Disposition: form-data; name=\"";
    const QByteArray expected =
        b + d + "a\"\r\n\r\nsecond\r\n" + b + d + "n\xE9\"\r\n\r\nv\xC3\xA9\r\n" + b + d + "A\"\r\n\r\nupper\r\n" +
        b + d + "bin\"; filename=\"f\xC3\xA9.bin\"\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
        QByteArray("\0\r\n\xFF", 4) + "\r\n" + b + d + "x\"; filename=\"\"\r\nContent-Transfer-Encoding: binary\r\n\r\n1\r\n" +
        b + d + "y\"; filename=\"\"\r\nContent-Transfer-Encoding: binary\r\n\r\n2\r\n" +
        "-------------------------------7cf87224d2020a--\r\n";
    const TZvRecordedRequest request = server.Requests().value(0);
    QCOMPARE(request.RequestLine, QByteArray("POST /m.php HTTP/1.0"));
    QCOMPARE(request.Header("Content-Type"),
             QByteArray("multipart/form-data; boundary=-----------------------------7cf87224d2020a"));
    QCOMPARE(request.Body, expected);
  }

  // Bodies that are never sent: the error names the fault and no request leaves.
  void RefusedBodies_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("multipart");
    QTest::addColumn<QString>("postStr");
    QTest::addColumn<QString>("error");
    QTest::newRow("piece without =") << "/m?x" << true << "" << "tiehttp error: could not convert x to multipart";
    QTest::newRow("piece with two =") << "/m?x=1=2" << true << ""
                                      << "tiehttp error: could not convert x=1=2 to multipart";
    QTest::newRow("no variables") << "/m" << true << "" << "tiehttp error: multipart error: no variables to post";
    QTest::newRow("postStr on a GET") << "/g" << false << "a=1" << "tiehttp error: No poststr allowed in GET method";
  }
  void RefusedBodies() {
    QFETCH(QString, path);
    QFETCH(bool, multipart);
    QFETCH(QString, postStr);
    QFETCH(QString, error);
    TZvLoopbackHttpServer server;
    TIEHTTP http;
    http.SetURL(server.Url(path));
    http.SetMultipartPOST(multipart);
    http.SetpostStr(postStr);
    QCOMPARE(ExecuteError(http), error);
    QCOMPARE(http.working_status, 0);
    QCOMPARE(server.ConnectionCount(), 0);
  }

  // What the response becomes: lines by charset, size by header.
  void Responses_data() {
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<quint32>("contentSize");
    const QByteArray utf8 = "caff\xC3\xA8\r\nb\rc\nd\r\n";
    QTest::newRow("utf-8") << QList<QByteArray>{"Content-Type: text/plain; charset=utf-8"} << utf8
                           << QStringList{QString::fromUtf8("caff\xC3\xA8"), "b", "c", "d"} << quint32(utf8.size());
    QTest::newRow("UTF-8 upper case reads as ANSI")
        << QList<QByteArray>{"Content-Type: text/plain; charset=UTF-8"} << QByteArray("\xC3\xA8\x80")
        << QStringList{QString::fromUtf8("\xC3\x83\xC2\xA8\xE2\x82\xAC")} << quint32(3);
    QTest::newRow("utf-16, odd length, up to NUL")
        << QList<QByteArray>{"Content-Type: text/plain; charset=utf-16"} << QByteArray("a\0\xE8\0\n\0z", 7)
        << QStringList{QString::fromUtf8("a\xC3\xA8")} << quint32(7);
    QTest::newRow("utf-16 stops at NUL")
        << QList<QByteArray>{"Content-Type: text/plain; charset=utf-16"} << QByteArray("a\0\0\0b\0", 6)
        << QStringList{"a"} << quint32(6);
    QTest::newRow("custom length") << QList<QByteArray>{"Content-Length: 0", "Custom-Content-Length: 50"}
                                   << QByteArray() << QStringList{} << quint32(50);
    QTest::newRow("custom length 0 ignored") << QList<QByteArray>{"Content-Length: 0", "Custom-Content-Length: 0"}
                                             << QByteArray() << QStringList{} << quint32(1);
  }
  void Responses() {
    QFETCH(QList<QByteArray>, headers);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, lines);
    QFETCH(quint32, contentSize);
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 200 OK", headers, body));
    TIEHTTP http;
    http.ExecuteURL(server.Url("/r"));
    QCOMPARE(http.result_sl, lines);
    QCOMPARE(http.result_raw, body);
    QCOMPARE(http.ContentSize, contentSize);
    QCOMPARE(http.response_headers.value(0), QStringLiteral("HTTP/1.1 200 OK"));
  }

  void NoLengthAndBadCustomLength() {
    TZvLoopbackHttpServer server;
    TZvScriptedResponse open = TZvScriptedResponse::Ok("until close");
    open.AddContentLength = false;
    open.AfterBody = TZvScriptedResponse::Close;
    server.Enqueue(open);
    server.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 200 OK", {"Custom-Content-Length: 12x"}));
    TIEHTTP http;
    http.ExecuteURL(server.Url("/a"));
    QCOMPARE(http.result_sl, QStringList{"until close"});
    QCOMPARE(http.ContentSize, quint32(1));
    http.SetURL(server.Url("/b"));
    QCOMPARE(ExecuteError(http), QStringLiteral("tiehttp error: '12x' is not a valid integer value"));
  }

  void CookiesAndRedirects() {
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 302 Found",
                                               {"Location: /next", "Set-Cookie: early=1; Path=/"}, "moved"));
    server.Enqueue(TZvScriptedResponse::Status(
        "HTTP/1.1 200 OK", {"Set-Cookie: s=abc; Path=/", "Set-Cookie: t=2; Path=/"}, "landed"));
    server.Enqueue(TZvScriptedResponse::Ok("again"));
    TIEHTTP http;
    http.SetURL(server.Url("/form"));
    http.SetRequestMethod("POST");
    http.SetpostStr("k=v");
    http.Execute();
    QCOMPARE(http.result_sl, QStringList{"landed"});
    QCOMPARE(http.cookies, QStringList({"s=abc; Path=/", "t=2; Path=/"}));
    http.SetRequestMethod("GET");
    http.Execute();
    const QList<TZvRecordedRequest> requests = server.Requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests[1].RequestLine, QByteArray("GET /next HTTP/1.0"));
    QVERIFY(requests[1].Body.isEmpty());
    QCOMPARE(HeaderNames(requests[2]), QList<QByteArray>({"Host", "User-Agent", "Cookie"}));
    QList<QByteArray> sent = requests[2].Header("Cookie").split(';');
    for (QByteArray &cookie : sent)
      cookie = cookie.trimmed();
    std::sort(sent.begin(), sent.end());
    QCOMPARE(sent, QList<QByteArray>({"early=1", "s=abc", "t=2"}));
  }

  void AtMostTenRedirects() {
    TZvLoopbackHttpServer server;
    for (int i = 0; i < 12; ++i)
      server.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 302 Found", {"Location: /r" + QByteArray::number(i)}));
    TIEHTTP http;
    http.SetURL(server.Url("/r"));
    QCOMPARE(ExecuteError(http), QStringLiteral("wininet error # 12156 : (Redirect Failed)"));
    QCOMPARE(server.Requests().size(), 11);
  }

  void CompressedBodies() {
    const QByteArray text = "caff\xC3\xA8\nline two\n";
    QByteArray damaged = PythonGzip(text);
    damaged[damaged.size() - 5] = char(damaged[damaged.size() - 5] ^ 1);
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Ok(PythonGzip(text), "text/plain; charset=utf-8"));
    server.Enqueue(TZvScriptedResponse::Ok(damaged, "text/plain; charset=utf-8"));
    TIEHTTP http;
    http.ExecuteURL(server.Url("/z"));
    QCOMPARE(http.result_sl, QStringList({QString::fromUtf8("caff\xC3\xA8"), "line two"}));
    QCOMPARE(http.result_raw, text);
    QVERIFY(ExecuteError(http).startsWith("tiehttp error: damaged compressed body: "));
  }

  // Peers that misbehave: a clear error, never a hang.
  void PeerFaults_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing listens") << 0 << "wininet error # 12029 : (Cannot connect)";
    QTest::newRow("garbage for a status line") << 1 << "wininet error # 12152 : (Invalid HTTP Server Response)";
    QTest::newRow("closes before the announced end") << 2 << "wininet error # 12030 : (Connection Aborted)";
    QTest::newRow("closes without answering") << 3 << "wininet error # 12152 : (Invalid HTTP Server Response)";
    QTest::newRow("one header line of 1 MB") << 4 << "wininet error # 12152 : (Invalid HTTP Server Response)";
    QTest::newRow("header lines without end") << 5 << "wininet error # 12152 : (Invalid HTTP Server Response)";
    QTest::newRow("two different lengths") << 6 << "wininet error # 12152 : (Invalid HTTP Server Response)";
    QTest::newRow("chunk size that is not a number") << 7 << "wininet error # 12152 : (Invalid HTTP Server Response)";
    QTest::newRow("chunk longer than its size") << 8 << "wininet error # 12152 : (Invalid HTTP Server Response)";
    QTest::newRow("a status line of 1 MB") << 9 << "wininet error # 12152 : (Invalid HTTP Server Response)";
    QTest::newRow("a head line without a colon") << 10 << "wininet error # 12152 : (Invalid HTTP Server Response)";
    QTest::newRow("a trailer line without a colon") << 11 << "wininet error # 12152 : (Invalid HTTP Server Response)";
    QTest::newRow("trailers past the head's limit") << 12 << "wininet error # 12152 : (Invalid HTTP Server Response)";
  }
  void PeerFaults() {
    QFETCH(int, fault);
    QFETCH(QString, error);
    QString url;
    auto server = std::make_unique<TZvLoopbackHttpServer>();
    if (fault == 0) {
      url = server->Url("/x");
      server.reset();
    } else {
      TZvScriptedResponse response = TZvScriptedResponse::Ok(QByteArray(1000, 'x'));
      response.AfterBody = TZvScriptedResponse::Close;
      if (fault == 1)
        response = TZvScriptedResponse::Status("SSH-2.0-OpenSSH\r\nnonsense", {}, "x");
      if (fault == 2)
        response.BodyBytesToSend = 10;
      if (fault == 3) {
        response = TZvScriptedResponse::Status("", {}, {});
        response.AddContentLength = false;
        response.StatusLine.clear();
      }
      if (fault == 4)
        response.Headers.append("X-Big: " + QByteArray(1 << 20, 'b'));
      for (int i = 0; fault == 5 && i < 40000; ++i)
        response.Headers.append("X-Line-" + QByteArray::number(i) + ": 0123456789");
      if (fault == 6) {
        response.Headers = {"Content-Length: 10", "Content-Length: 1000"};
        response.AddContentLength = false;
      }
      if (fault == 7 || fault == 8) {
        response = TZvScriptedResponse::Status("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"},
                                               fault == 7 ? "zz\r\nok\r\n0\r\n\r\n" : "2\r\nokay\r\n0\r\n\r\n");
        response.AddContentLength = false;
      }
      if (fault == 9)
        response.StatusLine = "HTTP/1.1 200 " + QByteArray(1 << 20, 'O');
      if (fault == 10)
        response.Headers.append("no colon here");
      if (fault == 11 || fault == 12) {
        // A small head, then trailers that break the rules a head keeps.
        const QByteArray trailers = fault == 11 ? "X-Fine: 1\r\nno colon here\r\n"
                                                : ("X-Trailer: " + QByteArray(990, 't') + "\r\n").repeated(270);
        response = TZvScriptedResponse::Status("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"},
                                               "2\r\nok\r\n0\r\n" + trailers + "\r\n");
        response.AddContentLength = false;
      }
      response.AfterBody = TZvScriptedResponse::Close;
      server->Enqueue(response);
      url = server->Url("/x");
    }
    TIEHTTP http;
    http.SetTimeout(20);
    http.SetURL(url);
    QCOMPARE(ExecuteError(http), error);
  }

  // The head, length and charset are those of the answer whose body is returned.
  void AnswerWhoseBodyIsReturned_data() {
    QTest::addColumn<QList<TZvScriptedResponse>>("answers");
    QTest::addColumn<QString>("statusLine");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QStringList>("cookies");
    const QByteArray utf8 = "caff\xC3\xA8\n";
    TZvScriptedResponse landed = TZvScriptedResponse::Ok(utf8, "text/plain; charset=utf-8");
    landed.Headers.append("Set-Cookie: s=1");
    const auto challenge = [](const QByteArray &AChallenge, const QByteArray &ABody = {}) {
      return TZvScriptedResponse::Status("HTTP/1.1 401 Unauthorized",
                                         {"WWW-Authenticate: " + AChallenge, "Content-Type: text/plain; charset=utf-16"},
                                         ABody);
    };
    QTest::newRow("digest nonce gone stale")
        << QList<TZvScriptedResponse>{challenge("Digest realm=\"r\", nonce=\"a\", qop=\"auth\""),
                                      challenge("Digest realm=\"r\", nonce=\"b\", qop=\"auth\", stale=true", "x"),
                                      landed}
        << "HTTP/1.1 200 OK" << QStringList{QString::fromUtf8("caff\xC3\xA8")} << 3 << QStringList{"s=1"};
    QTest::newRow("two schemes on one challenge line")
        << QList<TZvScriptedResponse>{challenge("NTLM, Basic realm=\"r\"", "denied"), landed}
        << "HTTP/1.1 200 OK" << QStringList{QString::fromUtf8("caff\xC3\xA8")} << 2 << QStringList{"s=1"};
    QTest::newRow("challenge curl cannot answer")
        << QList<TZvScriptedResponse>{challenge("Digest realm=\"r\", nonce=\"a\", algorithm=FOO"), landed}
        << "HTTP/1.1 401 Unauthorized" << QStringList{} << 1 << QStringList{};
    QTest::newRow("401 answered with the credentials")
        << QList<TZvScriptedResponse>{TZvScriptedResponse::Status(
                                          "HTTP/1.1 401 Unauthorized",
                                          {"WWW-Authenticate: Basic realm=\"r\"", "Content-Type: text/plain; charset=utf-16"},
                                          "denied, and quite a long explanation of why"),
                                      TZvScriptedResponse::Ok(utf8, "text/plain; charset=utf-8")}
        << "HTTP/1.1 200 OK" << QStringList{QString::fromUtf8("caff\xC3\xA8")} << 2 << QStringList{};
    QTest::newRow("304 with a Location is an answer")
        << QList<TZvScriptedResponse>{TZvScriptedResponse::Status("HTTP/1.1 304 Not Modified", {"Location: /other"}),
                                      TZvScriptedResponse::Ok(utf8, "text/plain; charset=utf-8")}
        << "HTTP/1.1 304 Not Modified" << QStringList{} << 1 << QStringList{};
  }
  void AnswerWhoseBodyIsReturned() {
    QFETCH(QList<TZvScriptedResponse>, answers);
    QFETCH(QString, statusLine);
    QFETCH(QStringList, lines);
    QFETCH(int, requests);
    QFETCH(QStringList, cookies);
    TZvLoopbackHttpServer server;
    for (const TZvScriptedResponse &answer : answers)
      server.Enqueue(answer);
    TIEHTTP http;
    http.username = "user";
    http.password = "pw";
    http.ExecuteURL(server.Url("/a"));
    QCOMPARE(http.response_headers.value(0), statusLine);
    QCOMPARE(http.result_sl, lines);
    QCOMPARE(http.ContentSize, quint32(qMax<qsizetype>(http.result_raw.size(), 1)));
    QCOMPARE(server.Requests().size(), requests);
    QCOMPARE(http.cookies, cookies);
  }

  // Heads that are not the answer's own: interim 1xx heads, and trailers
  // after a chunked body, empty or not.
  void HeadIsTheFinalAnswers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("head");
    QTest::addColumn<QStringList>("body");
    QTest::newRow("100 Continue first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        << QStringList{"HTTP/1.1 200 OK", "Content-Length: 2", ""} << QStringList{"ok"};
    QTest::newRow("103 Early Hints with a header first")
        << QByteArray("HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
                      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        << QStringList{"HTTP/1.1 200 OK", "Content-Length: 2", ""} << QStringList{"ok"};
    QTest::newRow("trailers after an empty chunked body")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "0\r\nContent-Length: 99\r\nX-Trailer: t\r\n\r\n")
        << QStringList{"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", ""} << QStringList{};
    QTest::newRow("trailers after a chunked body with an extension")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "2;ext=1\r\nok\r\n0\r\nX-Trailer: t\r\n\r\n")
        << QStringList{"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", ""} << QStringList{"ok"};
  }
  void HeadIsTheFinalAnswers() {
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, head);
    QFETCH(QStringList, body);
    TRawPeer peer(false, answer);
    TIEHTTP http;
    http.SetTimeout(20);
    http.SetURL(QStringLiteral("http://127.0.0.1:%1/x").arg(peer.Port));
    QCOMPARE(ExecuteError(http), QString());
    QCOMPARE(http.response_headers.join('|'), head.join('|'));
    QCOMPARE(http.result_sl, body);
  }

  // A URL without a path still replaces the previous URL's query, and its own
  // user name and password are not used.
  void EveryUrlStartsAfresh() {
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 401 Unauthorized", {"WWW-Authenticate: Basic realm=\"r\""}));
    server.Enqueue(TZvScriptedResponse::Ok("let in"));
    TIEHTTP http;
    http.SetURL(server.Url("/a?secret=1"));
    QCOMPARE(http.url1, QStringLiteral("?secret=1"));
    http.SetURL(QStringLiteral("http://u:p@127.0.0.1:%1").arg(server.Port()));
    QCOMPARE(http.error_msg, QStringLiteral("tiehttp: Empty URL"));
    QVERIFY(http.url1.isEmpty());
    http.SetRequestMethod("POST");
    http.Execute();
    const QList<TZvRecordedRequest> requests = server.Requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].RequestLine, QByteArray("POST / HTTP/1.0"));
    QVERIFY(requests[0].Body.isEmpty());
    QVERIFY(requests[0].Header("Authorization").isNull());
  }

  // Escapes decode run by run; an IPv6 literal host stays as written.
  void UrlParts() {
    TIEHTTP http;
    http.SetURL("http://h/p%E9-%C3%A9?q=%E9&r=%C3%A9&s=%80");
    QCOMPARE(http.aURLC2.lpszUrlPath, QString::fromUtf8("/p\xC3\xA9-\xC3\xA9"));
    QCOMPARE(http.url1, QStringLiteral("?q=%C3%A9&r=%C3%A9&s=%E2%82%AC"));
    http.SetURL("http://[::1]:8080/x");
    QVERIFY2(http.error_msg.isEmpty(), qPrintable(http.error_msg));
    QCOMPARE(http.aURLC2.lpszHostName, QStringLiteral("::1"));
    QCOMPARE(http.aURLC2.nPort, quint16(8080));
  }

  void Ipv6LiteralHost() {
    TRawPeer peer(true, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nv6");
    TIEHTTP http;
    http.SetTimeout(20);
    http.ExecuteURL(QStringLiteral("http://[::1]:%1/x").arg(peer.Port));
    QCOMPARE(http.result_sl, QStringList{"v6"});
    QVERIFY(peer.WaitClientClosed(5000));
    QVERIFY(peer.Head.startsWith("GET /x HTTP/1.0\r\n"));
    QVERIFY(peer.Head.contains("\r\nHost: [::1]:" + QByteArray::number(peer.Port) + "\r\n"));
  }

  // A header with an empty value travels; another host gets none of the
  // caller's headers.
  void HeadersAcrossARedirect() {
    TZvLoopbackHttpServer other;
    other.Enqueue(TZvScriptedResponse::Ok("there"));
    TZvLoopbackHttpServer first;
    first.Enqueue(TZvScriptedResponse::Status(
        "HTTP/1.1 302 Found", {"Location: http://localhost:" + QByteArray::number(other.Port()) + "/b"}));
    TIEHTTP http;
    http.AddRequestHeader("X-Custom", "1");
    http.AddRequestHeader("X-Empty", "");
    http.proxy_username = "u";
    http.ExecuteURL(first.Url("/a"));
    QCOMPARE(http.result_sl, QStringList{"there"});
    const TZvRecordedRequest sent = first.Requests().value(0);
    for (const QByteArray name : {"X-Custom", "X-Empty"})
      QVERIFY2(HeaderNames(sent).contains(name), name.constData());
    QVERIFY(sent.Raw.contains("\r\nX-Empty:\r\n"));
    QCOMPARE(HeaderNames(other.Requests().value(0)), QList<QByteArray>({"Host", "User-Agent"}));
  }

  // Once a redirect left the host, neither the caller's headers nor the
  // credentials come back: not on a further hop on that host, not on the way
  // back to the first one; credentials in a Location are not used either.
  void HeadersStayDroppedOnceTheHostChanged() {
    TZvLoopbackHttpServer first, other;
    const QByteArray otherUrl = "http://name:word@127.0.0.1:" + QByteArray::number(other.Port());
    first.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 302 Found", {"Location: " + otherUrl + "/b"}));
    other.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 302 Found", {"Location: /c"}));
    other.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 302 Found", {"Location: " + first.Url("/d").toUtf8()}));
    first.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 401 Unauthorized", {"WWW-Authenticate: Basic realm=\"r\""}));
    first.Enqueue(TZvScriptedResponse::Ok("let in"));
    TIEHTTP http;
    http.username = "user";
    http.password = "pw";
    http.AddRequestHeader("X-Custom", "1");
    http.proxy_username = "u";
    http.ExecuteURL(first.Url("/a"));
    QCOMPARE(http.response_headers.value(0), QStringLiteral("HTTP/1.1 401 Unauthorized"));
    QVERIFY(HeaderNames(first.Requests().value(0)).contains("X-Custom"));
    const QList<TZvRecordedRequest> hops = {other.Requests().value(0), other.Requests().value(1),
                                            first.Requests().value(1)};
    for (const TZvRecordedRequest &hop : hops)
      for (const QByteArray name : {"X-Custom", "Proxy-Authorization", "Authorization"})
        QVERIFY2(!HeaderNames(hop).contains(name), hop.Raw.constData());
    QCOMPARE(first.Requests().size(), 2);
  }

  // A 307 to another host keeps the POST and its Content-Type, and drops the
  // caller's headers and the proxy credentials.
  void PostAcrossA307ToAnotherHost() {
    TZvLoopbackHttpServer other;
    other.Enqueue(TZvScriptedResponse::Ok("there"));
    TZvLoopbackHttpServer first;
    first.Enqueue(TZvScriptedResponse::Status(
        "HTTP/1.1 307 Temporary Redirect", {"Location: http://localhost:" + QByteArray::number(other.Port()) + "/b"}));
    TIEHTTP http;
    http.AddRequestHeader("X-Custom", "1");
    http.proxy_username = "u";
    http.SetURL(first.Url("/a"));
    http.SetRequestMethod("POST");
    http.SetpostStr("k=v");
    http.Execute();
    QCOMPARE(http.result_sl, QStringList{"there"});
    const TZvRecordedRequest sent = other.Requests().value(0);
    QCOMPARE(sent.RequestLine, QByteArray("POST /b HTTP/1.0"));
    QCOMPARE(sent.Body, QByteArray("k=v"));
    QCOMPARE(HeaderNames(sent), QList<QByteArray>({"Host", "User-Agent", "Content-Type", "Content-Length"}));
    QCOMPARE(sent.Header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
  }

  // A 500-byte answer that announces 2 GB holds memory for what came.
  void AnnouncedLengthIsNotReservedUpFront() {
    TZvLoopbackHttpServer server;
    TZvScriptedResponse response =
        TZvScriptedResponse::Status("HTTP/1.1 200 OK", {"Content-Length: 2000000000"}, QByteArray(500, 'x'));
    response.AfterBody = TZvScriptedResponse::Close;
    server.Enqueue(response);
    TIEHTTP http;
    http.SetURL(server.Url("/big"));
    QCOMPARE(ExecuteError(http), QStringLiteral("wininet error # 12030 : (Connection Aborted)"));
    QCOMPARE(http.result_ms.size(), 500);
    QVERIFY2(http.result_ms.capacity() < 64 << 20, QByteArray::number(http.result_ms.capacity()));
  }

  void HugeHeadersAreCutAtTheCaptureBuffer() {
    TZvLoopbackHttpServer server;
    QList<QByteArray> headers;
    for (int i = 0; i < 300; ++i)
      headers.append("X-Filler-" + QByteArray::number(i) + ": " + QByteArray(60, 'f'));
    server.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 200 OK", headers, "body"));
    TIEHTTP http;
    http.ExecuteURL(server.Url("/h"));
    QCOMPARE(http.result_sl, QStringList{"body"});
    QCOMPARE(http.response_headers.value(0), QStringLiteral("HTTP/1.1 200 OK"));
    QVERIFY(http.response_headers.join("\r\n").size() <= 4999);
    QVERIFY(http.response_headers.size() > 50);
  }

  // result_sl reads as a string list: a reference kept across requests shows
  // the latest lines, const reads from two threads at once agree, and the
  // list's own operations are there.
  void ResultLinesReadLikeAStringList() {
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Ok("a\r\nb"));
    QByteArray many;
    for (int i = 0; i < 20000; ++i)
      many += "line " + QByteArray::number(i) + "\r\n";
    server.Enqueue(TZvScriptedResponse::Ok(many));
    TIEHTTP http;
    http.ExecuteURL(server.Url("/1"));
    const QStringList &kept = http.result_sl;
    QCOMPARE(http.result_sl.join(','), QStringLiteral("a,b"));
    http.ExecuteURL(server.Url("/2"));
    QCOMPARE(kept.size(), 20000);
    QCOMPARE(kept.last(), QStringLiteral("line 19999"));

    http.ExecuteURL(server.Url("/1")); // unscripted: a new body, not yet read as lines
    server.Enqueue(TZvScriptedResponse::Ok(many));
    http.ExecuteURL(server.Url("/2"));
    const TIEHTTP &reader = http;
    QString joined[2];
    std::thread other([&] { joined[1] = reader.result_sl.join(u'|'); });
    joined[0] = reader.result_sl.join(u'|');
    other.join();
    QCOMPARE(joined[0].size(), joined[1].size());
    QVERIFY(joined[0] == joined[1]);
    QVERIFY(reader.result_sl.contains(QStringLiteral("line 7")));
  }

  // HEAD through the WinInet stand-in sends no body and reads none: bytes
  // after the head are not body, and an announced length is not waited for.
  // A caller's header keeps out curl's own header of the same whole name,
  // never one whose name merely begins alike: the request carries exactly
  // Host, User-Agent, the caller's headers and the body's length.
  void WinInetSendsExactlyTheCallersHeaders_data() {
    QTest::addColumn<QString>("header");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<qsizetype>("bodySize"); // 0: a GET
    QTest::newRow("Accept-Encoding") << "Accept-Encoding: gzip, deflate" << QByteArray("HTTP/1.0") << qsizetype(0);
    QTest::newRow("accept, any case") << "accept: a/b" << QByteArray("HTTP/1.0") << qsizetype(0);
    QTest::newRow("Content-Type-Options on a POST") << "Content-Type-Options: x" << QByteArray("HTTP/1.0")
                                                   << qsizetype(3);
    QTest::newRow("Expect-CT on a large HTTP/1.1 POST") << "Expect-CT: x" << QByteArray("HTTP/1.1")
                                                        << qsizetype(1100000);
  }
  void WinInetSendsExactlyTheCallersHeaders() {
    QFETCH(QString, header);
    QFETCH(QByteArray, version);
    QFETCH(qsizetype, bodySize);
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Ok("ok"));
    HINTERNET session = InternetOpenW("agent", INTERNET_OPEN_TYPE_PRECONFIG, {}, {}, 0);
    HINTERNET connect = InternetConnectW(session, "127.0.0.1", server.Port(), {}, {}, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request =
        HttpOpenRequestW(connect, bodySize ? "POST" : "GET", "/h", QString::fromLatin1(version), {}, 0, 0);
    const bool sent = HttpSendRequestW(request, header, QByteArray(bodySize, 'b'));
    for (HINTERNET handle : {request, connect, session})
      InternetCloseHandle(handle);
    QVERIFY(sent);
    const TZvRecordedRequest recorded = server.Requests().value(0);
    const QByteArray name = header.section(u':', 0, 0).toLatin1();
    QList<QByteArray> expected = {"Host", "User-Agent", name};
    if (bodySize)
      expected.append("Content-Length");
    QList<QByteArray> names = HeaderNames(recorded);
    names.removeAll("Cookie"); // the process's store may hold some from earlier tests
    QCOMPARE(names, expected);
    QVERIFY(recorded.Raw.contains("\r\n" + header.toLatin1() + "\r\n"));
  }

  void WinInetHeadReadsNoBody_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("bytes after the head") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nextra");
    QTest::newRow("length announced, nothing sent") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n");
  }
  void WinInetHeadReadsNoBody() {
    QFETCH(QByteArray, answer);
    TRawPeer peer(false, answer);
    quint32 before = 0, length = 4;
    QVERIFY(InternetQueryOptionW(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &before, length));
    const quint32 limit = 3000;
    InternetSetOptionW(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &limit, 4);
    HINTERNET session = InternetOpenW("agent", INTERNET_OPEN_TYPE_PRECONFIG, {}, {}, 0);
    HINTERNET connect = InternetConnectW(session, "127.0.0.1", peer.Port, {}, {}, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request = HttpOpenRequestW(connect, "HEAD", "/h", "HTTP/1.0", {}, 0, 0);
    const bool sent = HttpSendRequestW(request, {}, {});
    QByteArray body;
    quint32 read = 99;
    const bool ok = sent && ZvInternetReadFileAppend(request, body, read, 1000);
    const quint32 error = GetLastError();
    for (HINTERNET handle : {request, connect, session})
      InternetCloseHandle(handle);
    InternetSetOptionW(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &before, 4);
    QVERIFY2(ok, qPrintable(QString::number(error)));
    QCOMPARE(read, 0u);
    QVERIFY(body.isEmpty());
    QVERIFY(peer.WaitClientClosed(5000));
    QVERIFY(peer.Head.startsWith("HEAD /h HTTP/1.0\r\n"));
    QVERIFY(!peer.Head.toLower().contains("content-length"));
  }

  // A read that would take the body past the reader's limit appends nothing
  // of that piece and fails, whether the piece came with the head or later.
  void WinInetReadStopsAtTheLimit_data() {
    QTest::addColumn<qsizetype>("piece");
    QTest::newRow("one piece with the head") << qsizetype(0);
    QTest::newRow("pieces of 60 bytes") << qsizetype(60);
  }
  void WinInetReadStopsAtTheLimit() {
    QFETCH(qsizetype, piece);
    TZvLoopbackHttpServer server;
    TZvScriptedResponse response = TZvScriptedResponse::Ok(QByteArray(150, 'x'));
    response.ChunkSize = piece;
    response.ChunkPauseMs = 50;
    server.Enqueue(response);
    HINTERNET session = InternetOpenW("agent", INTERNET_OPEN_TYPE_PRECONFIG, {}, {}, 0);
    HINTERNET connect = InternetConnectW(session, "127.0.0.1", server.Port(), {}, {}, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request = HttpOpenRequestW(connect, "GET", "/l", "HTTP/1.0", {}, 0, 0);
    QVERIFY(HttpSendRequestW(request, {}, {}));
    QByteArray body;
    quint32 read = 0;
    bool ok = true;
    while (ok && body.size() <= 100) {
      ok = ZvInternetReadFileAppend(request, body, read, 100);
      if (ok && read == 0)
        break;
    }
    const quint32 error = GetLastError();
    for (HINTERNET handle : {request, connect, session})
      InternetCloseHandle(handle);
    QVERIFY(!ok);
    QCOMPARE(error, ERROR_INSUFFICIENT_BUFFER);
    QVERIFY(body.size() <= 100);
  }

  // A large body leaves the process's allocator settings alone: after it, a
  // 2 MiB block still comes from the heap once a larger one was freed, as
  // glibc's own threshold has it.
  void LargeBodyLeavesTheAllocatorAlone() {
    if (AddressSanitizer)
      QSKIP("the sanitizer's allocator takes the place of glibc's");
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Ok(QByteArray(8 << 20, 'x')));
    TIEHTTP http;
    http.ExecuteURL(server.Url("/big"));
    QCOMPARE(http.result_raw.size(), 8 << 20);
    void *volatile larger = malloc(16 << 20);
    free(larger); // raises glibc's own mmap threshold past 2 MiB
    const size_t mapped = mallinfo2().hblks;
    void *volatile block = malloc(2 << 20);
    const size_t mappedAfter = mallinfo2().hblks;
    free(block);
    QCOMPARE(mappedAfter, mapped);
  }

  // Requests one after another leave no memory behind (the peer is another
  // process, so that only the component's own memory counts).
  void RequestsLeaveNoMemoryBehind() {
    if (AddressSanitizer)
      QSKIP("the sanitizer's allocator takes the place of glibc's");
    TPythonPeer peer("while True:\n"
                     "  c,_=s.accept()\n"
                     "  if c.recv(65536): c.sendall(b'HTTP/1.0 200 OK\\r\\nContent-Length: 2\\r\\n\\r\\nok')\n"
                     "  c.close()\n");
    QVERIFY(WaitListening(peer.Port, peer.Process));
    TIEHTTP http;
    http.SetURL(QStringLiteral("http://127.0.0.1:%1/m").arg(peer.Port));
    const auto run = [&](int ACount) {
      for (int i = 0; i < ACount; ++i)
        http.Execute();
    };
    run(50);
    const size_t before = mallinfo2().uordblks;
    // Caches of libc and libcurl settle at a few KiB whatever the count; a
    // leak of even 10 bytes a request goes well past the margin.
    run(2000);
    const size_t after = mallinfo2().uordblks;
    QCOMPARE(http.result_raw, QByteArray("ok"));
    QVERIFY2(after < before + 16384, qPrintable(QStringLiteral("%1 bytes more after 2000 requests").arg(qint64(after - before))));
  }
};
ZV_TEST(TestIEHTTP)
#include "tst_IEHTTP.moc"
