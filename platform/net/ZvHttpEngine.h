#pragma once
// The one request engine under the network faces (the WinInet stand-in, the
// transfer component's transport and the HTTP client): one libcurl easy and
// multi pair driven by a pump loop, a stall watch on one clock, the answer's
// head, the redirect policy and the map from curl's codes.
//
// The head: a status line starts a new answer; the head before it is dropped
// as long as no body byte came (curl answering a login challenge on its own
// sends a new request). The head is final when body bytes arrive or the
// transfer ends. A head over ZvMaxHeadBytes and two different
// Content-Length values are an invalid server response.
//
// The stall watch: any byte moving, either way, restarts its clock (so a
// peer that trickles is slow, not stalled). The caller's waiting hook runs
// at its own pace whatever arrives, so that a stop or a quit from it is
// honoured while a peer trickles. Trailers count against ZvMaxHeadBytes with
// the head; a trailer line without a colon is an invalid server response,
// as in the head.
//
// Redirects (only when the request allows some) are followed here, hop by
// hop: a POST answered with 301, 302 or 303 goes on as a GET, 307 and 308
// keep it; once a hop reached https it never goes back to http; a hop to
// another host or port gets neither the credentials nor the caller's headers,
// only the body's Content-Type on 307/308. A caller's Proxy-Authorization
// goes to the proxy alone, on every hop, and nowhere without one.
//
// Handlers run on the thread that pumps; an exception they throw never
// crosses libcurl: it stops the transfer and comes out of Pump. A pair whose
// transfer did not end cleanly is never used again. An engine is used by one
// thread at a time; Cancel may come from any thread.
#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>

// Milliseconds of the steady clock: the network layer's one clock.
qint64 ZvNetNowMs();

// The machine's trusted CA certificates: a PEM bundle file that replaces the
// system's store; empty gives the system's store back. Test machines set it.
void SetTrustedCertificateStore(const QString &APemFile);

// The network layer's one test of a URL's scheme: AUrlScheme (the text
// before "://") is AScheme ("http", "https") in any letter case.
bool ZvSchemeIs(QStringView AUrlScheme, QLatin1String AScheme);

inline constexpr qsizetype ZvMaxHeadBytes = 256 * 1024;
// Longest time a pump waits without looking at its handlers.
inline constexpr int ZvPumpTickMs = 100;

// Status line and header lines of one answer, as received.
struct TZvHttpHead {
  int StatusCode = 0;
  QByteArray StatusLine;  // without its line end
  QList<QByteArray> Lines; // header lines without line ends, in order
  // The trimmed value of the AIndex-th header of that name (case-insensitive);
  // null when there is none.
  QByteArray Header(const QByteArray &AName, qsizetype AIndex = 0, bool *AFound = nullptr) const;
  // The announced body length, read from every Content-Length header and
  // every comma-separated value in them; -1 when none or not a length.
  // AConsistent is false when two values differ.
  qint64 ContentLength(bool *AConsistent = nullptr) const;
};

struct TZvHttpRequest {
  QByteArray Method = "GET"; // GET, HEAD (no body either way), POST or another verb with a body
  QByteArray Url;            // escaped
  QList<QByteArray> Headers; // "Name: value"; an empty value is sent empty
  QByteArray Body;           // sent unless the method is GET or HEAD
  QByteArray UserAgent;      // none when empty
  QByteArray UserName, Password; // answered to a Basic or Digest challenge
  bool Http10 = false;
  bool NewConnection = false; // a connection of its own, closed after the request
  // Through the proxy the system names (libcurl's proxy variables, with
  // no_proxy); else always direct.
  bool SystemProxy = false;
  int MaxRedirects = 0;       // 0: a redirect is the answer
  int ConnectTimeoutMs = 0;   // 0: none
  int StallTimeoutMs = 0;     // longest time without a byte moving; 0: none
  // Large pieces keep the per-piece work (handlers, appends) small; a body
  // kept in memory is copied fastest through a buffer that stays in cache.
  int ReceiveBufferBytes = 256 * 1024;
};

struct TZvHttpOutcome {
  enum TKind { Done, Cancelled, Failed };
  TKind Kind = Failed;
  quint32 WinInetCode = 0; // WinInet's number for the failure
  QString Text;            // what went wrong, in English
};

class TZvHttpEngine {
public:
  enum TCookies { NoCookies, OwnCookies, ProcessCookies };
  explicit TZvHttpEngine(TCookies ACookies);
  ~TZvHttpEngine();
  TZvHttpEngine(const TZvHttpEngine &) = delete;
  TZvHttpEngine &operator=(const TZvHttpEngine &) = delete;

  using THeadHandler = std::function<void(const TZvHttpHead &AHead)>;
  using TBodyHandler = std::function<void(const char *AData, qsizetype ASize)>;
  using TWaitHandler = std::function<void()>;

  // Runs one request to its end. AOnHead runs once with the final head,
  // before the first piece of the body; AOnBody per piece; AOnWait about
  // every ZvPumpTickMs, whatever arrives.
  TZvHttpOutcome Perform(const TZvHttpRequest &ARequest, const THeadHandler &AOnHead, const TBodyHandler &AOnBody,
                         const TWaitHandler &AOnWait = {});

  // The same in steps: Start, then Pump as often as needed, then Finish.
  // Set the body handler after Start.
  // False from Start when memory ran out.
  bool Start(const TZvHttpRequest &ARequest);
  void SetBodyHandler(const TBodyHandler &AOnBody) { FOnBody = AOnBody; }
  // Drives the transfer until AReady() holds or it ends (a stall, a cancel
  // and a failure end it too); AOnWait as in Perform.
  void Pump(const std::function<bool()> &AReady, const TWaitHandler &AOnWait = {});
  bool HeadFinal() const { return FHeadFinal; }
  const TZvHttpHead &Head() const { return FHead; }
  bool Ended() const { return FEnded; }
  qint64 LastActivityMs() const { return FLastActivityMs; }
  TZvHttpOutcome Outcome() const;
  // Takes the transfer off the pair; the pair serves again only when the
  // transfer ended cleanly.
  void Finish();

  // Between Start and Finish: a handler must not start a request on its own engine.
  bool Busy() const { return FRunning; }
  // Stops the running transfer at once (Pump returns, the outcome is
  // Cancelled); between transfers it closes the kept connection. Safe from
  // any thread.
  void Cancel();

private:
  struct TCallbacks;
  friend struct TCallbacks;
  void *NewEasy();
  bool NewPairLocked();
  bool RenewEasy();
  void FreePair();
  void FreePairLocked();
  bool SetOptions();
  bool SetHeaderList(bool AWithCaller, bool AWithContentType);
  bool SetProxyHeaderList();
  void StartHop();
  bool FollowRedirect();
  void OnDone(int ACurlCode);
  bool HeadLine(QByteArray ALine);
  bool HeadEnded();
  void MakeHeadFinal();
  void Body(const char *AData, size_t ASize);
  quint32 TlsCode() const;
  bool RequestSent() const;
  bool KeptConnectionHasBytes() const;

  const TCookies FCookies;
  void *FEasy = nullptr;  // CURL *
  bool FEasyUsed = false; // FEasy carried a transfer
  void *FMulti = nullptr; // CURLM *
  void *FShare = nullptr; // CURLSH * of OwnCookies
  void *FHeaderList = nullptr;      // curl_slist *
  void *FProxyHeaderList = nullptr; // curl_slist *
  char FErrorBuffer[256] = {};
  std::mutex FCancelMutex; // guards FMulti against a Cancel from another thread
  std::atomic<bool> FCancel = false;
  std::atomic<bool> FRunning = false; // between Start and Finish; changed under FCancelMutex

  // The running transfer.
  TZvHttpRequest FRequest;
  QByteArray FUrl;        // of the hop being answered
  QByteArray FMethod;     // of that hop
  bool FReachedTls = false;
  bool FLeftHost = false; // a hop went to another host or port
  int FRedirects = 0;
  QByteArray FRedirectTo; // the hop the current answer names
  bool FRedirectRefused = false;
  bool FInvalidResponse = false;
  qsizetype FHeadBytes = 0;
  TZvHttpHead FHead;
  bool FHeadEnded = false; // the blank line came
  bool FHeadFinal = false;
  bool FEnded = false;
  bool FClean = true;     // the pair may serve again
  int FKeptSocket = -1;   // the connection the last transfer left open
  int FResult = 0;        // CURLcode
  const THeadHandler *FOnHead = nullptr;
  TBodyHandler FOnBody;
  std::exception_ptr FHandlerError;
  qint64 FLastActivityMs = 0;
  qint64 FLastWaitMs = 0;
  qint64 FLastDl = 0, FLastUl = 0;
};
