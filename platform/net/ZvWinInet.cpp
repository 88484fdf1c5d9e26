#include "platform/net/ZvWinInet.h"

#include "platform/machine/ZvAnsiCodePage.h"

#include <QList>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <curl/curl.h>
#include <map>
#include <memory>
#include <mutex>

struct TZvInternetHandle {
  enum TKind { Session, Connect, Request };
  explicit TZvInternetHandle(TKind AKind, std::shared_ptr<TZvInternetHandle> AParent)
      : Kind(AKind), Parent(std::move(AParent)) {}
  virtual ~TZvInternetHandle() = default;
  bool IsClosed() const { return Closed || (Parent && Parent->IsClosed()); }

  const TKind Kind;
  const std::shared_ptr<TZvInternetHandle> Parent;
  std::atomic<bool> Closed{false};
  // Session
  QByteArray Agent;
  // Connect
  QString Host;
  quint16 Port = 0;
  QString UserName, Password;
};

namespace {

thread_local quint32 LastError = 0;
std::atomic<quint32> ReceiveTimeoutMs{30000};
std::atomic<quint32> ConnectedState{INTERNET_STATE_CONNECTED};
std::mutex TrustedStoreMutex;
QByteArray TrustedStore; // PEM bundle file; empty: the system's

constexpr int KPollMs = 100;      // how often a waiting call looks at its handle's state
constexpr int KMaxRedirects = 10;

qint64 NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Every open handle by number; numbers are never reused, so a stale or
// closed handle is refused, never mistaken for a newer one.
std::mutex &HandlesMutex() {
  static auto *mutex = new std::mutex; // outlives workers still running at exit
  return *mutex;
}
std::map<quintptr, std::shared_ptr<TZvInternetHandle>> &Handles() {
  static auto *handles = new std::map<quintptr, std::shared_ptr<TZvInternetHandle>>;
  return *handles;
}
quintptr LastHandle = 0; // guarded by HandlesMutex

std::shared_ptr<TZvInternetHandle> Find(HINTERNET AHandle, TZvInternetHandle::TKind AKind) {
  std::lock_guard lock(HandlesMutex());
  const auto it = Handles().find(reinterpret_cast<quintptr>(AHandle));
  if (it == Handles().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return {};
  }
  if (it->second->Kind != AKind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return {};
  }
  return it->second;
}

HINTERNET Register(std::shared_ptr<TZvInternetHandle> AHandle) {
  std::lock_guard lock(HandlesMutex());
  Handles()[++LastHandle] = std::move(AHandle);
  return reinterpret_cast<HINTERNET>(LastHandle);
}

// The process's cookie store, shared by all requests on all threads.
CURLSH *CookieShare() {
  static auto *lockMutex = new std::mutex;
  static CURLSH *share = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLSH *s = curl_share_init();
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(s, CURLSHOPT_LOCKFUNC, +[](CURL *, curl_lock_data, curl_lock_access, void *) {
      lockMutex->lock();
    });
    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, +[](CURL *, curl_lock_data, void *) { lockMutex->unlock(); });
    return s;
  }();
  return share;
}

// One easy and multi handle pair is kept per thread between requests, reset
// before it serves again: a component's worker runs request after request on
// one thread, and a handle pair costs more to make than to reset.
struct TSpareCurlPair {
  CURL *Easy = nullptr;
  CURLM *Multi = nullptr;
  ~TSpareCurlPair() {
    if (Easy)
      curl_easy_cleanup(Easy);
    if (Multi)
      curl_multi_cleanup(Multi);
  }
};
thread_local TSpareCurlPair SpareCurlPair;

// A pair from this thread's spare, else a new one; false when memory runs out.
bool TakeCurlPair(CURL *&AEasy, CURLM *&AMulti) {
  AEasy = std::exchange(SpareCurlPair.Easy, nullptr);
  AMulti = std::exchange(SpareCurlPair.Multi, nullptr);
  if (!AEasy)
    AEasy = curl_easy_init();
  else
    curl_easy_reset(AEasy);
  if (!AMulti)
    AMulti = curl_multi_init();
  return AEasy && AMulti;
}

// Keeps the pair as this thread's spare when it has none, else frees it.
void PutCurlPair(CURL *AEasy, CURLM *AMulti) {
  if (AEasy && AMulti && !SpareCurlPair.Easy && !SpareCurlPair.Multi) {
    SpareCurlPair.Easy = AEasy;
    SpareCurlPair.Multi = AMulti;
    return;
  }
  if (AEasy)
    curl_easy_cleanup(AEasy);
  if (AMulti)
    curl_multi_cleanup(AMulti);
}

struct THttpRequest : TZvInternetHandle {
  THttpRequest(std::shared_ptr<TZvInternetHandle> AParent) : TZvInternetHandle(Request, std::move(AParent)) {}
  ~THttpRequest() override {
    if (Easy)
      curl_multi_remove_handle(Multi, Easy);
    PutCurlPair(Easy, Multi);
    curl_slist_free_all(HeaderList);
  }

  QByteArray Verb, Url, Version;
  bool Secure = false;
  CURL *Easy = nullptr;
  CURLM *Multi = nullptr;
  curl_slist *HeaderList = nullptr;
  QList<QByteArray> CallerHeaders; // as curl takes them; dropped on a host change
  bool HasCredentials = false;
  char ErrorBuffer[CURL_ERROR_SIZE] = {};
  bool Sent = false;

  // Redirects are followed here, not by curl, so that each hop can be
  // checked: never back from TLS to plain HTTP, no caller headers or
  // credentials for another host.
  QByteArray CurrentUrl; // of the request being answered
  bool ReachedTls = false;
  bool IsGet = true;
  int Redirects = 0;
  QByteArray NextUrl;    // set when the current answer is a redirect to follow
  bool RedirectRefused = false;
  bool AuthRetried = false; // curl answers one 401 challenge with the credentials

  // The response as it arrives.
  QList<QByteArray> HeadLines; // of the latest response, status line first
  int Status = 0;
  bool HeadComplete = false;
  // Body bytes that came with the head, before any read; a read has curl
  // write into the caller's body instead.
  QByteArray Pending;
  QByteArray *Sink = nullptr;
  qsizetype Announced = 0; // Content-Length of the final head; 0 when none
  bool Done = false;
  CURLcode Result = CURLE_OK;
  qint64 LastActivityMs = 0;

  QByteArray HeaderValue(const QByteArray &AName, quint32 AIndex, bool &AFound) const {
    quint32 seen = 0;
    for (qsizetype i = 1; i < HeadLines.size(); ++i) {
      const QByteArray &line = HeadLines[i];
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0 || line.left(colon).trimmed().compare(AName, Qt::CaseInsensitive) != 0)
        continue;
      if (seen++ == AIndex) {
        AFound = true;
        return line.mid(colon + 1).trimmed();
      }
    }
    AFound = false;
    return {};
  }
};

// True when curl will answer this 401 itself, with the credentials, on a
// new request: the first challenge of a scheme it speaks.
bool CurlRetriesAuth(THttpRequest &ARequest) {
  if (ARequest.Status != 401 || !ARequest.HasCredentials || ARequest.AuthRetried)
    return false;
  for (quint32 i = 0;; ++i) {
    bool found = false;
    const QByteArray scheme = ARequest.HeaderValue("WWW-Authenticate", i, found).toLower();
    if (!found)
      return false;
    if (scheme.startsWith("basic") || scheme.startsWith("digest"))
      return true;
  }
}

size_t OnHeader(char *AData, size_t ASize, size_t ACount, void *AThis) {
  auto *request = static_cast<THttpRequest *>(AThis);
  const size_t size = ASize * ACount;
  QByteArray line(AData, qsizetype(size));
  while (line.endsWith('\n') || line.endsWith('\r'))
    line.chop(1);
  request->LastActivityMs = NowMs();
  if (request->HeadComplete)
    return size; // trailers
  if (line.startsWith("HTTP/")) {
    request->HeadLines = {line};
    const QList<QByteArray> parts = line.split(' ');
    request->Status = parts.size() > 1 ? parts[1].toInt() : 0;
  } else if (line.isEmpty()) {
    bool hasLocation = false;
    const QByteArray location = request->HeaderValue("Location", 0, hasLocation);
    if (request->Status >= 300 && request->Status < 400 && request->Status != 304 && hasLocation)
      request->NextUrl = location; // followed once this answer is over
    else if (CurlRetriesAuth(*request))
      request->AuthRetried = true;
    else if (request->Status >= 200)
      request->HeadComplete = true;
  } else if (!request->HeadLines.isEmpty()) {
    request->HeadLines.append(line);
  }
  return size;
}

constexpr qsizetype KMinGrowth = 1 << 20, KMaxGrowth = 64 << 20;
constexpr quintptr KHugePage = 2 << 20;

// Room for AIncoming more bytes in ABody and a modest step ahead of what
// came (as much again, 1 to 64 MiB), never the whole announced size up
// front: a server may announce far more than it sends. The block grows by
// reserve, which reallocates in place where it can (append would copy it),
// and large blocks ask for huge pages, sparing most page faults of filling.
void MakeRoom(QByteArray &ABody, qsizetype AIncoming, qsizetype AAnnounced) {
  if (ABody.capacity() - ABody.size() >= AIncoming)
    return;
  // Blocks from the growth step up get pages of their own, so that growing
  // one moves its pages (mremap) instead of copying its bytes.
  static std::once_flag tuned;
  std::call_once(tuned, [] { mallopt(M_MMAP_THRESHOLD, int(KMinGrowth)); });
  qsizetype room = ABody.size() + qMax(AIncoming, qBound<qsizetype>(KMinGrowth, ABody.size(), KMaxGrowth));
  if (AAnnounced >= ABody.size() + AIncoming)
    room = qMin(room, AAnnounced);
  ABody.reserve(room);
  if (ABody.capacity() < qsizetype(KHugePage))
    return;
  // The whole block's pages, not just the huge-page-aligned middle: the
  // advice must not split the mapping, or mremap refuses to grow it.
  const quintptr page = quintptr(sysconf(_SC_PAGESIZE));
  const quintptr begin = quintptr(ABody.constData()) & ~(page - 1);
  const quintptr end = (quintptr(ABody.constData()) + quintptr(ABody.capacity()) + page - 1) & ~(page - 1);
  madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE); // a hint: refused is fine
}

size_t OnWrite(char *AData, size_t ASize, size_t ACount, void *AThis) {
  auto *request = static_cast<THttpRequest *>(AThis);
  const size_t size = ASize * ACount;
  request->LastActivityMs = NowMs();
  if (!request->NextUrl.isEmpty())
    return size; // the body of a redirect is nobody's
  request->HeadComplete = true; // a body means the head before it was the last
  if (request->Sink) {
    MakeRoom(*request->Sink, qsizetype(size), request->Announced);
    request->Sink->append(AData, qsizetype(size));
    return size;
  }
  request->Pending.append(AData, qsizetype(size));
  return size;
}

quint32 TlsError(THttpRequest &ARequest) {
  long verify = 0;
  curl_easy_getinfo(ARequest.Easy, CURLINFO_SSL_VERIFYRESULT, &verify);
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

quint32 ErrorOf(THttpRequest &ARequest) {
  if (ARequest.RedirectRefused)
    return ERROR_HTTP_REDIRECT_FAILED;
  switch (ARequest.Result) {
  case CURLE_URL_MALFORMAT:
    return ERROR_INTERNET_INVALID_URL;
  case CURLE_COULDNT_RESOLVE_HOST:
    return ERROR_INTERNET_NAME_NOT_RESOLVED;
  case CURLE_COULDNT_CONNECT:
    return ERROR_INTERNET_CANNOT_CONNECT;
  case CURLE_OPERATION_TIMEDOUT:
    return ERROR_INTERNET_TIMEOUT;
  case CURLE_TOO_MANY_REDIRECTS:
    return ERROR_HTTP_REDIRECT_FAILED;
  case CURLE_UNSUPPORTED_PROTOCOL: // a refused redirect, or an answer without a status line
    return ARequest.Redirects > 0 ? ERROR_HTTP_REDIRECT_FAILED : ERROR_HTTP_INVALID_SERVER_RESPONSE;
  case CURLE_PEER_FAILED_VERIFICATION:
    return TlsError(ARequest);
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_SSL_CACERT_BADFILE:
    return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
  case CURLE_WEIRD_SERVER_REPLY:
  case CURLE_GOT_NOTHING:
  case CURLE_HTTP_RETURNED_ERROR:
    return ERROR_HTTP_INVALID_SERVER_RESPONSE;
  case CURLE_SEND_ERROR:
  case CURLE_PARTIAL_FILE:
    return ERROR_INTERNET_CONNECTION_ABORTED;
  case CURLE_RECV_ERROR:
    return ERROR_INTERNET_CONNECTION_RESET;
  case CURLE_OUT_OF_MEMORY:
    return ERROR_NOT_ENOUGH_MEMORY;
  default:
    return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

// The headers curl sends: the caller's (unless dropped) and empty ones that
// keep curl's own Accept, Expect and default Content-Type out unless the
// caller names them. False when memory runs out.
bool SetHeaderList(THttpRequest &ARequest, bool AWithCaller) {
  QList<QByteArray> lines = AWithCaller ? ARequest.CallerHeaders : QList<QByteArray>();
  for (const QByteArray &empty : {QByteArray("Accept:"), QByteArray("Expect:"), QByteArray("Content-Type:")})
    if (std::none_of(lines.begin(), lines.end(),
                     [&](const QByteArray &ALine) { return ALine.toLower().startsWith(empty.toLower()); }))
      lines.append(empty);
  curl_slist *list = nullptr;
  for (const QByteArray &line : lines) {
    curl_slist *grown = curl_slist_append(list, line.constData());
    if (!grown) {
      curl_slist_free_all(list);
      return false;
    }
    list = grown;
  }
  curl_easy_setopt(ARequest.Easy, CURLOPT_HTTPHEADER, list);
  curl_slist_free_all(ARequest.HeaderList);
  ARequest.HeaderList = list;
  return true;
}

int DefaultPort(const QUrl &AUrl) { return AUrl.port(AUrl.scheme() == u"https" ? 443 : 80); }

// Starts the request of the redirect the last answer named; false (with
// the transfer's result set) when it may not be followed.
bool FollowRedirect(THttpRequest &ARequest) {
  const QUrl current = QUrl::fromEncoded(ARequest.CurrentUrl);
  const QUrl next = current.resolved(QUrl(QString::fromLatin1(ARequest.NextUrl)));
  const QString scheme = next.scheme().toLower();
  if (ARequest.Redirects >= KMaxRedirects) {
    ARequest.Result = CURLE_TOO_MANY_REDIRECTS;
    return false;
  }
  if ((scheme != u"http" && scheme != u"https") || (ARequest.ReachedTls && scheme != u"https") ||
      next.host().isEmpty()) {
    ARequest.RedirectRefused = true;
    ARequest.Result = CURLE_UNSUPPORTED_PROTOCOL;
    return false;
  }
  ++ARequest.Redirects;
  CURL *easy = ARequest.Easy;
  curl_multi_remove_handle(ARequest.Multi, easy);
  if (next.host().compare(current.host(), Qt::CaseInsensitive) != 0 || DefaultPort(next) != DefaultPort(current)) {
    // Another host gets neither the caller's headers nor the credentials.
    if (!SetHeaderList(ARequest, false)) {
      ARequest.Result = CURLE_OUT_OF_MEMORY;
      return false;
    }
    ARequest.HasCredentials = false;
    curl_easy_setopt(easy, CURLOPT_USERNAME, nullptr);
    curl_easy_setopt(easy, CURLOPT_PASSWORD, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, long(CURLAUTH_NONE));
  }
  if (!ARequest.IsGet && ARequest.Status >= 301 && ARequest.Status <= 303) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L); // as browsers do; 307 and 308 keep the POST
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    ARequest.IsGet = true;
  }
  ARequest.CurrentUrl = next.toEncoded();
  ARequest.ReachedTls = ARequest.ReachedTls || scheme == u"https";
  curl_easy_setopt(easy, CURLOPT_URL, ARequest.CurrentUrl.constData());
  ARequest.NextUrl.clear();
  ARequest.AuthRetried = false;
  ARequest.HeadLines.clear();
  ARequest.Status = 0;
  curl_multi_add_handle(ARequest.Multi, easy);
  return true;
}

// Drives the transfer until AReady() holds or the transfer ends; false with
// the last error set when the handle was closed or the peer stayed silent
// past the receive time-out (counted from the last activity, or from the
// call when that came earlier).
template <typename TReady> bool Pump(THttpRequest &ARequest, TReady AReady) {
  const qint64 calledMs = NowMs();
  for (;;) {
    if (ARequest.IsClosed()) {
      SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
      return false;
    }
    if (AReady() || ARequest.Done)
      return true;
    int running = 0;
    if (curl_multi_perform(ARequest.Multi, &running) != CURLM_OK) {
      SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
      return false;
    }
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(ARequest.Multi, &queued))
      if (message->msg == CURLMSG_DONE) {
        ARequest.Result = message->data.result;
        if (ARequest.NextUrl.isEmpty() || !FollowRedirect(ARequest))
          ARequest.Done = true;
        break; // the handle may have been re-added: its message is stale
      }
    if (AReady() || ARequest.Done)
      continue;
    const quint32 limit = ReceiveTimeoutMs;
    if (limit > 0 && NowMs() - std::max(ARequest.LastActivityMs, calledMs) > qint64(limit)) {
      SetLastError(ERROR_INTERNET_TIMEOUT);
      return false;
    }
    curl_multi_poll(ARequest.Multi, nullptr, 0, KPollMs, nullptr);
  }
}

// A request target carries no space, control or non-ASCII byte.
QByteArray EscapeObjectName(const QString &AObjectName) {
  QByteArray out;
  for (const char c : AObjectName.toUtf8()) {
    const uchar b = uchar(c);
    if (b <= 0x20 || b >= 0x7F || std::strchr("\"<>\\^`{|}#", c))
      out += '%' + QByteArray::number(b, 16).toUpper().rightJustified(2, '0');
    else
      out += c;
  }
  return out.startsWith('/') ? out : '/' + out;
}

void Setup(THttpRequest &ARequest, const TZvInternetHandle &AConnect, const TZvInternetHandle &ASession,
           const QByteArray &ABody) {
  CURL *easy = ARequest.Easy;
  ARequest.CurrentUrl = ARequest.Url;
  ARequest.ReachedTls = ARequest.Secure;
  ARequest.IsGet = ARequest.Verb == "GET";
  curl_easy_setopt(easy, CURLOPT_URL, ARequest.Url.constData());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L); // FollowRedirect
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                   ARequest.Version == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  {
    std::lock_guard lock(TrustedStoreMutex);
    if (!TrustedStore.isEmpty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, TrustedStore.constData());
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
  }
  curl_easy_setopt(easy, CURLOPT_SHARE, CookieShare());
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, ""); // cookie engine, memory only
  curl_easy_setopt(easy, CURLOPT_USERAGENT, ASession.Agent.isEmpty() ? nullptr : ASession.Agent.constData());
  ARequest.HasCredentials = !AConnect.UserName.isEmpty();
  if (ARequest.HasCredentials) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, AConnect.UserName.toUtf8().constData());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, AConnect.Password.toUtf8().constData());
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC | CURLAUTH_DIGEST)); // after a challenge only
  }
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, ARequest.ErrorBuffer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ARequest);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ARequest);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
  if (ARequest.Verb == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(ABody.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, ABody.constData());
    if (ARequest.Verb != "POST")
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, ARequest.Verb.constData());
  }
}

// Writes AText as UTF-16 with a terminating NUL.
bool ReturnText(const QString &AText, void *ABuffer, quint32 &ABufferLength) {
  const quint32 needed = quint32((AText.size() + 1) * 2);
  if (!ABuffer || ABufferLength < needed) {
    ABufferLength = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(ABuffer, AText.utf16(), needed);
  ABufferLength = needed - 2;
  return true;
}

int HexValue(QChar AChar) {
  const char16_t c = AChar.unicode();
  return c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
}

// Each run of escapes is decoded on its own: UTF-8 when its bytes are
// UTF-8, else the ANSI code page; a stray byte elsewhere spoils nothing.
QString Decode(const QString &APart) {
  QString out;
  out.reserve(APart.size());
  for (qsizetype i = 0; i < APart.size();) {
    QByteArray run;
    while (i + 2 < APart.size() && APart[i] == u'%' && HexValue(APart[i + 1]) >= 0 && HexValue(APart[i + 2]) >= 0) {
      run += char(HexValue(APart[i + 1]) * 16 + HexValue(APart[i + 2]));
      i += 3;
    }
    if (run.isEmpty()) {
      out += APart[i++];
      continue;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(run);
    out += utf8.hasError() ? AnsiToUnicode(run) : text;
  }
  return out;
}

} // namespace

quint32 GetLastError() { return LastError; }
void SetLastError(quint32 ACode) { LastError = ACode; }

QString SysErrorMessage(quint32 ACode) {
  switch (ACode) {
  case 0: return QStringLiteral("The operation completed successfully.");
  case ERROR_INVALID_HANDLE: return QStringLiteral("The handle is invalid.");
  case ERROR_INSUFFICIENT_BUFFER: return QStringLiteral("The data area passed to a system call is too small.");
  case ERROR_INTERNET_INVALID_URL: return QStringLiteral("The URL is invalid.");
  case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
    return QStringLiteral("The URL does not use a recognized protocol.");
  default: return QStringLiteral("Error %1.").arg(ACode);
  }
}

bool InternetCrackUrlW(const QString &AUrl, quint32 AFlags, URL_COMPONENTS &AComponents) {
  AComponents = {};
  const qsizetype schemeEnd = AUrl.indexOf(QStringLiteral("://"));
  if (schemeEnd <= 0) {
    SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return false;
  }
  const QString scheme = AUrl.left(schemeEnd).toLower();
  if (scheme == u"http")
    AComponents.nScheme = INTERNET_SCHEME_HTTP;
  else if (scheme == u"https")
    AComponents.nScheme = INTERNET_SCHEME_HTTPS;
  else {
    SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return false;
  }
  const qsizetype authorityStart = schemeEnd + 3;
  qsizetype authorityEnd = authorityStart;
  while (authorityEnd < AUrl.size() && !QStringLiteral("/?#").contains(AUrl[authorityEnd]))
    ++authorityEnd;
  QString authority = AUrl.mid(authorityStart, authorityEnd - authorityStart);
  if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
    const QString userInfo = authority.left(at);
    const qsizetype colon = userInfo.indexOf(u':');
    AComponents.lpszUserName = colon < 0 ? userInfo : userInfo.left(colon);
    AComponents.lpszPassword = colon < 0 ? QString() : userInfo.mid(colon + 1);
    authority = authority.mid(at + 1);
  }
  QString host = authority;
  QString port;
  const qsizetype bracket = authority.lastIndexOf(u']');
  const qsizetype colon = authority.lastIndexOf(u':');
  if (colon > bracket) {
    host = authority.left(colon);
    port = authority.mid(colon + 1);
  }
  if (host.startsWith(u'[') && host.endsWith(u']'))
    host = host.mid(1, host.size() - 2);
  bool portOk = true;
  const uint portNumber = port.isEmpty() ? 0 : port.toUInt(&portOk);
  if (host.isEmpty() || !portOk || portNumber > 65535 || (!port.isEmpty() && portNumber == 0) ||
      std::any_of(host.begin(), host.end(), [](QChar c) { return c.isSpace() || c.unicode() < 0x20; })) {
    AComponents = {};
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return false;
  }
  AComponents.lpszHostName = host;
  AComponents.nPort = portNumber ? quint16(portNumber) : AComponents.nScheme == INTERNET_SCHEME_HTTPS ? 443 : 80;
  qsizetype extraStart = authorityEnd;
  while (extraStart < AUrl.size() && AUrl[extraStart] != u'?' && AUrl[extraStart] != u'#')
    ++extraStart;
  AComponents.lpszUrlPath = AUrl.mid(authorityEnd, extraStart - authorityEnd);
  AComponents.lpszExtraInfo = AUrl.mid(extraStart);
  if (AFlags & ICU_DECODE) {
    AComponents.lpszUserName = Decode(AComponents.lpszUserName);
    AComponents.lpszPassword = Decode(AComponents.lpszPassword);
    AComponents.lpszUrlPath = Decode(AComponents.lpszUrlPath);
    AComponents.lpszExtraInfo = Decode(AComponents.lpszExtraInfo);
  }
  return true;
}

HINTERNET InternetOpenW(const QString &AAgent, quint32, const QString &, const QString &, quint32) {
  CookieShare();
  auto session = std::make_shared<TZvInternetHandle>(TZvInternetHandle::Session, nullptr);
  session->Agent = AAgent.toUtf8();
  return Register(std::move(session));
}

HINTERNET InternetConnectW(HINTERNET ASession, const QString &AServerName, quint16 APort, const QString &AUserName,
                           const QString &APassword, quint32 AService, quint32, quintptr) {
  auto session = Find(ASession, TZvInternetHandle::Session);
  if (!session)
    return nullptr;
  if (AService != INTERNET_SERVICE_HTTP || AServerName.isEmpty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto connect = std::make_shared<TZvInternetHandle>(TZvInternetHandle::Connect, session);
  connect->Host = AServerName;
  connect->Port = APort;
  connect->UserName = AUserName;
  connect->Password = APassword;
  return Register(std::move(connect));
}

HINTERNET HttpOpenRequestW(HINTERNET AConnect, const QString &AVerb, const QString &AObjectName,
                           const QString &AVersion, const QString &, quint32 AFlags, quintptr) {
  auto connect = Find(AConnect, TZvInternetHandle::Connect);
  if (!connect)
    return nullptr;
  auto request = std::make_shared<THttpRequest>(connect);
  request->Verb = AVerb.isEmpty() ? QByteArray("GET") : AVerb.toLatin1();
  request->Version = AVersion.isEmpty() ? QByteArray("HTTP/1.1") : AVersion.toLatin1();
  request->Secure = AFlags & INTERNET_FLAG_SECURE;
  // An IPv6 literal goes in brackets as it is; a name in its IDN form.
  const QString &host = connect->Host;
  const QByteArray authority = host.contains(u':') ? '[' + host.toLatin1() + ']' : QUrl::toAce(host);
  request->Url = (request->Secure ? "https://" : "http://") + authority + ':' +
                 QByteArray::number(connect->Port) + EscapeObjectName(AObjectName);
  return Register(std::move(request));
}

bool HttpSendRequestW(HINTERNET ARequest, const QString &AHeaders, const QByteArray &AOptional) {
  auto handle = Find(ARequest, TZvInternetHandle::Request);
  if (!handle)
    return false;
  auto &request = static_cast<THttpRequest &>(*handle);
  if (request.Sent || request.IsClosed()) {
    SetLastError(request.Sent ? ERROR_INTERNET_INTERNAL_ERROR : ERROR_INTERNET_OPERATION_CANCELLED);
    return false;
  }
  request.Sent = true;
  QString block = AHeaders;
  block.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
  for (const QString &line : block.split(u'\n', Qt::SkipEmptyParts)) {
    const qsizetype colon = line.indexOf(u':');
    // curl reads "Name:" as "remove this header"; "Name;" sends it empty.
    if (colon > 0 && line.mid(colon + 1).trimmed().isEmpty())
      request.CallerHeaders.append(line.left(colon).toUtf8() + ';');
    else
      request.CallerHeaders.append(line.toUtf8());
  }
  const auto &connect = *request.Parent;
  if (!TakeCurlPair(request.Easy, request.Multi) || !SetHeaderList(request, true)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  Setup(request, connect, *connect.Parent, AOptional);
  curl_multi_add_handle(request.Multi, request.Easy);
  request.LastActivityMs = NowMs();
  if (!Pump(request, [&] { return request.HeadComplete; }))
    return false;
  if (!request.HeadComplete) {
    SetLastError(request.Result != CURLE_OK ? ErrorOf(request) : ERROR_HTTP_INVALID_SERVER_RESPONSE);
    return false;
  }
  return true;
}

bool HttpQueryInfoW(HINTERNET ARequest, quint32 AInfoLevel, void *ABuffer, quint32 &ABufferLength,
                    quint32 &AIndex) {
  auto handle = Find(ARequest, TZvInternetHandle::Request);
  if (!handle)
    return false;
  auto &request = static_cast<THttpRequest &>(*handle);
  if (!request.HeadComplete) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return false;
  }
  const quint32 level = AInfoLevel & 0xFFFF;
  if (level == HTTP_QUERY_RAW_HEADERS_CRLF) {
    QByteArray raw;
    for (const QByteArray &line : request.HeadLines)
      raw += line + "\r\n";
    return ReturnText(QString::fromLatin1(raw + "\r\n"), ABuffer, ABufferLength);
  }
  const QByteArray name = level == HTTP_QUERY_CONTENT_LENGTH ? QByteArray("Content-Length")
                          : level == HTTP_QUERY_SET_COOKIE   ? QByteArray("Set-Cookie")
                                                             : QByteArray();
  bool found = false;
  const QByteArray value = name.isEmpty() ? QByteArray() : request.HeaderValue(name, AIndex, found);
  if (!found) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return false;
  }
  if (AInfoLevel & HTTP_QUERY_FLAG_NUMBER) {
    bool ok = false;
    const quint32 number = value.toUInt(&ok);
    if (!ok) {
      SetLastError(ERROR_HTTP_INVALID_SERVER_RESPONSE);
      return false;
    }
    if (!ABuffer || ABufferLength < 4) {
      ABufferLength = 4;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    std::memcpy(ABuffer, &number, 4);
    ABufferLength = 4;
  } else if (!ReturnText(QString::fromLatin1(value), ABuffer, ABufferLength)) {
    return false;
  }
  ++AIndex;
  return true;
}

namespace {
// The request handle AHandle names, once it was sent; null with the last error set.
std::shared_ptr<TZvInternetHandle> SentRequest(HINTERNET AHandle) {
  auto handle = Find(AHandle, TZvInternetHandle::Request);
  if (handle && !static_cast<THttpRequest &>(*handle).Sent) {
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return {};
  }
  return handle;
}
} // namespace

bool ZvInternetReadFileAppend(HINTERNET ARequest, QByteArray &ABody, quint32 &ARead) {
  ARead = 0;
  const auto handle = SentRequest(ARequest);
  if (!handle)
    return false;
  auto &request = static_cast<THttpRequest &>(*handle);
  const qsizetype before = ABody.size();
  if (request.Announced == 0) {
    bool found = false;
    request.Announced = request.HeaderValue("Content-Length", 0, found).toLongLong();
  }
  if (!request.Pending.isEmpty()) {
    MakeRoom(ABody, request.Pending.size(), request.Announced);
    ABody.append(request.Pending);
    request.Pending.clear();
  }
  request.Sink = &ABody;
  const bool pumped = Pump(request, [&] { return ABody.size() > before; });
  request.Sink = nullptr;
  ARead = quint32(ABody.size() - before);
  if (!pumped)
    return false;
  if (ARead == 0 && request.Result != CURLE_OK) {
    SetLastError(ErrorOf(request));
    return false;
  }
  return true;
}

bool InternetCloseHandle(HINTERNET AHandle) {
  std::shared_ptr<TZvInternetHandle> handle;
  {
    std::lock_guard lock(HandlesMutex());
    const auto it = Handles().find(reinterpret_cast<quintptr>(AHandle));
    if (it == Handles().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    handle = std::move(it->second);
    Handles().erase(it);
  }
  handle->Closed = true; // a call waiting on it or a child sees this within a poll
  return true;
}

bool InternetQueryOptionW(HINTERNET AHandle, quint32 AOption, void *ABuffer, quint32 &ABufferLength) {
  if (AHandle || (AOption != INTERNET_OPTION_RECEIVE_TIMEOUT && AOption != INTERNET_OPTION_CONNECTED_STATE)) {
    SetLastError(ERROR_INTERNET_INVALID_OPTION);
    return false;
  }
  if (!ABuffer || ABufferLength < 4) {
    ABufferLength = 4;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  const quint32 value = AOption == INTERNET_OPTION_RECEIVE_TIMEOUT ? ReceiveTimeoutMs.load() : ConnectedState.load();
  std::memcpy(ABuffer, &value, 4);
  ABufferLength = 4;
  return true;
}

bool InternetSetOptionW(HINTERNET AHandle, quint32 AOption, const void *ABuffer, quint32 ABufferLength) {
  if (AHandle || (AOption != INTERNET_OPTION_RECEIVE_TIMEOUT && AOption != INTERNET_OPTION_CONNECTED_STATE)) {
    SetLastError(ERROR_INTERNET_INVALID_OPTION);
    return false;
  }
  if (!ABuffer || ABufferLength < 4) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  quint32 value = 0;
  std::memcpy(&value, ABuffer, 4);
  (AOption == INTERNET_OPTION_RECEIVE_TIMEOUT ? ReceiveTimeoutMs : ConnectedState) = value;
  return true;
}

void SetTrustedCertificateStore(const QString &APemFile) {
  std::lock_guard lock(TrustedStoreMutex);
  TrustedStore = APemFile.toLocal8Bit();
}
