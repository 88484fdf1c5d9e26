#pragma once
// A loopback HTTP server for tests: it records the raw bytes of every request
// and answers with scripted responses, one per request, in the order queued.
//
//   TZvLoopbackHttpServer server;
//   server.Enqueue(TZvScriptedResponse::Ok(R"({"DownloadUrl":"..."})", "application/json"));
//   ... client.Post(server.Url("/web_download/GetUrlDownload.php"), &form) ...
//   QCOMPARE(server.Requests().at(0).Method, "POST");
//
// A HEAD request gets the head of its scripted response (Content-Length of
// the body included) and no body, so the same Ok(...) serves HEAD and GET.
// A request with nothing left in the script gets "500 Unscripted Request".
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

struct TZvScriptedResponse {
  enum TAfterBody {
    KeepOpen,            // read the next request on the same connection
    Close,               // close the connection
    HoldUntilClientCloses // send nothing more; keep the connection until the client closes it
  };

  QByteArray StatusLine = "HTTP/1.1 200 OK";
  QList<QByteArray> Headers;      // "Name: value", sent in this order
  QByteArray Body;
  bool AddContentLength = true;   // adds "Content-Length: <Body size>" unless Headers has one
  bool NoAnswer = false;          // sends nothing at all and holds the connection
  int DelayMs = 0;                // waits this long before answering...
  bool DropInstead = false;       // ...then closes the connection without a byte of answer
  int HeadBytePauseMs = 0;        // > 0: the head goes out a byte at a time with this pause between two
  qsizetype ChunkSize = 0;        // > 0: the body goes out in pieces of this size...
  int ChunkPauseMs = 0;           // ...with this pause between two pieces
  qsizetype BodyBytesToSend = -1; // >= 0: the body stops after this many bytes
  TAfterBody AfterBody = KeepOpen;

  static TZvScriptedResponse Ok(const QByteArray &ABody, const QByteArray &AContentType = "application/octet-stream");
  static TZvScriptedResponse Status(const QByteArray &AStatusLine, const QList<QByteArray> &AHeaders = {},
                                    const QByteArray &ABody = {});
};

struct TZvRecordedRequest {
  int Connection = 0; // number of the connection it came on, from 0 in accept order
  QByteArray Raw;     // request line, headers and body exactly as received
  QByteArray RequestLine;
  QByteArray Method;
  QByteArray Target;
  QList<QPair<QByteArray, QByteArray>> Headers;
  QByteArray Body; // read by Content-Length
  // The first header of that name (case-insensitive); null when absent.
  QByteArray Header(const QByteArray &AName) const;
};

class TZvLoopbackHttpServer {
public:
  TZvLoopbackHttpServer(); // listens on 127.0.0.1, on a port the OS picks
  // Listens on the loopback address AAddress ("127.x.y.z") and port APort.
  TZvLoopbackHttpServer(const QByteArray &AAddress, quint16 APort);
  ~TZvLoopbackHttpServer();
  TZvLoopbackHttpServer(const TZvLoopbackHttpServer &) = delete;
  TZvLoopbackHttpServer &operator=(const TZvLoopbackHttpServer &) = delete;

  quint16 Port() const { return FPort; }
  // "http://127.0.0.1:<port>" followed by APath.
  QString Url(const QString &APath = QStringLiteral("/")) const;

  void Enqueue(const TZvScriptedResponse &AResponse);
  // Requests in the order they arrived; each is recorded before its answer is sent.
  QList<TZvRecordedRequest> Requests() const;
  int ConnectionCount() const;
  // Answers sent to their last scripted byte; a test tells by it whether a
  // slow answer was still going when the client gave up.
  int AnswersSent() const;

private:
  void AcceptLoop();
  void Serve(int ASocket, int AConnection);
  bool ReadRequest(int ASocket, QByteArray &ABuffer, TZvRecordedRequest &ARequest);
  bool Answer(int ASocket, const TZvRecordedRequest &ARequest, const TZvScriptedResponse &AResponse);
  bool SendAll(int ASocket, const QByteArray &AData);
  void HoldUntilClosed(int ASocket);
  // Both return false when the server is stopping.
  bool WaitReadable(int ASocket);
  bool Pause(int AMilliseconds);

  int FListenSocket = -1;
  int FStopPipe[2] = {-1, -1}; // written once at shutdown; wakes every waiting thread
  QByteArray FAddress;
  quint16 FPort = 0;
  std::thread FAcceptor;

  mutable std::mutex FMutex;
  std::deque<TZvScriptedResponse> FScript;
  QList<TZvRecordedRequest> FRequests;
  std::vector<std::thread> FConnections;
  int FAnswersSent = 0;
};
