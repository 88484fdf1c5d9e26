#pragma once
// The libcurl layer under the HTTP transfer component. One transport keeps one
// connection cache and one in-memory cookie store; its callbacks run on the
// thread that calls Perform.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <exception>
#include <functional>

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
  // once a second while the peer sends nothing. An exception thrown by any
  // of them stops the transfer and leaves Perform unchanged.
  // Not while Busy(): a callback must not start a request on its own transport.
  TZvHttpResult Perform(const TZvHttpRequest &ARequest, const THeadHandler &AOnHead, const TBodyHandler &AOnBody,
                        const TWaitHandler &AOnWait = {});
  // Closes the connection; during Perform the transfer stops at once and
  // Perform returns Cancelled.
  void Disconnect();
  bool Busy() const { return FInPerform; }

private:
  struct TCallbacks; // curl's C callbacks, typed by curl.h
  friend struct TCallbacks;
  bool HandleHeaderLine(QByteArray ALine);
  void NewHandle();

  void *FCurl = nullptr;  // CURL *
  void *FShare = nullptr; // CURLSH *, holds the cookies across handles
  char FErrorBuffer[256] = {};

  // State of the running transfer.
  bool FInPerform = false;
  bool FCancel = false;
  bool FTimedOut = false;
  bool FHeadDone = false;
  TZvHttpResponseHead FHead;
  const THeadHandler *FOnHead = nullptr;
  const TBodyHandler *FOnBody = nullptr;
  const TWaitHandler *FOnWait = nullptr;
  std::exception_ptr FCallbackError;
  int FReadTimeoutMs = 0;
  qint64 FLastActivityMs = 0;
  qint64 FLastDlNow = 0;
  qint64 FLastUlNow = 0;
};
