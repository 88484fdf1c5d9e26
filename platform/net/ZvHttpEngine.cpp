#include "platform/net/ZvHttpEngine.h"

#include "platform/machine/ZvError.h"
#include "platform/machine/ZvWindowsErrors.h"
#include "platform/net/ZvCurlLibrary.h"
#include "platform/net/ZvWinInetErrors.h"

#include <QScopeGuard>
#include <QUrl>
#include <cerrno>
#include <chrono>
#include <curl/curl.h>
#include <poll.h>
#include <utility>

namespace {

std::mutex TrustedStoreMutex;
QByteArray TrustedStore; // PEM bundle file; empty: the system's

// The process's cookie store, shared by all engines that ask for it.
CURLSH *ProcessCookieShare() {
  static auto *lockMutex = new std::mutex;
  static CURLSH *share = [] {
    CURLSH *s = curl_share_init();
    if (!s)
      return s;
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(s, CURLSHOPT_LOCKFUNC, +[](CURL *, curl_lock_data, curl_lock_access, void *) {
      lockMutex->lock();
    });
    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, +[](CURL *, curl_lock_data, void *) { lockMutex->unlock(); });
    return s;
  }();
  return share;
}

const QByteArray ProxyAuthorization = "proxy-authorization";

// The name of a "Name: value" line, in lower case.
QByteArray HeaderName(const QByteArray &ALine) { return ALine.left(ALine.indexOf(':')).trimmed().toLower(); }

// AList := a curl list of ALines; false when memory ran out.
bool MakeList(const QList<QByteArray> &ALines, curl_slist *&AList) {
  AList = nullptr;
  for (const QByteArray &line : ALines) {
    curl_slist *grown = curl_slist_append(AList, line.constData());
    if (!grown) {
      curl_slist_free_all(AList);
      AList = nullptr;
      return false;
    }
    AList = grown;
  }
  return true;
}

bool IsRedirect(int AStatus) { return AStatus == 301 || AStatus == 302 || AStatus == 303 || AStatus == 307 || AStatus == 308; }

bool IsTls(const QUrl &AUrl) { return ZvSchemeIs(AUrl.scheme(), QLatin1String("https")); }

int DefaultPort(const QUrl &AUrl) { return AUrl.port(IsTls(AUrl) ? 443 : 80); }

// WinInet's numbers for curl's codes.
quint32 WinInetCodeOf(CURLcode ACode) {
  switch (ACode) {
  case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
  case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
  case CURLE_COULDNT_RESOLVE_HOST: return ERROR_INTERNET_NAME_NOT_RESOLVED;
  case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
  case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
  case CURLE_TOO_MANY_REDIRECTS: return ERROR_HTTP_REDIRECT_FAILED;
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_SSL_CACERT_BADFILE: return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
  case CURLE_WEIRD_SERVER_REPLY:
  case CURLE_GOT_NOTHING:
  case CURLE_HTTP_RETURNED_ERROR:
  case CURLE_BAD_CONTENT_ENCODING: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
  case CURLE_SEND_ERROR:
  case CURLE_PARTIAL_FILE: return ERROR_INTERNET_CONNECTION_ABORTED;
  case CURLE_RECV_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
  case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
  case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
  default: return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

} // namespace

qint64 ZvNetNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool ZvSchemeIs(QStringView AUrlScheme, QLatin1String AScheme) {
  return AUrlScheme.compare(AScheme, Qt::CaseInsensitive) == 0;
}

void SetTrustedCertificateStore(const QString &APemFile) {
  std::lock_guard lock(TrustedStoreMutex);
  TrustedStore = APemFile.toLocal8Bit();
}

namespace {

// The value of ALine when it is a header named AName (case-insensitive),
// trimmed and never null; null when it is not. Compares without copying:
// a head is searched several times in every request.
QByteArray ValueIfNamed(const QByteArray &ALine, QByteArrayView AName) {
  const qsizetype colon = ALine.indexOf(':');
  if (colon <= 0 || QByteArrayView(ALine).first(colon).trimmed().compare(AName, Qt::CaseInsensitive) != 0)
    return {};
  const QByteArray value = ALine.mid(colon + 1).trimmed();
  return value.isNull() ? QByteArray("") : value;
}

} // namespace

QByteArray TZvHttpHead::Header(const QByteArray &AName, qsizetype AIndex, bool *AFound) const {
  qsizetype seen = 0;
  for (const QByteArray &line : Lines) {
    const QByteArray value = ValueIfNamed(line, AName);
    if (value.isNull() || seen++ != AIndex)
      continue;
    if (AFound)
      *AFound = true;
    return value;
  }
  if (AFound)
    *AFound = false;
  return {};
}

qint64 TZvHttpHead::ContentLength(bool *AConsistent) const {
  QByteArray length;
  bool consistent = true;
  for (const QByteArray &line : Lines) {
    const QByteArray value = ValueIfNamed(line, "Content-Length");
    if (value.isNull())
      continue;
    for (const QByteArray &piece : value.split(',')) {
      consistent = consistent && (length.isNull() || piece.trimmed() == length);
      length = piece.trimmed();
    }
  }
  if (AConsistent)
    *AConsistent = consistent;
  bool ok = false;
  const qint64 number = length.toLongLong(&ok);
  return consistent && ok && number >= 0 ? number : -1;
}

// curl's C callbacks; none lets an exception out.
struct TZvHttpEngine::TCallbacks {
  static size_t Header(char *AData, size_t ASize, size_t ACount, void *AThis) {
    auto *self = static_cast<TZvHttpEngine *>(AThis);
    const size_t size = ASize * ACount;
    self->FLastActivityMs = ZvNetNowMs();
    try {
      return self->HeadLine(QByteArray(AData, qsizetype(size))) ? size : 0;
    } catch (...) {
      self->FHandlerError = std::current_exception();
      return 0;
    }
  }
  static size_t Write(char *AData, size_t ASize, size_t ACount, void *AThis) {
    auto *self = static_cast<TZvHttpEngine *>(AThis);
    const size_t size = ASize * ACount;
    self->FLastActivityMs = ZvNetNowMs();
    try {
      self->Body(AData, size);
    } catch (...) {
      self->FHandlerError = std::current_exception();
    }
    return self->FHandlerError || self->FCancel ? CURL_WRITEFUNC_ERROR : size;
  }
  static int Progress(void *AThis, curl_off_t, curl_off_t ADlNow, curl_off_t, curl_off_t AUlNow) {
    auto *self = static_cast<TZvHttpEngine *>(AThis);
    if (self->FCancel || self->FHandlerError)
      return 1;
    if (ADlNow != self->FLastDl || AUlNow != self->FLastUl) { // bytes moving is activity
      self->FLastDl = ADlNow;
      self->FLastUl = AUlNow;
      self->FLastActivityMs = ZvNetNowMs();
    }
    return 0;
  }
};

TZvHttpEngine::TZvHttpEngine(TCookies ACookies) : FCookies(ACookies) {
  ZvNetGlobalInit();
  if (FCookies == OwnCookies) {
    FShare = curl_share_init();
    if (!FShare)
      RaiseOSError(ENOMEM, QStringLiteral("Cannot set up the cookies of the transfers"));
    curl_share_setopt(FShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
}

TZvHttpEngine::~TZvHttpEngine() {
  FreePair();
  curl_slist_free_all(static_cast<curl_slist *>(FHeaderList));
  curl_slist_free_all(static_cast<curl_slist *>(FProxyHeaderList));
  if (FShare)
    curl_share_cleanup(FShare);
}

// A new easy handle; the cookie engine is set once per handle, never reset
// (a handle reset with its cookie engine on leaks). Null when memory ran out.
void *TZvHttpEngine::NewEasy() {
  CURL *easy = curl_easy_init();
  CURLSH *share = FCookies == OwnCookies ? FShare : FCookies == ProcessCookies ? ProcessCookieShare() : nullptr;
  if (!easy || (FCookies != NoCookies && !share)) {
    curl_easy_cleanup(easy);
    return nullptr;
  }
  if (share) {
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, ""); // cookie engine, memory only
  }
  return easy;
}

// A new pair, under FCancelMutex.
bool TZvHttpEngine::NewPairLocked() {
  CURL *easy = static_cast<CURL *>(NewEasy());
  CURLM *multi = curl_multi_init();
  if (!easy || !multi) {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    return false;
  }
  FEasy = easy;
  FMulti = multi;
  FEasyUsed = false;
  return true;
}

// libcurl before 8.1 keeps a pointer to a freed header of the previous
// transfer on an easy handle, and a folded line first in the next answer's
// head writes through it (curl issue 11101): every hop gets an easy handle
// that never carried a transfer. The connections stay with the multi handle.
bool TZvHttpEngine::RenewEasy() {
  if (!FEasyUsed)
    return true;
  CURL *easy = static_cast<CURL *>(NewEasy());
  if (!easy)
    return false;
  std::lock_guard lock(FCancelMutex);
  curl_easy_cleanup(std::exchange(FEasy, easy));
  FEasyUsed = false;
  return true;
}

void TZvHttpEngine::FreePair() {
  std::lock_guard lock(FCancelMutex);
  FreePairLocked();
}

void TZvHttpEngine::FreePairLocked() {
  CURL *easy = std::exchange(FEasy, nullptr);
  CURLM *multi = std::exchange(FMulti, nullptr);
  if (multi && easy)
    curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi); // closes the connections it keeps
  curl_easy_cleanup(easy);
}

void TZvHttpEngine::Cancel() {
  std::lock_guard lock(FCancelMutex);
  if (FRunning) {
    FCancel = true;
    curl_multi_wakeup(static_cast<CURLM *>(FMulti));
  } else {
    FreePairLocked(); // no transfer: the kept connection is closed
  }
}

TZvHttpOutcome TZvHttpEngine::Perform(const TZvHttpRequest &ARequest, const THeadHandler &AOnHead,
                                      const TBodyHandler &AOnBody, const TWaitHandler &AOnWait) {
  const auto finish = qScopeGuard([this] { Finish(); });
  if (!Start(ARequest))
    return {TZvHttpOutcome::Failed, ERROR_NOT_ENOUGH_MEMORY, QStringLiteral("Out of memory.")};
  FOnHead = &AOnHead;
  FOnBody = AOnBody;
  Pump([] { return false; }, AOnWait);
  return Outcome();
}

// Bytes waiting on the kept connection before a request went out are the
// rest of an answer that announced less: they must never be read as the
// next answer.
bool TZvHttpEngine::KeptConnectionHasBytes() const {
  pollfd fd{FKeptSocket, POLLIN, 0};
  return FKeptSocket >= 0 && poll(&fd, 1, 0) > 0;
}

bool TZvHttpEngine::Start(const TZvHttpRequest &ARequest) {
  {
    // One step for a Cancel from another thread: it never takes the pair
    // away between its choice here and the start.
    std::lock_guard lock(FCancelMutex);
    if (FEasy && (!FClean || KeptConnectionHasBytes()))
      FreePairLocked();
    FKeptSocket = -1;
    if (!FEasy && !NewPairLocked())
      return false;
    FCancel = false; // a Cancel before the start was for the previous transfer
    FRunning = true;
  }
  if (!RenewEasy())
    return false;
  FRequest = ARequest;
  FUrl = ARequest.Url;
  FMethod = ARequest.Method;
  FReachedTls = IsTls(QUrl::fromEncoded(FUrl));
  FRedirects = 0;
  FLeftHost = false;
  FRedirectRefused = false;
  FHandlerError = nullptr;
  FOnHead = nullptr;
  FOnBody = nullptr;
  FEnded = false;
  FClean = false; // until the transfer ends well
  FResult = CURLE_OK;
  FLastActivityMs = FLastWaitMs = ZvNetNowMs();
  FErrorBuffer[0] = 0;
  if (!SetOptions() || !SetHeaderList(true, true) || !SetProxyHeaderList())
    return false;
  StartHop();
  return true;
}

// Every option the engine uses is set on every request: the handle is never
// reset, so nothing of the previous request may stay.
bool TZvHttpEngine::SetOptions() {
  CURL *easy = FEasy;
  const TZvHttpRequest &r = FRequest;
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L); // FollowRedirect
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, r.Http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  // Null: the proxy that libcurl's variables name, with no_proxy; "": none,
  // whatever the variables say.
  curl_easy_setopt(easy, CURLOPT_PROXY, r.SystemProxy ? nullptr : "");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, long(r.NewConnection));
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, long(r.NewConnection));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  {
    std::lock_guard lock(TrustedStoreMutex);
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    curl_easy_setopt(easy, CURLOPT_CAINFO, TrustedStore.isEmpty() ? info->cainfo : TrustedStore.constData());
    curl_easy_setopt(easy, CURLOPT_CAPATH, TrustedStore.isEmpty() ? info->capath : nullptr);
  }
  curl_easy_setopt(easy, CURLOPT_USERAGENT, r.UserAgent.isEmpty() ? nullptr : r.UserAgent.constData());
  const bool credentials = !r.UserName.isEmpty() && !FLeftHost;
  curl_easy_setopt(easy, CURLOPT_USERNAME, credentials ? r.UserName.constData() : nullptr);
  curl_easy_setopt(easy, CURLOPT_PASSWORD, credentials ? r.Password.constData() : nullptr);
  // Credentials go out only after a challenge.
  curl_easy_setopt(easy, CURLOPT_HTTPAUTH, credentials ? long(CURLAUTH_BASIC | CURLAUTH_DIGEST) : long(CURLAUTH_NONE));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(r.ConnectTimeoutMs));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, FErrorBuffer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TCallbacks::Header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TCallbacks::Write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &TCallbacks::Progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, long(r.ReceiveBufferBytes));
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L); // clears a previous body and NOBODY
  if (FMethod == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (FMethod != "GET") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.Body.size()));
    if (curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, r.Body.constData()) != CURLE_OK)
      return false;
    if (FMethod != "POST")
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, FMethod.constData());
  }
  return true;
}

// The caller's headers (unless dropped) and empty ones that keep curl's own
// Accept, Expect and default Content-Type out unless the caller names them.
bool TZvHttpEngine::SetHeaderList(bool AWithCaller, bool AWithContentType) {
  QList<QByteArray> lines;
  QList<QByteArray> names; // lower case
  for (const QByteArray &line : FRequest.Headers) {
    const qsizetype colon = line.indexOf(':');
    const QByteArray name = HeaderName(line);
    if (name == ProxyAuthorization || !(name == "content-type" ? AWithContentType : AWithCaller))
      continue;
    // curl reads "Name:" as "remove this header"; "Name;" sends it empty.
    lines.append(colon > 0 && line.mid(colon + 1).trimmed().isEmpty() ? line.left(colon) + ';' : line);
    names.append(name);
  }
  for (const char *own : {"Accept", "Expect", "Content-Type"})
    if (!names.contains(QByteArray(own).toLower()))
      lines.append(QByteArray(own) + ':');
  curl_slist *list = nullptr;
  if (!MakeList(lines, list))
    return false;
  curl_easy_setopt(FEasy, CURLOPT_HTTPHEADER, list);
  curl_slist_free_all(static_cast<curl_slist *>(FHeaderList));
  FHeaderList = list;
  return true;
}

// The caller's Proxy-Authorization goes to the proxy alone (in the request
// through it, or in the CONNECT of a tunnel), on every hop; never to a server.
bool TZvHttpEngine::SetProxyHeaderList() {
  QList<QByteArray> lines;
  for (const QByteArray &line : FRequest.Headers)
    if (HeaderName(line) == ProxyAuthorization)
      lines.append(line);
  curl_slist *list = nullptr;
  if (!MakeList(lines, list))
    return false;
  curl_easy_setopt(FEasy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  curl_easy_setopt(FEasy, CURLOPT_PROXYHEADER, list);
  curl_slist_free_all(static_cast<curl_slist *>(FProxyHeaderList));
  FProxyHeaderList = list;
  return true;
}

void TZvHttpEngine::StartHop() {
  FRedirectTo.clear();
  FInvalidResponse = false;
  FHeadBytes = 0;
  FHead = {};
  FHeadEnded = false;
  FHeadFinal = false;
  FLastDl = FLastUl = 0;
  curl_easy_setopt(FEasy, CURLOPT_URL, FUrl.constData());
  curl_multi_add_handle(FMulti, FEasy);
  FEasyUsed = true;
}

// Starts the hop the last answer named; false (with the outcome set) when it
// may not be followed.
bool TZvHttpEngine::FollowRedirect() {
  const QUrl current = QUrl::fromEncoded(FUrl);
  const QUrl next = current.resolved(QUrl::fromEncoded(FRedirectTo));
  const bool tls = IsTls(next);
  if (FRedirects >= FRequest.MaxRedirects) {
    FResult = CURLE_TOO_MANY_REDIRECTS;
    return false;
  }
  if ((!tls && !ZvSchemeIs(next.scheme(), QLatin1String("http"))) || (FReachedTls && !tls) || next.host().isEmpty()) {
    FRedirectRefused = true;
    return false;
  }
  ++FRedirects;
  curl_multi_remove_handle(FMulti, FEasy);
  const bool keepsBody = FHead.StatusCode == 307 || FHead.StatusCode == 308;
  if (!keepsBody && FMethod != "GET" && FMethod != "HEAD")
    FMethod = "GET"; // as browsers do
  // Another host gets neither the credentials nor the caller's headers,
  // and neither comes back on a later hop, to that host or the first one.
  FLeftHost = FLeftHost || next.host().compare(current.host(), Qt::CaseInsensitive) != 0 ||
              DefaultPort(next) != DefaultPort(current);
  if (!RenewEasy() || !SetOptions() || !SetHeaderList(!FLeftHost, FMethod != "GET" && FMethod != "HEAD") ||
      !SetProxyHeaderList()) {
    FResult = CURLE_OUT_OF_MEMORY;
    return false;
  }
  FUrl = next.toEncoded();
  FReachedTls = FReachedTls || tls;
  StartHop();
  return true;
}

// Returns false to stop the transfer.
bool TZvHttpEngine::HeadLine(QByteArray ALine) {
  // A status line opens a head: the first one, or the next once a head
  // ended; inside a head a line that looks like one is a header.
  const bool headOpen = !FHead.StatusLine.isEmpty() && !FHeadEnded;
  const bool statusLine = !headOpen && ALine.startsWith("HTTP/");
  FHeadBytes += ALine.size(); // trailers too: they are a head after the body
  if (FHeadBytes > ZvMaxHeadBytes) {
    FInvalidResponse = true;
    return false;
  }
  while (ALine.endsWith('\n') || ALine.endsWith('\r'))
    ALine.chop(1);
  if (FHeadFinal || (FHeadEnded && !statusLine))
    return !FCancel; // trailers of a chunked body: counted above, then dropped
  if (statusLine) {
    // A new answer before any body byte: the one before was not the last.
    FHead = {};
    FHead.StatusLine = ALine;
    const QList<QByteArray> parts = ALine.split(' ');
    FHead.StatusCode = parts.size() > 1 ? parts[1].toInt() : 0;
    FHeadEnded = false;
    FRedirectTo.clear();
  } else if (ALine.isEmpty()) {
    return HeadEnded();
  } else {
    FHead.Lines.append(ALine);
  }
  return !FCancel;
}

bool TZvHttpEngine::HeadEnded() {
  if (FHead.StatusCode < 200) {
    FHead = {}; // a 1xx head is followed by the real one
    return true;
  }
  // Every Content-Length must give the same length.
  bool consistent = true;
  FHead.ContentLength(&consistent);
  if (!consistent) {
    FInvalidResponse = true;
    return false;
  }
  bool hasLocation = false;
  const QByteArray location = FHead.Header("Location", 0, &hasLocation);
  if (FRequest.MaxRedirects > 0 && IsRedirect(FHead.StatusCode) && hasLocation && !location.isEmpty())
    FRedirectTo = location; // followed once this answer is over
  FHeadEnded = true;
  return !FCancel;
}

void TZvHttpEngine::MakeHeadFinal() {
  if (FHeadFinal)
    return;
  FHeadFinal = true;
  if (FOnHead && *FOnHead)
    (*FOnHead)(FHead);
}

void TZvHttpEngine::Body(const char *AData, size_t ASize) {
  if (!FRedirectTo.isEmpty() || !FHeadEnded)
    return; // the body of a redirect is nobody's
  MakeHeadFinal();
  if (FOnBody && ASize > 0)
    FOnBody(AData, qsizetype(ASize));
}

void TZvHttpEngine::OnDone(int ACurlCode) {
  FResult = ACurlCode;
  if (ACurlCode == CURLE_OK && !FRedirectTo.isEmpty() && FollowRedirect())
    return;
  FEnded = true;
  curl_socket_t socket = CURL_SOCKET_BAD; // known only while the handle is in the multi
  curl_easy_getinfo(FEasy, CURLINFO_ACTIVESOCKET, &socket);
  FKeptSocket = socket;
  curl_multi_remove_handle(FMulti, FEasy);
  FClean = FResult == CURLE_OK && !FRedirectRefused && !FHandlerError && !FCancel;
  if (FResult != CURLE_OK || FRedirectRefused || !FHeadEnded)
    return;
  try {
    MakeHeadFinal(); // an answer without a body
  } catch (...) {
    FHandlerError = std::current_exception();
  }
}

void TZvHttpEngine::Pump(const std::function<bool()> &AReady, const TWaitHandler &AOnWait) {
  const auto stop = [&](int ACode) {
    FEnded = true;
    FResult = ACode;
    FClean = false;
    curl_multi_remove_handle(FMulti, FEasy); // a transfer taken out midway closes its connection
  };
  while (!FEnded) {
    if (FHandlerError) {
      stop(CURLE_ABORTED_BY_CALLBACK);
      std::rethrow_exception(std::exchange(FHandlerError, nullptr));
    }
    if (FCancel) {
      stop(CURLE_ABORTED_BY_CALLBACK);
      return;
    }
    if (AReady())
      return;
    int running = 0;
    if (curl_multi_perform(FMulti, &running) != CURLM_OK) {
      stop(CURLE_OUT_OF_MEMORY);
      return;
    }
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(FMulti, &queued))
      if (message->msg == CURLMSG_DONE && message->easy_handle == FEasy) {
        OnDone(message->data.result);
        break; // the handle may have been added again: its message is stale
      }
    if (FEnded || FHandlerError || AReady())
      continue;
    const qint64 now = ZvNetNowMs();
    if (FRequest.StallTimeoutMs > 0 && now - FLastActivityMs > FRequest.StallTimeoutMs) {
      stop(CURLE_OPERATION_TIMEDOUT);
      return;
    }
    // The hook runs at its pace whatever arrives: a peer that trickles must
    // not keep the caller from its messages or from stopping.
    const qint64 nextWaitMs = FLastWaitMs + ZvPumpTickMs;
    if (AOnWait && now >= nextWaitMs) {
      FLastWaitMs = now;
      AOnWait();
      continue;
    }
    // Bytes of an unfinished head line reach no callback: a socket that
    // became ready is activity too.
    int ready = 0;
    curl_multi_poll(FMulti, nullptr, 0, AOnWait ? int(nextWaitMs - now) : ZvPumpTickMs, &ready);
    if (ready > 0)
      FLastActivityMs = ZvNetNowMs();
  }
  if (FHandlerError)
    std::rethrow_exception(std::exchange(FHandlerError, nullptr));
}

quint32 TZvHttpEngine::TlsCode() const {
  long verify = 0;
  curl_easy_getinfo(FEasy, CURLINFO_SSL_VERIFYRESULT, &verify);
  switch (verify) {
  case 9:  // certificate not yet valid
  case 10: // certificate has expired
    return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
  case 0:  // the chain passed (curl checks the name itself and leaves
  case 1:  // 0 or "unspecified"): the name did not match
  case 62: // host name mismatch found by OpenSSL
    return ERROR_INTERNET_SEC_CERT_CN_INVALID;
  default:
    return ERROR_INTERNET_INVALID_CA;
  }
}

// The request went out: what failed came while the answer was read.
bool TZvHttpEngine::RequestSent() const {
  long sent = 0;
  curl_easy_getinfo(FEasy, CURLINFO_REQUEST_SIZE, &sent);
  return sent > 0;
}

TZvHttpOutcome TZvHttpEngine::Outcome() const {
  const auto failed = [this](quint32 ACode, const QString &AText) {
    return TZvHttpOutcome{TZvHttpOutcome::Failed, ACode, AText};
  };
  if (FCancel)
    return {TZvHttpOutcome::Cancelled, ERROR_INTERNET_OPERATION_CANCELLED, QStringLiteral("The transfer was cancelled.")};
  if (FInvalidResponse)
    return failed(ERROR_HTTP_INVALID_SERVER_RESPONSE, QStringLiteral("The server sent an invalid response."));
  if (FRedirectRefused)
    return failed(ERROR_HTTP_REDIRECT_FAILED, QStringLiteral("A redirect to %1 was refused.").arg(QString::fromLatin1(FRedirectTo)));
  const auto code = CURLcode(FResult);
  if (code == CURLE_OPERATION_TIMEDOUT)
    return failed(ERROR_INTERNET_TIMEOUT, QStringLiteral("The operation timed out."));
  if (code != CURLE_OK) {
    const QString text = QString::fromUtf8(FErrorBuffer[0] ? FErrorBuffer : curl_easy_strerror(code));
    if (code == CURLE_PEER_FAILED_VERIFICATION)
      return failed(TlsCode(), text);
    if (code == CURLE_UNSUPPORTED_PROTOCOL && FRedirects > 0)
      return failed(ERROR_HTTP_REDIRECT_FAILED, text);
    if (code == CURLE_UNSUPPORTED_PROTOCOL && !FHeadEnded)
      return failed(ERROR_HTTP_INVALID_SERVER_RESPONSE, text); // an answer without a status line
    if (code == CURLE_RECV_ERROR && text.contains(u"chunked-encoding"))
      return failed(ERROR_HTTP_INVALID_SERVER_RESPONSE, text); // a damaged chunk: nothing was reset
    if (code == CURLE_BAD_FUNCTION_ARGUMENT && FHeadEnded)
      return failed(ERROR_HTTP_INVALID_SERVER_RESPONSE, text); // a trailer line curl refused (no colon), as it refuses such a head line
    if (code == CURLE_OUT_OF_MEMORY && !FHeadEnded && RequestSent())
      return failed(ERROR_HTTP_INVALID_SERVER_RESPONSE, QStringLiteral("The server sent an invalid response.")); // curl's limit on a head line
    return failed(WinInetCodeOf(code), text);
  }
  if (!FHeadFinal)
    return failed(ERROR_HTTP_INVALID_SERVER_RESPONSE, QStringLiteral("The server sent no response."));
  return {TZvHttpOutcome::Done, 0, {}};
}

void TZvHttpEngine::Finish() {
  if (FEasy && !FEnded) {
    FEnded = true;
    FClean = false;
    curl_multi_remove_handle(FMulti, FEasy);
  }
  FOnHead = nullptr;
  FOnBody = nullptr;
  std::lock_guard lock(FCancelMutex);
  FRunning = false;
  if (!FClean)
    FreePairLocked();
}
