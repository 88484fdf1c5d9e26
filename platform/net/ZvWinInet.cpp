/*
 * Implements a subset of the WinInet API over TZvHttpEngine. Sessions, connections and requests
 * are shared-pointer handles in a process-wide numbered table, and each request's parent chain
 * carries the agent, host, port and credentials. HttpSendRequestW builds an engine request, takes
 * a per-thread engine and pumps it until the final head arrives; HttpQueryInfoW reads that head,
 * and ZvInternetReadFileAppend pumps again, appending body pieces to the caller's array. Closing a
 * handle marks it, and through IsClosed its children, as closed, which a pumping call notices and
 * stops on. Errors go to a thread-local last-error code.
 */
#include "platform/net/ZvWinInet.h"

#include "platform/machine/ZvAnsiCodePage.h"
#include "platform/net/ZvCurlLibrary.h"
#include "platform/net/ZvHttpEngine.h"

#include <QList>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <map>
#include <memory>
#include <mutex>

// One node of the handle tree, with only the fields of its Kind filled in; IsClosed walks up the
// parents, so closing a session closes every connection and request under it.
struct TZvInternetHandle {
  enum TKind { Session, Connect, Request };
  explicit TZvInternetHandle(TKind AKind, std::shared_ptr<TZvInternetHandle> AParent)
      : Kind(AKind), Parent(std::move(AParent)) {}
  virtual ~TZvInternetHandle() = default;
  bool IsClosed() const { return Closed || (Parent && Parent->IsClosed()); }

  const TKind Kind;
  // Held by shared pointer, so a request keeps its connection and session alive after their
  // numbers have been closed.
  const std::shared_ptr<TZvInternetHandle> Parent;
  // Atomic because InternetCloseHandle may set it from another thread while Wait pumps.
  std::atomic<bool> Closed{false};
  // Session
  QByteArray Agent;
  // Connect
  QString Host;
  quint16 Port = 0;
  QString UserName, Password;
};

namespace {

// Per thread, so a failure on one worker never changes another worker's code.
thread_local quint32 LastError = 0;
// Process-wide values read and written through the option functions with a null handle; the
// receive time-out starts at 30 s.
std::atomic<quint32> ReceiveTimeoutMs{30000};
std::atomic<quint32> ConnectedState{INTERNET_STATE_CONNECTED};

constexpr int MaxRedirects = 10;

// Every open handle by number; numbers are never reused, so a stale or
// closed handle is refused, never mistaken for a newer one.
std::mutex &HandlesMutex() {
  static auto *mutex = new std::mutex; // outlives workers still running at exit
  return *mutex;
}
// Heap-allocated and never destroyed, for the same reason as the mutex.
std::map<quintptr, std::shared_ptr<TZvInternetHandle>> &Handles() {
  static auto *handles = new std::map<quintptr, std::shared_ptr<TZvInternetHandle>>;
  return *handles;
}
quintptr LastHandle = 0; // guarded by HandlesMutex

// Checks both presence and kind, so a connection handle passed where a request is wanted fails
// with ERROR_INTERNET_INCORRECT_HANDLE_TYPE. The returned pointer keeps the node alive even if
// another thread closes it during the call.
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

// Numbers start at 1, so a registered handle is never null, which callers treat as failure.
HINTERNET Register(std::shared_ptr<TZvInternetHandle> AHandle) {
  std::lock_guard lock(HandlesMutex());
  Handles()[++LastHandle] = std::move(AHandle);
  return reinterpret_cast<HINTERNET>(LastHandle);
}

// One engine is kept per thread between requests: a component's worker runs
// request after request on one thread, and a handle pair costs more to make
// than to use again. The engine itself drops a pair that did not end cleanly.
thread_local std::unique_ptr<TZvHttpEngine> SpareEngine;

// Reuses the thread's spare engine when there is one, else builds a new one with ProcessCookies.
std::unique_ptr<TZvHttpEngine> TakeEngine() {
  if (SpareEngine)
    return std::move(SpareEngine);
  return std::make_unique<TZvHttpEngine>(TZvHttpEngine::ProcessCookies);
}

// Finish runs on every engine handed back, but only one is kept per thread, so an engine returned
// while a spare exists is destroyed. The spare goes to whichever thread drops the request's last
// reference.
void PutEngine(std::unique_ptr<TZvHttpEngine> AEngine) {
  AEngine->Finish();
  if (!SpareEngine)
    SpareEngine = std::move(AEngine);
}

// Thrown by the body handler when a piece would take the body past what the
// reader allows; nothing of that piece is kept.
struct TBodyTooLarge {};

// Request state; HttpSendRequestW sets Engine, and the destructor hands it back as a spare.
struct THttpRequest : TZvInternetHandle {
  THttpRequest(std::shared_ptr<TZvInternetHandle> AParent) : TZvInternetHandle(Request, std::move(AParent)) {}
  ~THttpRequest() override {
    if (Engine)
      PutEngine(std::move(Engine));
  }

  QByteArray Verb, Url, Version;
  bool Secure = false;
  std::unique_ptr<TZvHttpEngine> Engine;
  // Set before the engine starts, so a second send is refused even after a first one failed.
  bool Sent = false;
  // Body bytes that came with the head, before any read; a read has them
  // appended to the caller's body instead.
  QByteArray Pending;
  // Points at the caller's body only while ZvInternetReadFileAppend runs; while it is null, pieces
  // go to Pending.
  QByteArray *Sink = nullptr;
  qsizetype SinkLimit = 0;
  qsizetype Announced = 0; // Content-Length of the final head; 0 when none
};

// Bounds of the growth step, which is the current size clamped to 1 MiB through 64 MiB.
constexpr qsizetype MinGrowth = 1 << 20, MaxGrowth = 64 << 20;
// 2 MiB; below this capacity no huge-page advice is given.
constexpr quintptr HugePage = 2 << 20;

// Room for AIncoming more bytes: the announced size at once, else growth in
// steps that keep the number of moves small.
void MakeRoom(QByteArray &ABody, qsizetype AIncoming, qsizetype AAnnounced) {
  if (ABody.capacity() - ABody.size() >= AIncoming)
    return;
  // With 3 MiB held, 10 KiB incoming and no announced size, the step is max(10 KiB, 3 MiB), so
  // room becomes 6 MiB; at 100 MiB held, the step is capped at 64 MiB.
  qsizetype room = ABody.size() + qMax(AIncoming, qBound<qsizetype>(MinGrowth, ABody.size(), MaxGrowth));
  // An announced length caps the reservation when it still covers this piece: 3 MiB held, 10 KiB
  // incoming and 3.5 MiB announced give 3.5 MiB instead of 6 MiB; an announced size already passed
  // is ignored.
  if (AAnnounced >= ABody.size() + AIncoming)
    room = qMin(room, AAnnounced);
  ABody.reserve(room);
  if (ABody.capacity() < qsizetype(HugePage))
    return;
  // The whole block's pages, not just the huge-page-aligned middle: the
  // advice must not split the mapping, or mremap refuses to grow it.
  const quintptr page = quintptr(sysconf(_SC_PAGESIZE));
  // begin rounds the data start down to a page boundary and end rounds the block's end up, so the
  // advised range covers every page of the block.
  const quintptr begin = quintptr(ABody.constData()) & ~(page - 1);
  const quintptr end = (quintptr(ABody.constData()) + quintptr(ABody.capacity()) + page - 1) & ~(page - 1);
  madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE); // a hint: refused is fine
}

void StoreBody(THttpRequest &ARequest, const char *AData, qsizetype ASize) {
  // Without a reader the piece is kept in Pending, with no limit, until the next read takes it.
  if (!ARequest.Sink) {
    ARequest.Pending.append(AData, ASize);
    return;
  }
  QByteArray &body = *ARequest.Sink;
  // Checked before any append, so a piece that would go past the limit leaves the body as it was:
  // 900 bytes held, a limit of 1000 and a 200-byte piece throw.
  if (body.size() + ASize > ARequest.SinkLimit)
    throw TBodyTooLarge();
  MakeRoom(body, ASize, ARequest.Announced);
  body.append(AData, ASize);
}

// Drives the request until AReady() holds or its transfer ends; false with
// the last error set when the handle was closed, the body grew past the
// reader's limit or the peer stayed silent past the receive time-out
// (counted from the last activity, or from the call when that came later).
template <typename TReady> bool Wait(THttpRequest &ARequest, TReady AReady) {
  TZvHttpEngine &engine = *ARequest.Engine;
  // The call time and the limit are fixed on entry, so a limit changed by another thread applies
  // from the next call.
  const qint64 calledMs = ZvNetNowMs();
  const quint32 limit = ReceiveTimeoutMs;
  const auto silent = [&] {
    // Silence counts from the later of the last engine activity and this call, so a reader that
    // comes back late is not timed out at once: with a 30000 limit, activity at 1000 and a call at
    // 50000, it is silent only after 80000.
    return limit > 0 && ZvNetNowMs() - std::max(engine.LastActivityMs(), calledMs) > qint64(limit);
  };
  try {
    engine.Pump([&] { return AReady() || ARequest.IsClosed() || silent(); });
  } catch (const TBodyTooLarge &) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  // Closing is checked before readiness, so a closed handle fails even when data arrived on the
  // same turn.
  if (ARequest.IsClosed()) {
    SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
    return false;
  }
  // Neither ready nor ended, on a handle still open, leaves only the silence test as the reason
  // Pump stopped.
  if (!AReady() && !engine.Ended()) {
    SetLastError(ERROR_INTERNET_TIMEOUT);
    return false;
  }
  return true;
}

// A request target carries no space, control or non-ASCII byte.
QByteArray EscapeObjectName(const QString &AObjectName) {
  // Works on UTF-8 bytes, so a non-ASCII character becomes one escape per byte; '%', '?' and '/'
  // pass through, which keeps escapes already present and the query string. "a b" gives "/a%20b".
  QByteArray out;
  for (const char c : AObjectName.toUtf8()) {
    const uchar b = uchar(c);
    if (b <= 0x20 || b >= 0x7F || std::strchr("\"<>\\^`{|}#", c))
      out += '%' + QByteArray::number(b, 16).toUpper().rightJustified(2, '0');
    else
      out += c;
  }
  // A name without a leading slash gets one, and an empty name becomes "/".
  return out.startsWith('/') ? out : '/' + out;
}

// Writes AText as UTF-16 with a terminating NUL.
bool ReturnText(const QString &AText, void *ABuffer, quint32 &ABufferLength) {
  // Bytes of the UTF-16 text plus its NUL; "abc" needs 8.
  const quint32 needed = quint32((AText.size() + 1) * 2);
  if (!ABuffer || ABufferLength < needed) {
    // On a short or missing buffer, the caller gets the size needed, NUL included.
    ABufferLength = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(ABuffer, AText.utf16(), needed);
  // On success the reported length leaves out the NUL: 6 for "abc".
  ABufferLength = needed - 2;
  return true;
}

// The value of one hex digit of either case, or -1, which Decode takes as not an escape.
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
    // A '%' not followed by two hex digits is copied as it is.
    if (run.isEmpty()) {
      out += APart[i++];
      continue;
    }
    // "%C3%A9" collects the bytes C3 A9, which are valid UTF-8 and give "é"; a lone "%E9" is not
    // valid UTF-8 and goes through the ANSI code page instead.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(run);
    out += utf8.hasError() ? AnsiToUnicode(run) : text;
  }
  return out;
}

} // namespace

quint32 GetLastError() { return LastError; }
void SetLastError(quint32 ACode) { LastError = ACode; }

// Has text for a few codes only; any other code is shown as its number, such as "Error 42.".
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
  // Cleared first so a failure leaves nothing from a previous call behind.
  AComponents = {};
  // A value of 0 or -1 means an empty scheme or no "://" at all.
  const qsizetype schemeEnd = AUrl.indexOf(QStringLiteral("://"));
  if (schemeEnd <= 0) {
    SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return false;
  }
  const QStringView scheme = QStringView(AUrl).left(schemeEnd);
  if (ZvSchemeIs(scheme, QLatin1String("http")))
    AComponents.nScheme = INTERNET_SCHEME_HTTP;
  else if (ZvSchemeIs(scheme, QLatin1String("https")))
    AComponents.nScheme = INTERNET_SCHEME_HTTPS;
  else {
    SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return false;
  }
  const qsizetype authorityStart = schemeEnd + 3;
  qsizetype authorityEnd = authorityStart;
  // The authority ends at the first '/', '?' or '#', or at the end of the string.
  while (authorityEnd < AUrl.size() && !QStringLiteral("/?#").contains(AUrl[authorityEnd]))
    ++authorityEnd;
  QString authority = AUrl.mid(authorityStart, authorityEnd - authorityStart);
  // The last '@' splits the user info from the host, so an unescaped '@' in a password stays in
  // the user info; user and password split at the first ':'.
  if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
    const QString userInfo = authority.left(at);
    const qsizetype colon = userInfo.indexOf(u':');
    AComponents.lpszUserName = colon < 0 ? userInfo : userInfo.left(colon);
    AComponents.lpszPassword = colon < 0 ? QString() : userInfo.mid(colon + 1);
    authority = authority.mid(at + 1);
  }
  QString host = authority;
  QString port;
  // A colon after the last ']' marks a port: in "[::1]" every colon comes before the bracket, so
  // no port is split off, while "[::1]:8080" gives "8080".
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
  // Without a port, the scheme's default is used: 443 or 80.
  AComponents.nPort = portNumber ? quint16(portNumber) : AComponents.nScheme == INTERNET_SCHEME_HTTPS ? 443 : 80;
  qsizetype extraStart = authorityEnd;
  while (extraStart < AUrl.size() && AUrl[extraStart] != u'?' && AUrl[extraStart] != u'#')
    ++extraStart;
  // The path runs up to '?' or '#', and the extra info keeps that delimiter and everything after
  // it, fragment included.
  AComponents.lpszUrlPath = AUrl.mid(authorityEnd, extraStart - authorityEnd);
  AComponents.lpszExtraInfo = AUrl.mid(extraStart);
  // Decoding comes after splitting, so an escaped '/' or '?' cannot move a boundary; the host is
  // never decoded.
  if (AFlags & ICU_DECODE) {
    AComponents.lpszUserName = Decode(AComponents.lpszUserName);
    AComponents.lpszPassword = Decode(AComponents.lpszPassword);
    AComponents.lpszUrlPath = Decode(AComponents.lpszUrlPath);
    AComponents.lpszExtraInfo = Decode(AComponents.lpszExtraInfo);
  }
  return true;
}

// The access type, proxy and flag arguments are ignored; only the agent is kept, as UTF-8, for
// every request under this session.
HINTERNET InternetOpenW(const QString &AAgent, quint32, const QString &, const QString &, quint32) {
  ZvNetGlobalInit();
  auto session = std::make_shared<TZvInternetHandle>(TZvInternetHandle::Session, nullptr);
  session->Agent = AAgent.toUtf8();
  return Register(std::move(session));
}

// Only the HTTP service is accepted; host, port and credentials are stored as given and used when
// a request is opened and sent.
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
  // An empty verb or version defaults to GET or HTTP/1.1; a given verb is encoded as Latin-1 as it
  // stands.
  request->Verb = AVerb.isEmpty() ? QByteArray("GET") : AVerb.toLatin1();
  request->Version = AVersion.isEmpty() ? QByteArray("HTTP/1.1") : AVersion.toLatin1();
  request->Secure = AFlags & INTERNET_FLAG_SECURE;
  // An IPv6 literal goes in brackets as it is; a name in its IDN form.
  const QString &host = connect->Host;
  const QByteArray authority = host.contains(u':') ? '[' + host.toLatin1() + ']' : QUrl::toAce(host);
  // The port is always written out, even the scheme's default, and the secure flag alone picks the
  // scheme.
  request->Url = (request->Secure ? "https://" : "http://") + authority + ':' +
                 QByteArray::number(connect->Port) + EscapeObjectName(AObjectName);
  return Register(std::move(request));
}

bool HttpSendRequestW(HINTERNET ARequest, const QString &AHeaders, const QByteArray &AOptional) {
  auto handle = Find(ARequest, TZvInternetHandle::Request);
  if (!handle)
    return false;
  auto &request = static_cast<THttpRequest &>(*handle);
  // Sent is checked first: a second send fails as an internal error and a closed handle as a
  // cancel.
  if (request.Sent || request.IsClosed()) {
    SetLastError(request.Sent ? ERROR_INTERNET_INTERNAL_ERROR : ERROR_INTERNET_OPERATION_CANCELLED);
    return false;
  }
  request.Sent = true;
  // The parent is the connection, and its parent is the session holding the agent.
  const auto &connect = *request.Parent;
  TZvHttpRequest outgoing;
  outgoing.Method = request.Verb;
  outgoing.Url = request.Url;
  QString block = AHeaders;
  // Header lines may end in CRLF, CR or LF, and empty lines are skipped.
  block.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
  for (const QString &line : block.split(u'\n', Qt::SkipEmptyParts))
    outgoing.Headers.append(line.toUtf8());
  outgoing.Body = AOptional;
  outgoing.UserAgent = connect.Parent->Agent;
  outgoing.UserName = connect.UserName.toUtf8();
  outgoing.Password = connect.Password.toUtf8();
  outgoing.Http10 = request.Version == "HTTP/1.0";
  outgoing.NewConnection = true;
  outgoing.SystemProxy = true; // every session is opened as INTERNET_OPEN_TYPE_PRECONFIG
  outgoing.MaxRedirects = MaxRedirects;
  // The engine stays with the request until the handle's last reference goes, when it is handed
  // back as the thread's spare.
  request.Engine = TakeEngine();
  if (!request.Engine->Start(outgoing)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // No reader is active yet, so body bytes that arrive with the head go to Pending.
  request.Engine->SetBodyHandler(
      [&request](const char *AData, qsizetype ASize) { StoreBody(request, AData, ASize); });
  // Returns once the final head is in or the transfer ends; a false Wait has already set the last
  // error.
  if (!Wait(request, [&] { return request.Engine->HeadFinal(); }))
    return false;
  // Ended without a final head: an outcome of Done means the server answered badly, while any
  // other outcome carries its own WinInet code.
  if (!request.Engine->HeadFinal()) {
    const TZvHttpOutcome outcome = request.Engine->Outcome();
    SetLastError(outcome.Kind == TZvHttpOutcome::Done ? ERROR_HTTP_INVALID_SERVER_RESPONSE : outcome.WinInetCode);
    return false;
  }
  // A missing or negative length is stored as 0, which MakeRoom never uses as a cap.
  request.Announced = qMax<qint64>(request.Engine->Head().ContentLength(), 0);
  return true;
}

bool HttpQueryInfoW(HINTERNET ARequest, quint32 AInfoLevel, void *ABuffer, quint32 &ABufferLength,
                    quint32 &AIndex) {
  auto handle = Find(ARequest, TZvInternetHandle::Request);
  if (!handle)
    return false;
  auto &request = static_cast<THttpRequest &>(*handle);
  // Headers exist only after a send that reached the final head.
  if (!request.Engine || !request.Engine->HeadFinal()) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return false;
  }
  const TZvHttpHead &head = request.Engine->Head();
  // The low 16 bits pick what is asked for; the high bits are flags such as
  // HTTP_QUERY_FLAG_NUMBER.
  const quint32 level = AInfoLevel & 0xFFFF;
  if (level == HTTP_QUERY_RAW_HEADERS_CRLF) {
    // Rebuilds the raw head: the status line and each header line, each ending in CRLF, then an
    // empty line. AIndex is neither used nor advanced on this path.
    QByteArray raw = head.StatusLine + "\r\n";
    for (const QByteArray &line : head.Lines)
      raw += line + "\r\n";
    return ReturnText(QString::fromLatin1(raw + "\r\n"), ABuffer, ABufferLength);
  }
  // Only Content-Length and Set-Cookie can be asked for by name; any other level finds nothing.
  const QByteArray name = level == HTTP_QUERY_CONTENT_LENGTH ? QByteArray("Content-Length")
                          : level == HTTP_QUERY_SET_COOKIE   ? QByteArray("Set-Cookie")
                                                             : QByteArray();
  bool found = false;
  // AIndex picks among repeated headers, and it is advanced after a success so the next call
  // returns the next one.
  const QByteArray value = name.isEmpty() ? QByteArray() : head.Header(name, AIndex, &found);
  if (!found) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return false;
  }
  if (AInfoLevel & HTTP_QUERY_FLAG_NUMBER) {
    bool ok = false;
    // As a number, the value must be an unsigned whole number that fits in 32 bits; it is written
    // as 4 bytes in host byte order.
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

// Appends the next body bytes to ABody, or none once the body has ended, without taking ABody past
// AMaxSize; ARead holds how many came.
bool ZvInternetReadFileAppend(HINTERNET ARequest, QByteArray &ABody, quint32 &ARead, qsizetype AMaxSize) {
  ARead = 0;
  const auto handle = SentRequest(ARequest);
  if (!handle)
    return false;
  auto &request = static_cast<THttpRequest &>(*handle);
  const qsizetype before = ABody.size();
  // Bytes left over from the head's arrival go first, and since they grow the body, the wait below
  // returns at once.
  if (!request.Pending.isEmpty()) {
    // Pending is kept whole: if it does not fit, nothing is appended and it stays for a later read
    // with more room.
    if (before + request.Pending.size() > AMaxSize) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    MakeRoom(ABody, request.Pending.size(), request.Announced);
    ABody.append(request.Pending);
    request.Pending.clear();
  }
  // The body is the caller's only during this call, also when it raises.
  struct TSinkScope {
    THttpRequest &Request;
    ~TSinkScope() { Request.Sink = nullptr; }
  } scope{request};
  // From here until the scope ends, pieces the engine delivers are appended straight to ABody,
  // under the limit.
  request.Sink = &ABody;
  request.SinkLimit = AMaxSize;
  const bool waited = Wait(request, [&] { return ABody.size() > before; });
  // Set before the result is checked, so bytes that arrived before a failed wait are still
  // reported.
  ARead = quint32(ABody.size() - before);
  if (!waited)
    return false;
  // No bytes and an ended transfer mean the body is over: a success when the transfer completed,
  // else the engine's error code.
  if (ARead == 0 && request.Engine->Ended()) {
    const TZvHttpOutcome outcome = request.Engine->Outcome();
    if (outcome.Kind != TZvHttpOutcome::Done) {
      SetLastError(outcome.WinInetCode);
      return false;
    }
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
    // The number leaves the table at once and is refused from then on, while callers that already
    // found it keep their reference.
    handle = std::move(it->second);
    Handles().erase(it);
  }
  handle->Closed = true; // a call waiting on it or a child sees this within a poll
  return true;
}

bool InternetQueryOptionW(HINTERNET AHandle, quint32 AOption, void *ABuffer, quint32 &ABufferLength) {
  // Only the process-wide options are served, with a null handle: the receive time-out and the
  // connected state.
  if (AHandle || (AOption != INTERNET_OPTION_RECEIVE_TIMEOUT && AOption != INTERNET_OPTION_CONNECTED_STATE)) {
    SetLastError(ERROR_INTERNET_INVALID_OPTION);
    return false;
  }
  // Both values are 4-byte unsigned numbers.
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
  // Unlike the query, a short buffer does not report the size needed.
  if (!ABuffer || ABufferLength < 4) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  // A new receive time-out applies to Wait calls that start afterwards, and 0 turns the silence
  // limit off.
  quint32 value = 0;
  std::memcpy(&value, ABuffer, 4);
  (AOption == INTERNET_OPTION_RECEIVE_TIMEOUT ? ReceiveTimeoutMs : ConnectedState) = value;
  return true;
}
