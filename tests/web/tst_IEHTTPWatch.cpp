#include "platform/machine/ZvError.h"
#include "tests/common/ZvLoopbackHttpServer.h"
#include "tests/common/ZvModalWatcher.h"
#include "tests/common/ZvTestMain.h"
#include "tests/web/ZvWebTestTools.h"
#include "web/IEHTTP3.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <sys/resource.h>

namespace {

// A body in four pieces, APauseMs apart.
TZvScriptedResponse SlowBody(int APauseMs) {
  TZvScriptedResponse response = TZvScriptedResponse::Ok(QByteArray("0123456789").repeated(4), "text/plain");
  response.ChunkSize = 10;
  response.ChunkPauseMs = APauseMs;
  return response;
}

// User and system time of the whole process so far.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

class TestIEHTTPWatch : public QObject {
  Q_OBJECT
private slots:
  void InactivityTimeOut_data() {
    QTest::addColumn<int>("stall"); // 0: no answer at all; 1: stalls after 10 body bytes
    QTest::newRow("silent peer") << 0;
    QTest::newRow("stalls mid-body") << 1;
  }
  void InactivityTimeOut() {
    QFETCH(int, stall);
    TZvLoopbackHttpServer server;
    TZvScriptedResponse response = TZvScriptedResponse::Ok(QByteArray(100, 'x'));
    response.NoAnswer = stall == 0;
    response.BodyBytesToSend = 10;
    response.AfterBody = TZvScriptedResponse::HoldUntilClientCloses;
    server.Enqueue(response);
    TIEHTTP http;
    http.SetTimeout(1);
    http.ExecuteURL(server.Url("/stall")); // raises nothing
    QCOMPARE(http.error_code, 100);
    QVERIFY(!http.Canceled());
    QVERIFY(http.result_sl.isEmpty() && http.result_raw.isEmpty());
    QCOMPARE(http.working_status, 0);
  }

  void DeadlineMovesWithEachPacket() {
    TZvLoopbackHttpServer server;
    server.Enqueue(SlowBody(400)); // 1.2 s in all, never 1 s of silence
    TIEHTTP http;
    http.SetTimeout(1);
    http.ExecuteURL(server.Url("/slow"));
    QCOMPARE(http.error_code, 0);
    QCOMPARE(http.result_raw, QByteArray("0123456789").repeated(4));
  }

  // A stop ends the request at that pass of the loop, whatever the worker is
  // doing; the component can go at once.
  void StopThenDestroy_data() {
    QTest::addColumn<bool>("midBody");
    QTest::newRow("from OnTimer, before any answer") << false;
    QTest::newRow("from OnPacketRead, mid-body") << true;
  }
  void StopThenDestroy() {
    QFETCH(bool, midBody);
    TZvLoopbackHttpServer server;
    TZvScriptedResponse response = SlowBody(200);
    response.NoAnswer = !midBody;
    server.Enqueue(response);
    auto *http = new TIEHTTP;
    http->SetTimeout(0);
    int calls = 0;
    auto stop = [&](TIEHTTP *ASender) {
      ++calls;
      ASender->StopRequest(false);
    };
    if (midBody) {
      http->SetOnPacketRead(stop);
    } else {
      http->SetTimerIntervalSeconds(1);
      http->SetOnTimer(stop);
    }
    http->ExecuteURL(server.Url("/stop"));
    QCOMPARE(calls, 1);
    QCOMPARE(midBody ? http->debug_total_packet_events : http->debug_total_timer_events, 1);
    QCOMPARE(http->error_code, 101);
    QVERIFY(http->Canceled());
    QVERIFY(http->result_sl.isEmpty() && http->result_raw.isEmpty());
    QCOMPARE(http->working_status, 0);
    delete http; // the abandoned worker must not need it
  }

  // A timer queued before Execute fires inside it only in non-blocking mode.
  void MessagesDuringExecute_data() {
    QTest::addColumn<bool>("blocking");
    QTest::newRow("blocking") << true;
    QTest::newRow("non-blocking") << false;
  }
  void MessagesDuringExecute() {
    QFETCH(bool, blocking);
    TZvLoopbackHttpServer server;
    server.Enqueue(SlowBody(100));
    TIEHTTP http;
    http.SetBlockingMode(blocking);
    QList<qint32> seenBytes;
    http.SetOnPacketRead([&](TIEHTTP *ASender) { seenBytes.append(ASender->bytes_read_total); });
    bool firedDuring = false;
    QTimer::singleShot(0, this, [&] { firedDuring = http.working_status == 1; });
    http.ExecuteURL(server.Url("/slow"));
    QCOMPARE(firedDuring, !blocking);
    QVERIFY(!seenBytes.isEmpty());
    QVERIFY(std::is_sorted(seenBytes.begin(), seenBytes.end()));
    QCOMPARE(http.debug_total_packet_events, seenBytes.size());
    QCOMPARE(http.result_raw.size(), 40);
    QCoreApplication::processEvents(); // let a timer still queued go before the next row
  }

  void ReenteredExecuteAsksAndCancelKeepsTheRequest() {
    TZvLoopbackHttpServer server;
    server.Enqueue(SlowBody(100));
    TIEHTTP http;
    http.SetBlockingMode(false);
    ZvModalWatcher watcher([](QWidget *ADialog) {
      auto *box = qobject_cast<QMessageBox *>(ADialog);
      box->button(QMessageBox::Cancel)->click();
    });
    bool innerReturned = false;
    QTimer::singleShot(0, this, [&] {
      http.Execute();
      innerReturned = http.working_status == 1;
    });
    http.ExecuteURL(server.Url("/slow"));
    QVERIFY(innerReturned);
    QCOMPARE(watcher.Boxes.size(), 1);
    QCOMPARE(watcher.Boxes[0].Text, QStringLiteral("Request is in progress (iehttp). Override and continue?"));
    QCOMPARE(watcher.Boxes[0].Buttons.size(), 2);
    QCOMPARE(http.result_raw, QByteArray("0123456789").repeated(4));
    QCOMPARE(server.Requests().size(), 1);
  }

  // The last response's head and cookies stay until a new response replaces them.
  void HeadKeptAfterTimeOutOrStop_data() {
    QTest::addColumn<bool>("stop");
    QTest::newRow("time-out") << false;
    QTest::newRow("stop") << true;
  }
  void HeadKeptAfterTimeOutOrStop() {
    QFETCH(bool, stop);
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 200 OK", {"Set-Cookie: k=1"}, "first"));
    TZvScriptedResponse silent = TZvScriptedResponse::Ok("never");
    silent.NoAnswer = true;
    server.Enqueue(silent);
    TIEHTTP http;
    http.ExecuteURL(server.Url("/first"));
    const QStringList head = http.response_headers;
    QCOMPARE(http.cookies, QStringList{"k=1"});
    http.SetTimeout(stop ? 0 : 1);
    if (stop) {
      http.SetTimerIntervalSeconds(1);
      http.SetOnTimer([](TIEHTTP *ASender) { ASender->StopRequest(); });
    }
    http.ExecuteURL(server.Url("/silent"));
    QCOMPARE(http.error_code, stop ? 101 : 100);
    QCOMPARE(http.response_headers, head);
    QCOMPARE(http.cookies, QStringList{"k=1"});
  }

  // A handler that replaces itself keeps running on its own copy (ASan
  // reports the use of a freed closure otherwise).
  void HandlerReplacingItself_data() {
    QTest::addColumn<bool>("timer");
    QTest::newRow("OnPacketRead") << false;
    QTest::newRow("OnTimer") << true;
  }
  void HandlerReplacingItself() {
    QFETCH(bool, timer);
    TZvLoopbackHttpServer server;
    server.Enqueue(SlowBody(50));
    TIEHTTP http;
    QString seen;
    const QString kept = QStringLiteral("captured by the handler").repeated(4);
    auto unhook = [&http, &seen, kept, timer](TIEHTTP *) {
      timer ? http.SetOnTimer({}) : http.SetOnPacketRead({});
      seen = kept;
    };
    if (timer) {
      http.SetTimerIntervalSeconds(1);
      http.SetOnTimer(unhook);
    } else {
      http.SetOnPacketRead(unhook);
    }
    http.ExecuteURL(server.Url("/slow"));
    QCOMPARE(seen, kept);
    QCOMPARE(http.result_raw.size(), 40);
  }

  // A handler that raises: Execute passes the error on, and the request is
  // stopped and its connection closed all the same.
  void RaisingHandlerReleasesTheRequest() {
    TRawPeer peer(false, "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789");
    TIEHTTP http;
    http.SetTimeout(0);
    http.SetOnPacketRead([](TIEHTTP *) { throw EZvError(QStringLiteral("handler failed")); });
    QVERIFY_THROWS_EXCEPTION(EZvError, http.ExecuteURL(QStringLiteral("http://127.0.0.1:%1/hold").arg(peer.Port)));
    QCOMPARE(http.working_status, 0);
    QVERIFY(peer.WaitClientClosed(5000));
  }

  // An inner request the user confirmed ends; the outer one is still running
  // and obeys a stop.
  void ReenteredExecuteConfirmedGivesTheOuterRequestBack() {
    TZvLoopbackHttpServer server;
    TZvScriptedResponse outer = TZvScriptedResponse::Ok(QByteArray(400, 'o'));
    outer.ChunkSize = 10;
    outer.ChunkPauseMs = 50;
    server.Enqueue(outer);
    server.Enqueue(TZvScriptedResponse::Ok("inner"));
    TIEHTTP http;
    http.SetTimeout(0);
    ZvModalWatcher watcher([](QWidget *ADialog) {
      qobject_cast<QMessageBox *>(ADialog)->button(QMessageBox::Ok)->click();
    });
    QByteArray innerBody;
    qint32 statusAfterInner = -1;
    bool entered = false;
    http.SetOnPacketRead([&](TIEHTTP *ASender) {
      if (std::exchange(entered, true))
        return;
      ASender->ExecuteURL(server.Url("/inner"));
      innerBody = ASender->result_raw;
      statusAfterInner = ASender->working_status;
      ASender->StopRequest();
    });
    http.ExecuteURL(server.Url("/outer"));
    QCOMPARE(watcher.Boxes.size(), 1);
    QCOMPARE(innerBody, QByteArray("inner"));
    QCOMPARE(statusAfterInner, 1);
    QCOMPARE(http.error_code, 101);
    QVERIFY(http.result_raw.isEmpty());
    QCOMPARE(http.working_status, 0);
  }

  // With WinInet's receive time-out set, a peer that stalls mid-body is
  // waited for, not polled on a busy core, until Timeout ends the request.
  void StalledReadsDoNotSpin() {
    TZvLoopbackHttpServer server;
    TZvScriptedResponse response = TZvScriptedResponse::Ok(QByteArray(100, 'x'));
    response.BodyBytesToSend = 10;
    response.AfterBody = TZvScriptedResponse::HoldUntilClientCloses;
    server.Enqueue(response);
    TIEHTTP http;
    quint32 before = 0, length = 4;
    QVERIFY(InternetQueryOptionW(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &before, length));
    const quint32 shortWait = 100;
    InternetSetOptionW(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &shortWait, 4);
    http.SetTimeout(2);
    const double cpuBefore = ProcessCpuSeconds();
    http.ExecuteURL(server.Url("/stall"));
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    InternetSetOptionW(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &before, 4);
    QCOMPARE(http.error_code, 100);
    QVERIFY2(cpu < 0.5, qPrintable(QStringLiteral("%1 s of CPU in 2 s of waiting").arg(cpu)));
  }

  // The worker left behind on a stopped request does not hold up the next.
  void NextRequestAfterAStop() {
    TZvLoopbackHttpServer server;
    TZvScriptedResponse silent = TZvScriptedResponse::Ok("never");
    silent.NoAnswer = true;
    server.Enqueue(silent);
    server.Enqueue(TZvScriptedResponse::Ok("next"));
    TIEHTTP http;
    http.SetTimeout(0);
    http.SetTimerIntervalSeconds(1);
    http.SetOnTimer([](TIEHTTP *ASender) { ASender->StopRequest(); });
    http.ExecuteURL(server.Url("/silent"));
    QCOMPARE(http.error_code, 101);
    http.SetOnTimer({});
    http.ExecuteURL(server.Url("/next"));
    QCOMPARE(http.error_code, 0);
    QCOMPARE(http.result_raw, QByteArray("next"));
  }

  // A request cut short mid-body still gives the head that arrived, with
  // its cookies, as the last response.
  void HeadOfARequestCutShort_data() {
    QTest::addColumn<bool>("stop"); // else the time-out
    QTest::newRow("stop") << true;
    QTest::newRow("time-out") << false;
  }
  void HeadOfARequestCutShort() {
    QFETCH(bool, stop);
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Status("HTTP/1.1 200 OK", {"X-Which: first", "Set-Cookie: old=1"}, "done"));
    TZvScriptedResponse cut =
        TZvScriptedResponse::Status("HTTP/1.1 200 OK", {"X-Which: second", "Set-Cookie: new=2"}, QByteArray(100, 'x'));
    cut.BodyBytesToSend = 10;
    cut.AfterBody = TZvScriptedResponse::HoldUntilClientCloses;
    server.Enqueue(cut);
    TIEHTTP http;
    http.ExecuteURL(server.Url("/first"));
    QCOMPARE(http.GetResponseHeaderValue("X-Which"), QStringLiteral("first"));
    http.SetTimeout(1);
    if (stop)
      http.SetOnPacketRead([](TIEHTTP *ASender) { ASender->StopRequest(); });
    http.ExecuteURL(server.Url("/second"));
    QCOMPARE(http.error_code, stop ? 101 : 100);
    QCOMPARE(http.GetResponseHeaderValue("X-Which"), QStringLiteral("second"));
    QCOMPARE(http.cookies, QStringList{"new=2"});
    QCOMPARE(http.ContentSize, 100u);
    QVERIFY(http.result_raw.isEmpty());
  }

  // Timeout changed from a handler applies to the running request: the
  // request starts without one, and a timer stops it (101) in the 30th
  // second unless the new Timeout ended it first (100).
  void TimeoutChangedByAHandler() {
    TRawPeer peer(false, "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789");
    TIEHTTP http;
    http.SetTimeout(0);
    http.SetOnPacketRead([](TIEHTTP *ASender) { ASender->SetTimeout(1); });
    int timerCalls = 0; // the first comes at once
    http.SetTimerIntervalSeconds(30);
    http.SetOnTimer([&timerCalls](TIEHTTP *ASender) {
      if (++timerCalls > 1)
        ASender->StopRequest();
    });
    http.ExecuteURL(QStringLiteral("http://127.0.0.1:%1/hold").arg(peer.Port));
    QCOMPARE(http.error_code, 100);
  }

  // A body larger than memory allows fails that request alone; the next
  // request on the component works.
  void AllocationFailureFailsOneRequest() {
    if (AddressSanitizer)
      QSKIP("the sanitizer's allocator takes the place of glibc's");
    TPythonPeer peer("while True:\n"
                     "  c,_=s.accept()\n"
                     "  if c.recv(65536): break\n"
                     "c.sendall(b'HTTP/1.0 200 OK\\r\\nContent-Length: 4000000000\\r\\n\\r\\n')\n"
                     "z=bytes(1<<20)\n"
                     "try:\n"
                     "  while True: c.sendall(z)\n"
                     "except OSError: pass\n");
    QVERIFY(WaitListening(peer.Port, peer.Process));
    TZvLoopbackHttpServer server;
    server.Enqueue(TZvScriptedResponse::Ok("after"));
    TIEHTTP http;
    http.SetTimeout(30);

    rlimit before{};
    getrlimit(RLIMIT_AS, &before);
    QFile statm("/proc/self/statm");
    QVERIFY(statm.open(QIODevice::ReadOnly));
    const rlim_t used = statm.readAll().split(' ').value(0).toULongLong() * rlim_t(sysconf(_SC_PAGESIZE));
    rlimit tight = before;
    tight.rlim_cur = used + (512 << 20);
    setrlimit(RLIMIT_AS, &tight);
    QString error;
    try {
      http.ExecuteURL(QStringLiteral("http://127.0.0.1:%1/huge").arg(peer.Port));
    } catch (const EZvError &E) {
      error = E.Message();
    }
    setrlimit(RLIMIT_AS, &before);
    QCOMPARE(error, QStringLiteral("tiehttp error: std::bad_alloc"));
    http.ExecuteURL(server.Url("/after"));
    QCOMPARE(http.result_raw, QByteArray("after"));
  }

  void OnlineState() {
    TIEHTTP http;
    QVERIFY(http.CheckIEOnline());
    const quint32 offline = INTERNET_STATE_DISCONNECTED;
    const quint32 online = INTERNET_STATE_CONNECTED;
    InternetSetOptionW(nullptr, INTERNET_OPTION_CONNECTED_STATE, &offline, 4);
    QVERIFY(!http.CheckIEOnline());
    InternetSetOptionW(nullptr, INTERNET_OPTION_CONNECTED_STATE, &online, 4);
  }
};
ZV_TEST(TestIEHTTPWatch)
#include "tst_IEHTTPWatch.moc"
