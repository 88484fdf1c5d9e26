#include "platform/machine/ZvError.h"
#include "tests/common/ZvLoopbackHttpServer.h"
#include "tests/common/ZvModalWatcher.h"
#include "tests/common/ZvTestMain.h"
#include "web/IEHTTP3.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace {

// A body in four pieces, APauseMs apart.
TZvScriptedResponse SlowBody(int APauseMs) {
  TZvScriptedResponse response = TZvScriptedResponse::Ok(QByteArray("0123456789").repeated(4), "text/plain");
  response.ChunkSize = 10;
  response.ChunkPauseMs = APauseMs;
  return response;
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
