/*
 * Drives the download form's first request against a scripted loopback server and checks what was
 * sent, what the window shows afterwards and which message boxes appeared. Each test builds a
 * fresh ZvWindowFixture and queues replies on f.Server in the order the requests will arrive. It
 * then calls RequestDownloadInfo or WMRequestDownloadInfo and reads back f.Server.Requests(), the
 * form's widgets and getters, and the boxes recorded in f.Boxes. Answer builds the JSON reply and
 * Parts splits a recorded multipart body. ExpectCreatedState is the shared proof that a failed
 * request left the window untouched.
 */
#include "ZvWindowFixture.h"
#include "platform/forms/cxProgressBar.h"
#include "tests/common/ZvLoopbackPorts.h"
#include "tests/common/ZvTestMain.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {
// Builds a reply that always names Pack.zip. A null AOperation leaves the TipoOperazione key out
// entirely, while a non-null empty one sends it with an empty value; that is the difference
// between the "absent" and "empty" rows of Operations.
QByteArray Answer(const QByteArray &AOperation, const QByteArray &AUrl = "http://127.0.0.1:1/p.zip") {
  QByteArray json = "{\"DownloadUrl\":\"" + AUrl + "\",\"DownloadFileName\":\"Pack.zip\"";
  if (!AOperation.isNull())
    json += ",\"TipoOperazione\":\"" + AOperation + "\"";
  return json + "}";
}

// The form parts of a multipart body, in order: their header block and value.
QList<QPair<QByteArray, QByteArray>> Parts(const TZvRecordedRequest &ARequest) {
  const QByteArray type = ARequest.Header("Content-Type");
  // The body delimiter is the text after "boundary=" (9 characters long) with "--" put in front,
  // so "multipart/form-data; boundary=XY" gives "--XY".
  const QByteArray boundary = "--" + type.mid(type.indexOf("boundary=") + 9);
  QList<QPair<QByteArray, QByteArray>> parts;
  QByteArray body = ARequest.Body;
  // A part starts after a delimiter line and ends at the CRLF before the next delimiter. The
  // closing "--XY--" is not directly followed by CRLF, so no further delimiter line is found after
  // it and the loop ends.
  qsizetype at = body.indexOf(boundary + "\r\n");
  while (at >= 0) {
    const qsizetype start = at + boundary.size() + 2;
    const qsizetype next = body.indexOf("\r\n" + boundary, start);
    if (next < 0)
      break;
    const QByteArray part = body.mid(start, next - start);
    // Each part's header block and its value are split at the first blank line.
    const qsizetype split = part.indexOf("\r\n\r\n");
    parts.append({part.left(split), part.mid(split + 4)});
    // Starting the search two bytes past the CRLF lands on the delimiter line that ends this part,
    // which is also where the next part begins.
    at = body.indexOf(boundary + "\r\n", next + 2);
  }
  return parts;
}

// A freshly created window shows the progress label with no file name, has all three action
// buttons enabled, holds no download URL and uses the default cursor.
void ExpectCreatedState(const TMainFormDownloadSetup &AForm) {
  QCOMPARE(AForm.LabelAvanzamento->text(), QStringLiteral("Download..."));
  QVERIFY(AForm.ButtonSalva->isEnabled());
  QVERIFY(AForm.ButtonSalvaEInstalla->isEnabled());
  QVERIFY(AForm.ButtonSelectFolder->isEnabled());
  QVERIFY(AForm.GetDownloadUrl().isEmpty());
  QCOMPARE(Application().ScreenCursor(), TCursor::crDefault);
}
} // namespace

class TestRequest : public QObject {
  Q_OBJECT
private slots:
  // Rows pair the IsWow64Process result scripted on the machine with the system name the form must
  // send. A missing function counts as 32-bit.
  void FormFields_data() {
    QTest::addColumn<TZvWow64Answer>("wow64");
    QTest::addColumn<QString>("system");
    QTest::newRow("64-bit") << TZvWow64Answer::Yes << "64-bit Windows";
    QTest::newRow("32-bit") << TZvWow64Answer::No << "32-bit Windows";
    QTest::newRow("no IsWow64Process") << TZvWow64Answer::FunctionMissing << "32-bit Windows";
  }
  void FormFields() {
    QFETCH(TZvWow64Answer, wow64);
    QFETCH(QString, system);
    ZvWindowFixture f;
    f.Machine.Settings().Wow64 = wow64;
    f.Machine.Apply();
    // With a null operation the reply starts no download, so exactly one request is recorded.
    f.Server.Enqueue(TZvScriptedResponse::Ok(Answer(QByteArray()), "application/json"));
    f.Form.RequestDownloadInfo();

    QCOMPARE(f.Server.Requests().size(), 1);
    const TZvRecordedRequest request = f.Server.Requests().at(0);
    QCOMPARE(request.RequestLine, QByteArray("POST /web_download/GetUrlDownload.php HTTP/1.1"));
    QVERIFY(request.Header("Content-Type").startsWith("multipart/form-data; boundary="));
    const auto parts = Parts(request);
    // The expected Sender value is the running binary's file name, without its directory.
    const QByteArray sender = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    const QList<QPair<QByteArray, QByteArray>> expected = {{"action", "Orvalto"},
                                                           {"Sender", sender},
                                                           {"SistemaOperativo", system.toUtf8()}};
    QCOMPARE(parts.size(), expected.size());
    // Every part must carry exactly these three headers. The values must arrive in the order
    // action, Sender, SistemaOperativo.
    for (qsizetype i = 0; i < parts.size(); ++i) {
      QCOMPARE(parts[i].first, "Content-Disposition: form-data; name=\"" + expected[i].first +
                                   "\"\r\nContent-Type: text/plain\r\n"
                                   "Content-Transfer-Encoding: quoted-printable");
      QCOMPARE(parts[i].second, expected[i].second);
    }
    QCOMPARE(f.Form.GetOSPlatform(), system);
    QCOMPARE(f.Form.GetDownloadUrl(), QStringLiteral("http://127.0.0.1:1/p.zip"));
    // The label takes the DownloadFileName from the reply after "Download... ".
    QCOMPARE(f.Form.LabelAvanzamento->text(), QStringLiteral("Download... Pack.zip"));
    QVERIFY(f.Boxes.Boxes.isEmpty());
    QCOMPARE(Application().ScreenCursor(), TCursor::crDefault);
  }

  // When the 64-bit query itself fails, an Error box is shown and no request is sent. The platform
  // stays empty and the window stays as created.
  void Wow64QueryFails() {
    ZvWindowFixture f;
    f.Machine.Settings().Wow64 = TZvWow64Answer::CallFails;
    f.Machine.Apply();
    f.Form.WMRequestDownloadInfo();
    QCOMPARE(f.Server.Requests().size(), 0);
    QCOMPARE(f.Boxes.Boxes.size(), 1);
    QCOMPARE(f.Boxes.Boxes[0].Caption, QStringLiteral("Error"));
    QVERIFY(f.Form.GetOSPlatform().isEmpty());
    ExpectCreatedState(f.Form);
  }

  // What the answer orders: nothing, a held window, or an automatic start.
  void Operations_data() {
    // Only the lowercase "salva" and "installa" start a download, which makes three requests:
    // info, HEAD and GET. "Salva" and unknown words only disable the buttons, so the match is
    // case-sensitive. "installa" also hides every control.
    QTest::addColumn<QByteArray>("operation");
    QTest::addColumn<bool>("buttonsEnabled");
    QTest::addColumn<bool>("controlsVisible");
    QTest::addColumn<int>("requests");
    QTest::newRow("absent") << QByteArray() << true << true << 1;
    QTest::newRow("empty") << QByteArray("") << true << true << 1;
    QTest::newRow("Salva is held") << QByteArray("Salva") << false << true << 1;
    QTest::newRow("unknown is held") << QByteArray("scarica") << false << true << 1;
    QTest::newRow("salva") << QByteArray("salva") << false << true << 3;
    QTest::newRow("installa") << QByteArray("installa") << false << false << 3;
  }
  void Operations() {
    QFETCH(QByteArray, operation);
    QFETCH(bool, buttonsEnabled);
    QFETCH(bool, controlsVisible);
    QFETCH(int, requests);
    ZvWindowFixture f;
    // The download URL points back at the same server, so the package requests are recorded there
    // too. Rows that make one request leave the two package replies unused.
    f.Server.Enqueue(TZvScriptedResponse::Ok(Answer(operation, f.Server.Url("/p.zip").toUtf8())));
    // The package, for the automatic operations: HEAD, then GET.
    f.Server.Enqueue(TZvScriptedResponse::Ok("package"));
    f.Server.Enqueue(TZvScriptedResponse::Ok("package"));
    f.Form.WMRequestDownloadInfo();

    QCOMPARE(f.Server.Requests().size(), requests);
    QCOMPARE(f.Form.ButtonSalva->isEnabled(), buttonsEnabled);
    QCOMPARE(f.Form.ButtonSalvaEInstalla->isEnabled(), buttonsEnabled);
    QCOMPARE(f.Form.ButtonSelectFolder->isEnabled(), buttonsEnabled);
    QVERIFY(f.Form.ButtonChiudi->isEnabled());
    // ButtonChiudi is in this list, so for "installa" the close button is hidden as well, even
    // though it stays enabled.
    for (QWidget *control : {static_cast<QWidget *>(f.Form.LabelSalvaIn), static_cast<QWidget *>(f.Form.EditDestFolder),
                             static_cast<QWidget *>(f.Form.ButtonSelectFolder), static_cast<QWidget *>(f.Form.ButtonSalva),
                             static_cast<QWidget *>(f.Form.ButtonSalvaEInstalla), static_cast<QWidget *>(f.Form.ButtonChiudi)})
      QCOMPARE(!control->isHidden(), controlsVisible);
    if (requests == 3) {
      QCOMPARE(f.Server.Requests().at(1).Method, QByteArray("HEAD"));
      QCOMPARE(f.Server.Requests().at(2).Method, QByteArray("GET"));
      // The GET body is saved in the fixture's download folder under the file name from the reply.
      QCOMPARE(ReadTestFile(f.Downloaded("Pack.zip")), QByteArray("package"));
    }
  }

  // Failed requests leave the window as it was created.
  void Failures_data() {
    // An empty 200 reply and a redirect both show the connection message under the "Orvalto"
    // caption. Since only one request is recorded, the redirect is not followed. A 500 shows its
    // status line under "Error".
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty body") << QByteArray("HTTP/1.1 200 OK") << QList<QByteArray>() << "Orvalto"
                                << "Errore: impossibile connettersi al server.";
    QTest::newRow("redirect") << QByteArray("HTTP/1.1 302 Found")
                              << QList<QByteArray>{"Location: http://127.0.0.1:1/elsewhere"} << "Orvalto"
                              << "Errore: impossibile connettersi al server.";
    QTest::newRow("server error") << QByteArray("HTTP/1.1 500 Internal Server Error") << QList<QByteArray>()
                                  << "Error" << "HTTP/1.1 500 Internal Server Error";
  }
  void Failures() {
    QFETCH(QByteArray, status);
    QFETCH(QList<QByteArray>, headers);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    ZvWindowFixture f;
    f.Server.Enqueue(TZvScriptedResponse::Status(status, headers));
    f.Form.WMRequestDownloadInfo();
    QCOMPARE(f.Server.Requests().size(), 1);
    QCOMPARE(f.Boxes.Boxes.size(), 1);
    QCOMPARE(f.Boxes.Boxes[0].Caption, caption);
    QCOMPARE(f.Boxes.Boxes[0].Text, text);
    QCOMPARE(f.Boxes.Boxes[0].Buttons, QStringList{QStringLiteral("OK")});
    ExpectCreatedState(f.Form);
  }

  // An answer over 1 MiB is refused while it arrives, not kept in memory.
  void AnswerSize_data() {
    // Exactly 1 MiB passes and one byte more is refused.
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("1 MiB") << qsizetype(1024 * 1024) << true;
    QTest::newRow("1 MiB and one byte") << qsizetype(1024 * 1024 + 1) << false;
    QTest::newRow("64 MiB") << qsizetype(64 * 1024 * 1024) << false;
  }
  void AnswerSize() {
    QFETCH(qsizetype, size);
    QFETCH(bool, accepted);
    ZvWindowFixture f;
    QByteArray answer = "{\"DownloadFileName\":\"Pack.bin\",\"pad\":\"";
    // The reply is padded with spaces inside the "pad" string to exactly size bytes. The prefix is
    // 38 bytes and the closing quote and brace are 2, so for 1 MiB the padding is 1048576 - 38 - 2
    // = 1048536.
    answer += QByteArray(size - answer.size() - 2, ' ') + "\"}";
    QCOMPARE(answer.size(), size);
    TZvScriptedResponse response = TZvScriptedResponse::Ok(answer, "application/json");
    // With no Content-Length and the connection closed after the body, the size is known only as
    // the bytes arrive, so the limit has to be applied while reading.
    response.AddContentLength = false;
    response.AfterBody = TZvScriptedResponse::Close;
    f.Server.Enqueue(response);
    f.Form.WMRequestDownloadInfo();
    if (accepted) {
      QVERIFY(f.Boxes.Boxes.isEmpty());
      QCOMPARE(f.Form.GetDownloadFileName(), QStringLiteral("Pack.bin"));
      return;
    }
    QCOMPARE(f.Boxes.Boxes.size(), 1);
    QCOMPARE(f.Boxes.Boxes[0].Caption, QStringLiteral("Error"));
    ExpectCreatedState(f.Form);
  }

  void ConnectionRefused() {
    ZvWindowFixture f;
    // Points the form at the address from ClosedLoopbackUrl instead of the fixture's server. The
    // failure must show an Error box and leave the window as created.
    f.Form.DownloadInfoUrl = ClosedLoopbackUrl(QStringLiteral("/web_download/GetUrlDownload.php"));
    f.Form.WMRequestDownloadInfo();
    QCOMPARE(f.Boxes.Boxes.size(), 1);
    QCOMPARE(f.Boxes.Boxes[0].Caption, QStringLiteral("Error"));
    ExpectCreatedState(f.Form);
  }

  // A service that sends its answer a byte at a time, never pausing long,
  // still lets the window be closed at once: the answer is not used and no
  // download starts.
  void CloseWhileTheAnswerTrickles() {
    ZvWindowFixture f;
    // The 800 trailing spaces, sent one byte every 20 ms, keep the reply arriving for at least 16
    // seconds, well past the close.
    TZvScriptedResponse trickle =
        TZvScriptedResponse::Ok(Answer("salva", f.Server.Url("/p").toUtf8()) + QByteArray(800, ' '));
    trickle.ChunkSize = 1;
    trickle.ChunkPauseMs = 20;
    f.Server.Enqueue(trickle);
    QTimer closer;
    closer.setInterval(2);
    // Every 2 ms the timer closes the shown window, but only once the server has recorded the
    // request, which is while the reply is still trickling in.
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (!f.Server.Requests().isEmpty() && f.Form.isVisible())
        f.Form.close();
    });
    closer.start();
    f.Form.show();
    f.Form.WMRequestDownloadInfo();
    closer.stop();

    QVERIFY(Application().Terminated());
    QCOMPARE(f.Server.Requests().size(), 1);
    QVERIFY(f.Form.GetDownloadUrl().isEmpty());
    QVERIFY(f.Boxes.Boxes.isEmpty());
  }

  void OddAnswers() {
    {
      // Not JSON: all values empty, the user may still choose.
      ZvWindowFixture f;
      f.Server.Enqueue(TZvScriptedResponse::Ok("<html>busy</html>", "text/html"));
      f.Form.WMRequestDownloadInfo();
      QVERIFY(f.Boxes.Boxes.isEmpty());
      QCOMPARE(f.Form.LabelAvanzamento->text(), QStringLiteral("Download... "));
      QVERIFY(f.Form.ButtonSalva->isEnabled());
    }
    {
      // JSON but not an object: reported, nothing changed.
      ZvWindowFixture f;
      f.Server.Enqueue(TZvScriptedResponse::Ok("[\"DownloadUrl\"]", "application/json"));
      f.Form.WMRequestDownloadInfo();
      QCOMPARE(f.Boxes.Boxes.size(), 1);
      QCOMPARE(f.Boxes.Boxes[0].Caption, QStringLiteral("Error"));
      ExpectCreatedState(f.Form);
    }
    {
      // A repeated key keeps its first value, and a null DownloadFileName reads as an empty name.
      ZvWindowFixture f;
      f.Server.Enqueue(TZvScriptedResponse::Ok(
          "{\"DownloadUrl\":\"first\",\"DownloadUrl\":\"second\",\"DownloadFileName\":null}"));
      f.Form.WMRequestDownloadInfo();
      QCOMPARE(f.Form.GetDownloadUrl(), QStringLiteral("first"));
      QVERIFY(f.Form.GetDownloadFileName().isEmpty());
      QCOMPARE(f.Form.LabelAvanzamento->text(), QStringLiteral("Download... "));
    }
  }
};
ZV_TEST(TestRequest)
#include "tst_Request.moc"
