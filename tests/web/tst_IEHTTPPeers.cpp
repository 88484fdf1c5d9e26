// The component against real peers: PHP's multipart parser and TLS servers
// with certificates made by openssl for the test.
#include "platform/machine/ZvError.h"
#include "platform/net/HTTPClient.h"
#include "platform/net/IdHTTP.h"
#include "tests/common/ZvLoopbackHttpServer.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"
#include "tests/web/ZvWebTestTools.h"
#include "web/IEHTTP3.h"
#include "web/iiehttp3_funcs.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Runs openssl in AFolder and waits up to 60 s; a nonzero exit ends the whole test run with
// qFatal, because every TLS case depends on the generated files.
void Openssl(const QString &AFolder, const QStringList &AArguments) {
  QProcess process;
  process.setWorkingDirectory(AFolder);
  process.start(QStringLiteral("openssl"), AArguments);
  process.waitForFinished(60000);
  if (process.exitCode() != 0)
    qFatal("openssl failed: %s", process.readAllStandardError().constData());
}

// Names a proxy in the variables libcurl reads, for the life of the object.
struct TProxyVariables {
  TProxyVariables(quint16 APort, const QByteArray &ANoProxy) {
    const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(APort);
    qputenv("http_proxy", proxy);
    qputenv("https_proxy", proxy);
    qputenv("no_proxy", ANoProxy);
  }
  ~TProxyVariables() {
    for (const char *name : {"http_proxy", "https_proxy", "no_proxy"})
      qunsetenv(name);
  }
};

} // namespace

// Drives the web request component, the HTTP client and the transfer component against an external
// PHP server, a Python TLS server and loopback servers. Certificates are made once per run in
// FCerts.
class TestIEHTTPPeers : public QObject {
  Q_OBJECT

  QTemporaryDir FCerts;

  // A test CA and four server certificates: good (127.0.0.1), wrong name,
  // expired (both from the CA) and self-signed.
  void MakeCertificates() {
    const QString d = FCerts.path();
    QFile conf(d + "/ca.cnf");
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // The minimal config that `openssl ca` needs. copy_extensions=copy carries each CSR's
    // subjectAltName into the signed certificate. The policy requires only a commonName.
    conf.write("[ca]\ndefault_ca=c\n[c]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\ndefault_md=sha256\n"
               "policy=p\ncopy_extensions=copy\nunique_subject=no\n[p]\ncommonName=supplied\n");
    conf.close();
    // `openssl ca` needs the index database to exist, even when it is empty.
    QFile(d + "/index.txt").open(QIODevice::WriteOnly);
    QFile serial(d + "/serial");
    QVERIFY(serial.open(QIODevice::WriteOnly));
    serial.write("01\n");
    serial.close();
    Openssl(d, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                "-subj", "/CN=Zarvex Test CA"});
    auto server = [&](const QString &AName, const QString &ASan, const QStringList &ADates) {
      Openssl(d, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", AName + ".key", "-out", AName + ".csr", "-subj",
                  "/CN=" + AName, "-addext", "subjectAltName=" + ASan});
      Openssl(d, QStringList{"ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key", "-in",
                             AName + ".csr", "-out", AName + ".pem", "-notext"} + ADates);
    };
    server("good", "IP:127.0.0.1", {"-days", "2"});
    server("misnamed", "DNS:other.example", {"-days", "2"});
    server("expired", "IP:127.0.0.1", {"-startdate", "20200101000000Z", "-enddate", "20200102000000Z"});
    // Signed by its own key rather than the CA, so trusting ca.pem does not make it valid, even
    // though its name matches.
    Openssl(d, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self.key", "-out", "self.pem", "-days",
                "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  }

  void StartTlsServer(TServerProcess &AServer, const QString &ACert) {
    const QString script = QStringLiteral(
        "import http.server,ssl,sys\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "  def do_GET(self):\n"
        "    if self.path.startswith('/r'):\n"
        "      self.send_response(302); self.send_header('Location', 'http://127.0.0.1:%s/plain' % (self.path[2:] or '9'));"
        " self.send_header('Content-Length', '0'); self.end_headers(); return\n"
        "    self.send_response(200); self.send_header('Content-Length','6'); self.end_headers();"
        " self.wfile.write(b'secret')\n"
        "  do_POST = do_GET\n"
        "  def log_message(self,*a): pass\n"
        "s=http.server.HTTPServer(('127.0.0.1',int(sys.argv[1])),H)\n"
        "c=ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); c.load_cert_chain(sys.argv[2],sys.argv[3])\n"
        "s.socket=c.wrap_socket(s.socket,server_side=True)\n"
        "s.serve_forever()\n");
    AServer.Process.start(Python(), {"-c", script, QString::number(AServer.Port), FCerts.filePath(ACert + ".pem"),
                                     FCerts.filePath(ACert + ".key")});
    // Blocks until the port accepts connections, so the client never races the server's startup.
    QVERIFY(WaitListening(AServer.Port, AServer.Process));
  }

private slots:
  void initTestCase() { MakeCertificates(); }
  // Clears the trust store after each test or data row, so a CA trusted in one row cannot make a
  // later row pass.
  void cleanup() { SetTrustedCertificateStore({}); }

  void PhpParsesTheMultipartBody() {
    ZvTestMachine machine;
    QFile file(machine.Host("C:\\doc.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray hundred;
    // 100 bytes of the pattern i*7, truncated to char, so the file also holds values that are not
    // printable.
    for (int i = 0; i < 100; ++i)
      hundred += char(i * 7);
    file.write(hundred);
    file.close();
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i)
      allBytes += char(i);

    TPhpEchoServer php;
    QVERIFY(WaitListening(php.Port, php.Process));

    TIEHTTP http;
    http.SetURL(php.Url() + QStringLiteral("?q=1"));
    http.SetMultipartPOST(true);
    // Name and value are given as UTF-8 with a non-ASCII character, to check how the part encodes
    // them.
    http.AddMultipartVar(QString::fromUtf8("n\xC3\xA9"), QString::fromUtf8("v\xC3\xA9"));
    http.AddMultipartFile("b64", "C:\\doc.txt");
    http.AddMultipartVarBin("raw", "d.bin", allBytes);
    http.AddMultipartFormFile("doc", "C:\\doc.txt");
    http.Execute();

    // 100 bytes encode to 136 base64 characters. A size of 138 with exactly two '\r' means the
    // wrapping adds one byte per line break.
    const QByteArray b64 = WrapBase64Lines(Base64Encode(hundred));
    QCOMPARE(b64.count('\r'), 2);
    QCOMPARE(b64.size(), 138);
    // Part names, file names and contents are compared as hex of the bytes sent, so byte-exact
    // transfer is checked. That includes all 256 byte values in "raw" and the base64 text in
    // "b64".
    QCOMPARE(http.result_sl,
             QStringList({"method POST", "post 6ee9 76c3a9", "post 623634 " + b64.toHex(),
                          "file 726177 642e62696e 0 " + allBytes.toHex(),
                          "file 646f63 646f632e747874 0 " + hundred.toHex(),
                          "file 71  4 "})); // a query pair is a file part without a name: PHP drops its value
  }

  void TlsPeersAreVerified_data() {
    QTest::addColumn<QString>("cert");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<QString>("error");
    QTest::newRow("trusted CA, right name") << "good" << true << "";
    QTest::newRow("CA not installed") << "good" << false << "wininet error # 12045 : (Invalid CA Cert)";
    QTest::newRow("self-signed") << "self" << true << "wininet error # 12045 : (Invalid CA Cert)";
    QTest::newRow("expired") << "expired" << true << "wininet error # 12037 : (Sec Cert Date Invalid)";
    QTest::newRow("wrong name") << "misnamed" << true << "wininet error # 12038 : (Sec Cert CN Invalid)";
    QTest::newRow("never redirected to http") << "good" << true << "wininet error # 12156 : (Redirect Failed)";
  }
  void TlsPeersAreVerified() {
    QFETCH(QString, cert);
    QFETCH(bool, trustCa);
    QFETCH(QString, error);
    // Only the redirect row asks for "/r". With nothing after it, the TLS server sends the client
    // to plain http on port 9.
    const QString path = QTest::currentDataTag() == QByteArray("never redirected to http") ? "/r" : "/s";
    TServerProcess server;
    StartTlsServer(server, cert);
    if (trustCa)
      SetTrustedCertificateStore(FCerts.filePath("ca.pem"));
    TIEHTTP http;
    // Bounds each row, so a client that hangs on a bad handshake fails the row instead of stalling
    // the run.
    http.SetTimeout(20);
    http.SetURL(QStringLiteral("https://127.0.0.1:%1%2").arg(server.Port).arg(path)); // TLS on any port
    QString raised;
    try {
      http.Execute();
    } catch (const EZvError &E) {
      raised = E.Message();
    }
    QCOMPARE(raised, error);
    // A body is expected only when no error was raised; a rejected peer must deliver nothing.
    QCOMPARE(http.result_sl, error.isEmpty() ? QStringList{"secret"} : QStringList{});
  }

  // Once a hop reached TLS, however its URL spells the scheme, the chain
  // never leaves it, through the web request component and the HTTP client
  // alike: http -> https -> http, or a TLS URL first.
  void NeverBackFromTls_data() {
    QTest::addColumn<bool>("client");
    QTest::addColumn<QString>("tlsScheme"); // empty: the chain starts at a plain http server
    QTest::newRow("web request component, via http") << false << "";
    QTest::newRow("web request component, HTTPS://") << false << "HTTPS";
    QTest::newRow("HTTP client, via http") << true << "";
    QTest::newRow("HTTP client, via http to HTTPS://") << true << "HTTPS-redirect";
    QTest::newRow("HTTP client, https://") << true << "https";
    QTest::newRow("HTTP client, HTTPS://") << true << "HTTPS";
    QTest::newRow("HTTP client, Https://") << true << "Https";
  }
  void NeverBackFromTls() {
    QFETCH(bool, client);
    QFETCH(QString, tlsScheme);
    TServerProcess tls;
    StartTlsServer(tls, "good");
    SetTrustedCertificateStore(FCerts.filePath("ca.pem"));
    TZvLoopbackHttpServer landing;
    landing.Enqueue(TZvScriptedResponse::Ok("plain again"));
    // The TLS server's redirect target embeds the landing server's port, so reaching "plain again"
    // would prove the chain fell back to plain http.
    const QString tlsPath = QStringLiteral("://127.0.0.1:%1/r%2").arg(tls.Port).arg(landing.Port());
    TZvLoopbackHttpServer plain;
    // In the via-http rows, the plain server's 302 is the first hop. The "-redirect" row spells
    // the Location scheme "HTTPS" instead of "https".
    const bool viaHttp = tlsScheme.isEmpty() || tlsScheme.endsWith(u"-redirect");
    plain.Enqueue(TZvScriptedResponse::Status(
        "HTTP/1.1 302 Found", {"Location: " + QByteArray(tlsScheme.isEmpty() ? "https" : "HTTPS") + tlsPath.toLatin1()}));
    const QString start = viaHttp ? plain.Url("/start") : tlsScheme + tlsPath;
    QString raised;
    try {
      if (client) {
        TStringStream response;
        TMultipartFormData form;
        form.AddField("a", "1");
        THTTPClient().Post(start, form, response);
      } else {
        TIEHTTP http;
        http.SetTimeout(20);
        http.ExecuteURL(start);
      }
    } catch (const EZvError &E) {
      raised = E.Message();
    }
    // The landing server must see no request at all, not merely return an error.
    QVERIFY(landing.Requests().isEmpty());
    const QString refused =
        client ? QStringLiteral("Error sending data to %1: A redirect to http://127.0.0.1:%2/plain was refused.")
                     .arg(start)
                     .arg(landing.Port())
               : QStringLiteral("wininet error # 12156 : (Redirect Failed)");
    QCOMPARE(raised, refused);
  }

  // The web request component and the HTTP client go through the proxy the
  // system names (no_proxy included), the proxy credentials to it alone;
  // the transfer component always goes direct.
  void ProxyOfTheSystem_data() {
    QTest::addColumn<QString>("face");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("bypassed"); // the server's host is in no_proxy
    QTest::newRow("web request component") << "web" << false << false;
    QTest::newRow("web request component, https: a CONNECT") << "web" << true << false;
    QTest::newRow("web request component, host in no_proxy") << "web" << false << true;
    QTest::newRow("HTTP client") << "client" << false << false;
    QTest::newRow("HTTP client, host in no_proxy") << "client" << false << true;
    QTest::newRow("transfer component") << "transfer" << false << false;
  }
  void ProxyOfTheSystem() {
    QFETCH(QString, face);
    QFETCH(bool, tls);
    QFETCH(bool, bypassed);
    TZvLoopbackHttpServer proxy, server;
    // In the TLS row the proxy refuses the CONNECT with 403. An exception is then expected, and
    // the origin server never sees the request.
    proxy.Enqueue(tls ? TZvScriptedResponse::Status("HTTP/1.1 403 Forbidden") : TZvScriptedResponse::Ok("proxy"));
    server.Enqueue(TZvScriptedResponse::Ok("server"));
    const QString url = tls ? QStringLiteral("https://127.0.0.1:%1/p").arg(server.Port()) : server.Url("/p");
    const TProxyVariables variables(proxy.Port(), bypassed ? "127.0.0.1" : "");
    try {
      if (face == "web") {
        TIEHTTP http;
        http.SetTimeout(20);
        http.proxy_username = "u";
        http.proxy_password = "p";
        http.ExecuteURL(url);
      } else if (face == "client") {
        TStringStream response;
        TMultipartFormData form;
        THTTPClient().Post(url, form, response);
      } else {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        TIdHTTP().Get(url, &buffer);
      }
    } catch (const EZvError &) {
      // Only the refused tunnel may raise; any other exception fails the row here.
      QVERIFY(tls); // the proxy refused the tunnel
    }
    const bool throughProxy = face != "transfer" && !bypassed;
    const QList<TZvRecordedRequest> atProxy = proxy.Requests(), atServer = server.Requests();
    QCOMPARE(atProxy.size(), throughProxy ? 1 : 0);
    QCOMPARE(atServer.size(), throughProxy ? 0 : 1);
    const TZvRecordedRequest sent = throughProxy ? atProxy.value(0) : atServer.value(0);
    const QByteArray authority = "127.0.0.1:" + QByteArray::number(server.Port());
    // Through the proxy, a plain request names the absolute URL and a CONNECT names host:port. A
    // direct request uses only the path "/p".
    QCOMPARE(sent.Target, throughProxy ? (tls ? authority : url.toLatin1()) : QByteArray("/p"));
    QCOMPARE(sent.Method, tls ? QByteArray("CONNECT") : face == "client" ? QByteArray("POST") : QByteArray("GET"));
    // The credentials must reach the proxy only, and only from the web request component. A direct
    // request or another component must send no Proxy-Authorization header.
    QCOMPARE(sent.Header("Proxy-Authorization"),
             face == "web" && throughProxy ? QByteArray("Basic dTpw") : QByteArray());
  }

  // Every hop of a redirect is a request of its own: the proxy credentials
  // go with each one.
  void ProxyCredentialsOnEveryHop() {
    TZvLoopbackHttpServer proxy;
    proxy.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 302 Found", {"Location: /q"}));
    proxy.Enqueue(TZvScriptedResponse::Ok("proxy"));
    const TProxyVariables variables(proxy.Port(), "");
    TIEHTTP http;
    http.SetTimeout(20);
    http.proxy_username = "u";
    http.proxy_password = "p";
    http.ExecuteURL(QStringLiteral("http://127.0.0.1:9/p"));

    const QList<TZvRecordedRequest> atProxy = proxy.Requests();
    QCOMPARE(atProxy.size(), 2);
    // The second hop names the resolved absolute URL, which shows the redirect went through the
    // proxy again.
    QCOMPARE(atProxy[1].Target, QByteArray("http://127.0.0.1:9/q"));
    for (const TZvRecordedRequest &request : atProxy)
      QCOMPARE(request.Header("Proxy-Authorization"), QByteArray("Basic dTpw"));
  }
};
ZV_TEST(TestIEHTTPPeers)
#include "tst_IEHTTPPeers.moc"
