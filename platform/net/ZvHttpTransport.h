#pragma once
// The libcurl layer under the HTTP transfer component. One transport keeps one
// connection cache and one in-memory cookie store; its callbacks run on the
// thread that calls Perform. Perform runs on one thread at a time; Disconnect
// may come from any thread.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>

// Longest time the wait handler goes uncalled while nothing moves.
inline constexpr int KWaitTickMs = 100;

// Status line and headers of the final (non-1xx) response.
struct TZvHttpResponseHead {
  int StatusCode = 0;
  QByteArray StatusLine; // without its line end
  QList<QPair<QByteArray, QByteArray>> Headers;
  // The first header of that name (case-insensitive); null when absent.
  QByteArray Header(const QByteArray &AName) const;
};

struct TZvHttpRequest {
  QByteArray Method; // "GET", "HEAD" or "POST"
  QByteArray Url;
  QList<QByteArray> Headers; // "Name: value"
  QByteArray Body;           // sent with POST
  int ConnectTimeoutMs = 0;  // 0: none
  int ReadTimeoutMs = 0;     // longest silence of the peer; 0: none
};

struct TZvHttpResult {
  enum TOutcome { Done, Cancelled, Failed };
  TOutcome Outcome = Failed;
  QString ErrorText; // what went wrong, for Failed
};

class TZvHttpTransport {
public:
  TZvHttpTransport();
  ~TZvHttpTransport();
  TZvHttpTransport(const TZvHttpTransport &) = delete;
  TZvHttpTransport &operator=(const TZvHttpTransport &) = delete;

  using THeadHandler = std::function<void(const TZvHttpResponseHead &AHead)>;
  using TBodyHandler = std::function<void(const char *AData, qsizetype ASize)>;
  using TWaitHandler = std::function<void()>;

  // Runs one request. AOnHead runs once the final response head is complete,
  // before any body byte; AOnBody once per piece of the body; AOnWait about
  // every KWaitTickMs while nothing moves, in every phase (connecting, sending,
  // waiting for the reply, between pieces of the body). An exception thrown by
  // any of them stops the transfer and leaves Perform unchanged.
  // Not while Busy(): a callback must not start a request on its own transport.
  TZvHttpResult Perform(const TZvHttpRequest &ARequest, const THeadHandler &AOnHead, const TBodyHandler &AOnBody,
                        const TWaitHandler &AOnWait = {});
  // Closes the connection; during Perform the transfer stops at once, in
  // whatever phase, and Perform returns Cancelled. Safe from any thread.
  void Disconnect();
  bool Busy() const { return FInPerform; }

private:
  struct TCallbacks; // curl's C callbacks, typed by curl.h
  friend struct TCallbacks;
  class TSList;
  // Sets URL, method, headers, limits and callbacks on the handle.
  void SetOptions(const TZvHttpRequest &ARequest, const TSList &AHeaders);
  // Clears the state of the previous transfer and marks the transport busy;
  // both this and SetOptions run under FHandleMutex.
  void BeginTransfer(const THeadHandler &AOnHead, const TBodyHandler &AOnBody, const TWaitHandler &AOnWait,
                     int AReadTimeoutMs);
  // Drives the transfer until it ends or is stopped; curl's result code.
  int Drive();
  // Calls the wait handler when nothing has moved for a tick.
  void ReportWaiting();
  // Marks the transport idle; a transfer stopped midway leaves no connection.
  void EndTransfer();
  // What curl's result and the callbacks' state mean; rethrows a callback's error.
  TZvHttpResult Outcome(int ACurlCode);
  bool HandleHeaderLine(QByteArray ALine);
  // Fresh handles: no connection is kept open.
  void NewHandle();

  void *FCurl = nullptr;  // CURL *
  void *FMulti = nullptr; // CURLM *, drives FCurl and caches its connection
  void *FShare = nullptr; // CURLSH *, holds the cookies across handles
  char FErrorBuffer[256] = {};

  // Guards the handles and FInPerform against a Disconnect from another thread.
  std::mutex FHandleMutex;
  std::atomic<bool> FInPerform = false;
  std::atomic<bool> FCancel = false;

  // State of the running transfer, touched by the thread in Perform only.
  bool FTimedOut = false;
  bool FHeadDone = false;
  TZvHttpResponseHead FHead;
  const THeadHandler *FOnHead = nullptr;
  const TBodyHandler *FOnBody = nullptr;
  const TWaitHandler *FOnWait = nullptr;
  std::exception_ptr FCallbackError;
  int FReadTimeoutMs = 0;
  qint64 FLastActivityMs = 0;
  qint64 FLastWaitReportMs = 0;
  qint64 FLastDlNow = 0;
  qint64 FLastUlNow = 0;
};
