/*
 * Runs HTTP requests through WinInet-style calls, handing each one to a TTimeout worker while the
 * calling thread watches it. Setters choose the method, URL, headers and POST data and refuse
 * changes while working_status is non-zero, and SetURL cracks the URL into aURLC2. Execute resets
 * state, builds the request with PrepareRequest and starts the worker. WatchLoop then reports
 * packets and timer ticks and handles stop and timeout. CompleteResponse decodes the body into
 * result_ms, result_raw and result_sl. Errors become EZvError after cleanup, and a confirmed
 * nested Execute hands the outer request its state back when it ends.
 */
#include "web/IEHTTP3.h"

#include "platform/machine/ZvAnsiCodePage.h"
#include "platform/forms/ZvApplication.h"
#include "platform/forms/ZvConfirm.h"
#include "platform/machine/ZvError.h"
#include "web/iiehttp3_funcs.h"

#include <QLocale>
#include <QScopeGuard>
#include <optional>

namespace {

// Whole numbers grouped by the system locale, so 1234567 reads 1,234,567 under an English locale.
QString FormatThousands(double AValue) { return QLocale::system().toString(AValue, 'f', 0); }

} // namespace

// Maps a WinInet error code to a short label in parentheses; any other code gives its number, as
// in (Unknown WININET error # 99).
QString WinInetErrorText(qint32 ACode) {
  switch (ACode) {
  case ERROR_INTERNET_OUT_OF_HANDLES: return QStringLiteral("(Out of handles)");
  case ERROR_INTERNET_TIMEOUT: return QStringLiteral("(Timeout)");
  case ERROR_INTERNET_INTERNAL_ERROR: return QStringLiteral("(Internal Error)");
  case ERROR_INTERNET_INVALID_URL: return QStringLiteral("(Invalid URL)");
  case ERROR_INTERNET_UNRECOGNIZED_SCHEME: return QStringLiteral("(Unrecognized Scheme)");
  case ERROR_INTERNET_NAME_NOT_RESOLVED: return QStringLiteral("(Service Name Not Resolved)");
  case ERROR_INTERNET_PROTOCOL_NOT_FOUND: return QStringLiteral("(Protocol Not Found)");
  case ERROR_INTERNET_INCORRECT_USER_NAME: return QStringLiteral("(Incorrect User Name)");
  case ERROR_INTERNET_INCORRECT_PASSWORD: return QStringLiteral("(Incorrect Password)");
  case ERROR_INTERNET_LOGIN_FAILURE: return QStringLiteral("(Login Failure)");
  case ERROR_INTERNET_INVALID_OPERATION: return QStringLiteral("(Invalid Operation)");
  case ERROR_INTERNET_OPERATION_CANCELLED: return QStringLiteral("(Operation Canceled)");
  case ERROR_INTERNET_NOT_PROXY_REQUEST: return QStringLiteral("(Not Proxy Request)");
  case ERROR_INTERNET_NO_DIRECT_ACCESS: return QStringLiteral("(No Direct Access)");
  case ERROR_INTERNET_REQUEST_PENDING: return QStringLiteral("(Request Pending)");
  case ERROR_INTERNET_INCORRECT_FORMAT: return QStringLiteral("(Incorrect Format)");
  case ERROR_INTERNET_ITEM_NOT_FOUND: return QStringLiteral("(Item not found)");
  case ERROR_INTERNET_CANNOT_CONNECT: return QStringLiteral("(Cannot connect)");
  case ERROR_INTERNET_CONNECTION_ABORTED: return QStringLiteral("(Connection Aborted)");
  case ERROR_INTERNET_CONNECTION_RESET: return QStringLiteral("(Connection Reset)");
  case ERROR_INTERNET_INVALID_PROXY_REQUEST: return QStringLiteral("(Invalid Proxy Request)");
  case ERROR_INTERNET_NEED_UI: return QStringLiteral("(Need UI)");
  case 12035: // no code of WinInet's own: it reports an expired certificate as the next
  case ERROR_INTERNET_SEC_CERT_DATE_INVALID: return QStringLiteral("(Sec Cert Date Invalid)");
  case ERROR_INTERNET_SEC_CERT_CN_INVALID: return QStringLiteral("(Sec Cert CN Invalid)");
  case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED: return QStringLiteral("(Client Auth Cert Needed)");
  case ERROR_INTERNET_INVALID_CA: return QStringLiteral("(Invalid CA Cert)");
  case ERROR_INTERNET_CLIENT_AUTH_NOT_SETUP: return QStringLiteral("(Client Auth Not Setup)");
  case ERROR_HTTP_HEADER_NOT_FOUND: return QStringLiteral("(HTTP Header Not Found)");
  case ERROR_HTTP_INVALID_SERVER_RESPONSE: return QStringLiteral("(Invalid HTTP Server Response)");
  case ERROR_HTTP_INVALID_HEADER: return QStringLiteral("(Invalid HTTP Header)");
  case ERROR_HTTP_INVALID_QUERY_REQUEST: return QStringLiteral("(Invalid Query Request)");
  case ERROR_HTTP_REDIRECT_FAILED: return QStringLiteral("(Redirect Failed)");
  case ERROR_INTERNET_TCPIP_NOT_INSTALLED: return QStringLiteral("(TCP/IP not installed)");
  default: return QStringLiteral("(Unknown WININET error # %1)").arg(ACode);
  }
}

// Starts as GET without multipart, with a 90 s timeout and a blocking watch loop.
// SetMultipartPOST(false) runs after SetRequestMethod and re-applies the method already set, which
// keeps content_type empty for GET.
TIEHTTP::TIEHTTP(QObject *AOwner) : QObject(AOwner) {
  SetRequestMethod(QStringLiteral("GET"));
  SetMultipartPOST(false);
  if (allow_compression) // still false here: no request asks for compression by itself
    request_headers.append(QStringLiteral("Accept-Encoding: gzip, deflate"));
  allow_compression = true;
  http_agent_string = QStringLiteral("tiehttp");
  fBlockingMode = true;
  fTimeout = 90;
  working_status = 0;
  quint32 receiveTimeout = 0, length = 4;
  // If the process-wide receive timeout reads 30000 ms it is set to 0, leaving fTimeout, checked
  // in WatchLoop, as the limit on a stalled transfer.
  if (InternetQueryOptionW(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &receiveTimeout, length) &&
      receiveTimeout == 30000) {
    const quint32 none = 0;
    InternetSetOptionW(nullptr, INTERNET_OPTION_RECEIVE_TIMEOUT, &none, 4);
  }
}

TIEHTTP::~TIEHTTP() = default;

// Throws AMessage while a request runs (working_status non-zero), so parameters cannot change
// under a running request.
void TIEHTTP::CheckBusy(const QString &AMessage) const {
  if (working_status != 0)
    throw EZvError(AMessage);
}

void TIEHTTP::SetpostStr(const QString &AValue) {
  CheckBusy(QStringLiteral("tiehttp: Cannot change parameters while processing request"));
  FpostStr = AValue;
}

void TIEHTTP::SetgetStr(const QString &AValue) {
  CheckBusy(QStringLiteral("tiehttp: Cannot change parameters while processing request"));
  FgetStr = AValue;
}

// Accepts GET or POST in any case and stores it upper-cased. POST sets the content type from
// FMultipartPOST: multipart with MultipartBoundary, or else form URL encoding. GET clears the
// content type.
void TIEHTTP::SetRequestMethod(const QString &AValue) {
  CheckBusy(QStringLiteral("Cannot change parameters while processing request"));
  const QString method = AValue.toUpper();
  if (method != u"GET" && method != u"POST")
    throw EZvError(QStringLiteral("Unsupported method. Allowed methods: GET, POST"));
  FRequestMethod = method;
  if (method == u"POST")
    content_type = FMultipartPOST ? "multipart/form-data; boundary=" + QString::fromLatin1(MultipartBoundary)
                                  : QStringLiteral("application/x-www-form-urlencoded");
  else
    content_type.clear();
}

// True forces POST. False keeps the current method but re-runs SetRequestMethod so content_type
// follows the flag, turning a multipart POST into a form-encoded one.
void TIEHTTP::SetMultipartPOST(bool AValue) {
  CheckBusy(QStringLiteral("tiehttp: Cannot change parameters while processing request"));
  FMultipartPOST = AValue;
  SetRequestMethod(AValue ? QStringLiteral("POST") : FRequestMethod);
}

void TIEHTTP::SetURL(const QString &AValue) {
  FUrl = AValue;
  if (!FUrl.isEmpty() && !FUrl.toLower().contains(QStringLiteral("://")))
    FUrl = QStringLiteral("http://") + FUrl;
  if (FUrl.isEmpty()) {
    aURLC2 = {};
    return;
  }
  CrackURL();
}

// Splits FUrl into aURLC2 with escapes decoded; on failure error_msg holds the system message and
// every part stays empty. The configured username and password go in, with no password when there
// is no username. The query part is re-encoded, then kept as ANSI bytes in _lpSzExtraInfo_Bytes
// and as text in url1.
void TIEHTTP::CrackURL() {
  // Nothing of the previous URL survives, whatever the shape of this one.
  aURLC2 = {};
  _lpSzExtraInfo_Bytes.clear();
  url1.clear();
  if (!InternetCrackUrlW(FUrl, ICU_DECODE, aURLC2)) {
    const quint32 code = GetLastError();
    error_msg = QStringLiteral("tiehttp: Invalid URL. Error - %1 = %2").arg(code).arg(SysErrorMessage(code));
    return;
  }
  // The URL's own credentials are never used.
  aURLC2.lpszUserName = username;
  aURLC2.lpszPassword = username.isEmpty() ? QString() : password;
  if (aURLC2.lpszUrlPath.isEmpty())
    error_msg = QStringLiteral("tiehttp: Empty URL"); // the request still runs with what was parsed
  if (!aURLC2.lpszExtraInfo.isEmpty())
    aURLC2.lpszExtraInfo = EncodeQuery(aURLC2.lpszExtraInfo);
  _lpSzExtraInfo_Bytes = UnicodeToAnsi(aURLC2.lpszExtraInfo);
  url1 = aURLC2.lpszExtraInfo;
}

// Only raises the flag, and only while a request runs; WatchLoop sees it on its next round and
// abandons the worker. The argument is ignored.
void TIEHTTP::StopRequest(bool) {
  if (working_status > 0)
    flag_request_to_stop = true;
}

// True only when the global connected-state query succeeds and reports INTERNET_STATE_CONNECTED.
bool TIEHTTP::CheckIEOnline() const {
  quint32 state = 0, length = 4;
  return InternetQueryOptionW(nullptr, INTERNET_OPTION_CONNECTED_STATE, &state, length) &&
         state == INTERNET_STATE_CONNECTED;
}

// Fraction of the body read, or 0 while the size is unknown; 250 of 1000 bytes gives 0.25.
float TIEHTTP::GetProgress() const { return ContentSize == 0 ? 0.0f : float(bytes_read_total) / float(ContentSize); }

float TIEHTTP::GetProgressPercentage() const { return GetProgress() * 100; }

// Three parts separated by CR. Without a known size the percentage shows as [], and 250 of 1000
// bytes shows Status: 25% done.
QString TIEHTTP::GetStringPercentage() const {
  const QString percent = ContentSize > 0 ? FormatThousands(double(GetProgress()) * 100) + u'%' : QStringLiteral("[]");
  return QStringLiteral("Bytes Read: %1 \rTotal File Size: %2\rStatus: %3 done")
      .arg(FormatThousands(bytes_read_total), FormatThousands(ContentSize), percent);
}

namespace {

// Normalizes a header name for lookup by lower-casing it, trimming it and dropping one trailing
// colon, so " Content-Type: " and content-type match.
QString HeaderKey(const QString &AName) {
  QString name = AName.toLower().trimmed();
  if (name.endsWith(u':'))
    name.chop(1);
  return name;
}

// Gives the index of the first line that starts, ignoring case, with the name followed by a colon
// and a space. It returns -1 for an empty name or when nothing matches. A line written as
// Name:value without the space is not found.
qint32 HeaderIdx(const QStringList &ALines, const QString &AName) {
  const QString key = HeaderKey(AName);
  if (key.isEmpty())
    return -1;
  const QString prefix = key + QStringLiteral(": ");
  for (qsizetype i = 0; i < ALines.size(); ++i)
    if (ALines[i].toLower().startsWith(prefix))
      return qint32(i);
  return -1;
}

QString HeaderValue(const QStringList &ALines, const QString &AName) {
  const qint32 i = HeaderIdx(ALines, AName);
  // The text after the first colon and space of the matching line, or an empty string when no line
  // matches.
  return i < 0 ? QString() : ALines[i].mid(ALines[i].indexOf(QStringLiteral(": ")) + 2);
}

} // namespace

qint32 TIEHTTP::GetResponseHeaderIdx(const QString &header_name) const {
  return HeaderIdx(response_headers, header_name);
}
qint32 TIEHTTP::GetRequestHeaderIdx(const QString &header_name) const {
  return HeaderIdx(request_headers, header_name);
}
QString TIEHTTP::GetResponseHeaderValue(const QString &header_name) const {
  return HeaderValue(response_headers, header_name);
}
QString TIEHTTP::GetRequestHeaderValue(const QString &header_name) const {
  return HeaderValue(request_headers, header_name);
}

// Removes the first header of that name and appends Name: value, so adding an existing header
// replaces it and moves it to the end.
void TIEHTTP::AddRequestHeader(const QString &header_name, const QString &value) {
  QString name = header_name.trimmed();
  if (name.endsWith(u':'))
    name.chop(1);
  DeleteRequestHeader(name);
  request_headers.append(name + QStringLiteral(": ") + value);
}

void TIEHTTP::DeleteRequestHeader(const QString &header_name) {
  if (const qint32 i = GetRequestHeaderIdx(header_name); i >= 0)
    request_headers.removeAt(i);
}

// Deadline fTimeout seconds from now; WatchLoop recomputes it from the worker's LastResetMs on
// every round.
void TIEHTTP::ResetTimeout() { timeout_datetime = ZvNetNowMs() + qint64(fTimeout) * 1000; }

void TIEHTTP::ExecuteURL(const QString &url) {
  SetURL(url);
  Execute();
}

namespace {

// What a request running in an outer Execute needs back when an inner one,
// confirmed by the user, ends.
class TOuterRequestState {
public:
  // Keeps references to the outer request's fields and a copy of their values. The destructor
  // writes the copies back, so when the inner Execute returns or throws, the outer watch loop
  // resumes with its own status, error code, flags and packet time.
  TOuterRequestState(qint32 &AWorkingStatus, qint32 &AErrorCode, bool &AThreadFinished,
                     std::atomic<bool> &AStop, bool &ATimedOut, qint64 &APacketProcessed)
      : FWorkingStatus(AWorkingStatus), FErrorCode(AErrorCode), FThreadFinished(AThreadFinished), FStop(AStop),
        FTimedOut(ATimedOut), FPacketProcessed(APacketProcessed), FSaved{AWorkingStatus, AErrorCode, AThreadFinished,
                                                                         AStop.load(), ATimedOut, APacketProcessed} {}
  ~TOuterRequestState() {
    FWorkingStatus = FSaved.WorkingStatus;
    FErrorCode = FSaved.ErrorCode;
    FThreadFinished = FSaved.ThreadFinished;
    FStop = FSaved.Stop;
    FTimedOut = FSaved.TimedOut;
    FPacketProcessed = FSaved.PacketProcessed;
  }

private:
  qint32 &FWorkingStatus, &FErrorCode;
  bool &FThreadFinished;
  std::atomic<bool> &FStop;
  bool &FTimedOut;
  qint64 &FPacketProcessed;
  struct {
    qint32 WorkingStatus, ErrorCode;
    bool ThreadFinished, Stop, TimedOut;
    qint64 PacketProcessed;
  } FSaved;
};

} // namespace

// A call while another request runs asks the user: Cancel returns with nothing changed, and OK
// saves the outer state for restoring at exit. An empty URL throws after resetting working_status.
// After the block, a WinInet error (error > 0) is thrown ahead of any error_msg.
void TIEHTTP::Execute() {
  std::optional<TOuterRequestState> outer;
  if (working_status != 0) {
    if (!ConfirmOkCancel(QStringLiteral("Request is in progress (iehttp). Override and continue?")))
      return;
    outer.emplace(working_status, error_code, ie_thread_finished, flag_request_to_stop, flag_timeout_occured,
                  last_packet_processed_dt);
  }
  working_status = 1;
  error_code = 0;
  error = 0;
  error_msg.clear();
  bytes_read_total = 0;
  ContentSize = 0;
  if (FUrl.isEmpty()) {
    working_status = 0;
    throw EZvError(QStringLiteral("TIEHTTP: no url in execute method"));
  }
  std::shared_ptr<TZvIEHTTPRequest> request; // a nested Execute has its own

  {
    // However the block ends, this clears multipart data and working_status and closes handles of
    // a stopping request. A worker still running because a handler threw is abandoned.
    const auto endBlock = qScopeGuard([&] {
      multipartVars.clear();
      multipartBinaryVars.clear();
      working_status = 0;
      if (request && !request->Finished && !request->Stopping) {
        // A handler raised: the worker is stopped and released all the same.
        qint32 ignoredError = 0;
        QString ignoredMsg;
        request->Abandon(ignoredError, ignoredMsg);
        ie_thread_finished = true;
      }
      if (request && request->Stopping)
        request->CloseHandles();
    });
    result_sl.clear();
    result_ms.clear();
    result_raw.clear();
    ResetTimeout();
    flag_timeout_occured = false;
    flag_request_to_stop = false;
    last_packet_processed_dt = ZvNetNowMs();
    // A PrepareRequest failure is kept in error_msg and skips the worker; CompleteResponse still
    // runs on the empty result, and the message is thrown after the block.
    try {
      request = PrepareRequest();
    } catch (const EZvError &E) {
      error_msg = E.Message();
    }
    if (request && error_msg.isEmpty()) {
      request->LastPacketReadMs = last_packet_processed_dt;
      ie_thread_finished = false;
      if (!ie_thread || !ie_thread->Start(request)) { // the last one may still serve an abandoned request
        ie_thread = std::make_unique<TTimeout>();
        ie_thread->Start(request);
      }
      WatchLoop(*request);
      ie_thread_finished = true;
    }
    CompleteResponse();
  }
  if (error > 0)
    throw EZvError(QStringLiteral("wininet error # %1 : %2").arg(error).arg(WinInetErrorText(error)));
  if (!error_msg.isEmpty())
    throw EZvError(QStringLiteral("tiehttp error: ") + error_msg);
}

// Each round waits on the worker's event for 500 ms when blocking or 10 ms otherwise, copies its
// counters and fires OnPacketRead and OnTimer. It then checks stop, timeout and completion in that
// order. Stop and timeout abandon the worker, keep any head already received, drop the body and
// set error_code. Completion copies the result and the error.
void TIEHTTP::WatchLoop(TZvIEHTTPRequest &ARequest) {
  // Packets are told apart by count as well as by time: bytes that arrive
  // within the millisecond the request started still get their report.
  qint32 packetsReported = 0;
  for (;;) {
    ARequest.Event.WaitFor(fBlockingMode ? 500 : 10);
    ARequest.Event.Reset();
    bytes_read_total = ARequest.BytesReadTotal;
    ContentSize = ARequest.ContentSize;
    debug_total_packets = ARequest.DebugTotalPackets;
    const qint64 packetRead = ARequest.LastPacketReadMs;
    if (FOnPacketRead && (packetRead > last_packet_processed_dt || debug_total_packets > packetsReported)) {
      last_packet_processed_dt = packetRead;
      packetsReported = debug_total_packets;
      ++debug_total_packet_events;
      const TNotifyEvent handler = FOnPacketRead; // the handler may replace itself
      handler(this);
    }
    if (FOnTimer && fTimerIntervalSeconds > 0 &&
        (!timer_ever_called || ZvNetNowMs() > last_timer_procesed_dt + qint64(fTimerIntervalSeconds) * 1000)) {
      timer_ever_called = true;
      last_timer_procesed_dt = ZvNetNowMs();
      ++debug_total_timer_events;
      const TNotifyEvent handler = FOnTimer; // the handler may replace itself
      handler(this);
    }
    if (!fBlockingMode)
      Application().ProcessMessages();
    if (flag_request_to_stop) {
      working_status = 0;
      ARequest.Abandon(error, error_msg);
      TakeHead(ARequest);
      result_ms.clear();
      error_code = IEHTTPStopped;
      return;
    }
    timeout_datetime = ARequest.LastResetMs + qint64(fTimeout) * 1000; // a handler may have changed Timeout
    // A timeout of 0 disables the check. With 90 s and a worker reset at t ms, the request is
    // abandoned on the first round after t + 90000.
    if (fTimeout > 0 && ZvNetNowMs() > timeout_datetime) {
      ARequest.Abandon(error, error_msg);
      TakeHead(ARequest);
      flag_timeout_occured = true;
      result_ms.clear();
      error_code = IEHTTPTimedOut;
      return;
    }
    if (ARequest.Finished)
      break;
  }
  // The worker is done: its response is ours to read.
  error = ARequest.Error;
  error_msg = ARequest.ErrorMsg;
  bytes_read_total = ARequest.BytesReadTotal;
  ContentSize = ARequest.ContentSize;
  debug_total_packets = ARequest.DebugTotalPackets;
  result_ms = std::move(ARequest.Result);
  TakeHead(ARequest);
}

// The head that arrived is the last response, also when the body was cut short.
void TIEHTTP::TakeHead(TZvIEHTTPRequest &ARequest) {
  // Holds the worker's mutex while copying. Cookies and headers are taken only once the worker has
  // flagged them read, so otherwise the earlier values stay.
  std::lock_guard lock(ARequest.ErrorMutex);
  if (ARequest.HeadersRead)
    cookies = ARequest.Cookies;
  if (ARequest.RawHeadersRead)
    response_headers = ARequest.ResponseHeaders;
}

// Decodes result_ms according to unzip_method and the URL, and flag_request_to_stop can interrupt
// it. A decoding error fills error_msg only when no earlier message exists. result_raw then gets
// the decoded bytes. result_sl splits them as UTF-8, UTF-16 or ANSI by the charset in the response
// headers, matched case-sensitively and with UTF-8 checked first.
void TIEHTTP::CompleteResponse() {
  try {
    DecodeResponseStream(result_ms, FUrl, unzip_method, &flag_request_to_stop);
  } catch (const EZvError &E) {
    if (error_msg.isEmpty())
      error_msg = E.Message();
  } catch (const TZvDecodingStopped &) {
    result_ms.clear(); // a stop that came while the body was being decoded
    error_code = IEHTTPStopped;
  }
  result_raw = result_ms;
  const QString headers = response_headers.join(QStringLiteral("\r\n"));
  result_sl.Assign(result_raw, headers.contains(QStringLiteral("charset=utf-8"))    ? TZvResultLines::Utf8
                               : headers.contains(QStringLiteral("charset=utf-16")) ? TZvResultLines::Utf16
                                                                                    : TZvResultLines::Ansi);
}
