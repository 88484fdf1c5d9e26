/*
 * Runs one web request on a worker thread and hands its results to a watch loop that may give up
 * at any time. TTimeout keeps a detached thread that waits on shared state for a request, runs
 * ProcessReadRequest on it, clears Busy and then sets Finished and signals the event.
 * ProcessReadRequest opens the session, connection and request, sends, reads the head and appends
 * the body to Result, checking Stopping after each blocking call. Abandon, called from the loop,
 * sets Stopping and closes the session to break the pending call; errors and the head are
 * published under ErrorMutex only while the request is not abandoned.
 */
#include "web/iehttp4_thread.h"

#include "platform/machine/ZvError.h"
#include "platform/machine/ZvThreads.h"

#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

namespace {

constexpr quint32 HeaderBufferSize = 10000;
constexpr int RetryPauseMs = 100; // between two reads that timed out

// ABytes is a byte count from the query, so a 20-byte answer gives 10 UTF-16 units.
QString BufferText(const char16_t *ABuffer, quint32 ABytes) {
  return QString::fromUtf16(ABuffer, ABytes / 2);
}

} // namespace

void TZvIEHTTPRequest::ResetTimeout() { LastResetMs = ZvNetNowMs(); }

void TZvIEHTTPRequest::CloseHandles() {
  for (std::atomic<HINTERNET> *handle : {&hFile, &hConnect, &hSession})
    if (HINTERNET h = handle->exchange(nullptr))
      InternetCloseHandle(h);
}

void TZvIEHTTPRequest::Abandon(qint32 &AError, QString &AErrorMsg) {
  // Stopping is set before the session closes, so the worker's check after its failing call
  // already sees it and returns without reporting that failure.
  Stopping = true;
  if (HINTERNET session = hSession.exchange(nullptr))
    InternetCloseHandle(session); // the worker's pending call fails
  std::lock_guard lock(ErrorMutex);
  Abandoned = true;
  AError = Error;
  AErrorMsg = ErrorMsg;
}

void TZvIEHTTPRequest::ProcessReadRequest() {
  qint32 localError = 0;
  QString errorMsg;
  DebugTotalPackets = 0;
  SendAndRead(localError, errorMsg);
  CloseHandles();
  // The results gathered in locals are published in one step under the lock, and dropped when the
  // loop abandoned first.
  std::lock_guard lock(ErrorMutex);
  if (!Abandoned) {
    Error = localError;
    ErrorMsg = errorMsg;
  }
}

void TZvIEHTTPRequest::SendAndRead(qint32 &AError, QString &AErrorMsg) {
  // Each handle is published before Stopping is looked at, so a loop that
  // gives up meanwhile either closes it or is seen here.
  hSession = InternetOpenW(Agent, INTERNET_OPEN_TYPE_PRECONFIG, {}, {}, 0);
  if (Stopping)
    return;
  if (!hSession) {
    AErrorMsg = QStringLiteral("Could not open Internet");
    return;
  }
  hConnect = InternetConnectW(hSession, Host, Port, UserName, Password, INTERNET_SERVICE_HTTP, 0, 0);
  if (Stopping)
    return;
  if (!hConnect) {
    AErrorMsg = QStringLiteral("Could not connect to server %1").arg(Host);
    return;
  }
  quint32 flags = INTERNET_FLAG_RELOAD;
  if (Secure)
    flags |= INTERNET_FLAG_SECURE | INTERNET_FLAG_PRAGMA_NOCACHE;
  SetLastError(0);
  hFile = HttpOpenRequestW(hConnect, Method, ObjectPath, QStringLiteral("HTTP/1.0"), {}, flags, 0);
  if (Stopping)
    return;
  // Only a last error outside the three listed ends the request with that code; the listed ones
  // fall through to the null-handle check.
  if (const quint32 last = GetLastError(); last != 0 && last != ERROR_INSUFFICIENT_BUFFER &&
                                           last != ERROR_MOD_NOT_FOUND && last != ERROR_ALREADY_EXISTS) {
    AError = qint32(last);
    return;
  }
  if (!hFile) {
    AErrorMsg = QStringLiteral("Could not open HTTP request");
    return;
  }
  if (!HttpSendRequestW(hFile, ExtraHeaders, Body)) {
    AError = qint32(GetLastError());
    return;
  }
  quint32 size = 0, length = 4, index = 0;
  if (!HttpQueryInfoW(hFile, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &size, length, index))
    size = 0;
  // No Content-Length, or 0, leaves ContentSize at 1, which the header below may replace:
  // "custom-content-length: 1234" gives 1234, while an empty value or 0 keeps 1.
  ContentSize = size == 0 ? 1 : size;
  BytesReadTotal = 0;
  ReadResponseHeaders();
  if (ContentSize <= 1) {
    QString value;
    for (const QString &line : ResponseHeaders)
      if (line.toLower().startsWith(QStringLiteral("custom-content-length: "))) {
        value = line.mid(line.indexOf(QStringLiteral(": ")) + 2);
        break;
      }
    if (!value.isEmpty() && value != u"0") {
      bool ok = false;
      const qint32 announced = value.trimmed().toInt(&ok);
      // A negative or non-numeric announcement ends the request; " 42" is accepted after trimming.
      if (!ok || announced < 0) {
        AErrorMsg = QStringLiteral("'%1' is not a valid integer value").arg(value);
        return;
      }
      ContentSize = quint32(announced);
    }
  }
  ResetTimeout();
  ReadResponseBody(AError, AErrorMsg);
}

void TZvIEHTTPRequest::ReadResponseHeaders() {
  char16_t buffer[HeaderBufferSize / 2];
  QStringList cookies;
  quint32 index = 0;
  for (;;) {
    quint32 length = HeaderBufferSize;
    // Cookies are collected by rising index until a query fails; the first failure ends the list.
    if (!HttpQueryInfoW(hFile, HTTP_QUERY_SET_COOKIE, buffer, length, index))
      break;
    cookies.append(BufferText(buffer, length));
  }
  quint32 length = HeaderBufferSize;
  index = 0;
  QString raw;
  bool rawRead = true;
  if (HttpQueryInfoW(hFile, HTTP_QUERY_RAW_HEADERS_CRLF, buffer, length, index)) {
    raw = BufferText(buffer, length);
  } else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    // Headers past the capture buffer: the part that fits is kept.
    QByteArray whole(length, Qt::Uninitialized);
    index = 0;
    rawRead = HttpQueryInfoW(hFile, HTTP_QUERY_RAW_HEADERS_CRLF, whole.data(), length, index);
    if (rawRead)
      raw = BufferText(reinterpret_cast<const char16_t *>(whole.constData()), HeaderBufferSize - 2);
  } else {
    rawRead = false;
  }
  QStringList lines;
  if (rawRead) {
    // Both CRLF and a lone CR become LF; the empty piece after a final line break is dropped, so
    // "A\r\nB\r\n" gives two lines.
    raw.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    lines = raw.split(u'\n');
    if (raw.endsWith(u'\n'))
      lines.removeLast();
  }
  std::lock_guard lock(ErrorMutex);
  // A loop that already abandoned keeps whatever head it got; nothing is stored after that.
  if (Abandoned)
    return;
  HeadersRead = true;
  Cookies = std::move(cookies);
  if (rawRead) {
    RawHeadersRead = true;
    ResponseHeaders = std::move(lines);
  }
}

void TZvIEHTTPRequest::ReadResponseBody(qint32 &AError, QString &AErrorMsg) {
  for (;;) {
    quint32 n = 0;
    // curl writes straight into the body: no buffer in between. A piece that
    // would pass the 32-bit counters is refused before anything is counted.
    const bool ok = ZvInternetReadFileAppend(hFile, Result, n, std::numeric_limits<qint32>::max());
    // Checked after the read returns, so bytes this read appended to Result stay uncounted when
    // the loop has given up meanwhile.
    if (Stopping)
      return;
    if (n > 0) {
      BytesReadTotal += qint32(n);
      ++DebugTotalPackets;
      LastPacketReadMs = ZvNetNowMs();
      ResetTimeout(); // only when bytes arrived
      if (SignalPackets)
        Event.Set();
    }
    if (!ok) {
      // A waiting read that timed out is tried again after a pause (the
      // loop's deadline still runs); a failed transfer ends the request.
      if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        AErrorMsg = QStringLiteral("response body larger than 2147483647 bytes");
        return;
      }
      if (GetLastError() != ERROR_INTERNET_TIMEOUT) {
        AError = qint32(GetLastError());
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(RetryPauseMs));
      continue;
    }
    // A successful read of zero bytes marks the end of the body.
    if (n == 0)
      return;
  }
}

TTimeout::TTimeout() : FState(std::make_shared<TState>()) {
  // The thread holds its own reference to the state, so the state outlives this object until the
  // thread ends.
  std::thread worker = StartThread([state = FState] { Run(state); });
  if (!worker.joinable())
    RaiseOSError(errno, QStringLiteral("Cannot start the web request worker"));
  worker.detach();
}

TTimeout::~TTimeout() {
  std::lock_guard lock(FState->Mutex);
  // The thread leaves at its next wait; a request already handed over is still run first, because
  // the wait ends on a pending request before Quit is looked at.
  FState->Quit = true;
  FState->Wake.notify_one();
}

bool TTimeout::Start(std::shared_ptr<TZvIEHTTPRequest> ARequest) {
  std::lock_guard lock(FState->Mutex);
  // Busy stays set from here until the run ends, so a worker whose abandoned request is still
  // running refuses a new one.
  if (FState->Busy)
    return false;
  FState->Busy = true;
  FState->owner_ie = std::move(ARequest);
  FState->Wake.notify_one();
  return true;
}

void TTimeout::Run(const std::shared_ptr<TState> &AState) {
  for (;;) {
    std::shared_ptr<TZvIEHTTPRequest> request;
    {
      std::unique_lock lock(AState->Mutex);
      AState->Wake.wait(lock, [&] { return AState->owner_ie || AState->Quit; });
      if (!AState->owner_ie)
        return;
      request = std::move(AState->owner_ie);
    }
    Execute(*request);
    {
      // Idle before the request is marked finished: the component's next
      // request finds this worker free.
      std::lock_guard lock(AState->Mutex);
      AState->Busy = false;
    }
    request->Finished = true;
    request->Event.Set();
  }
}

void TTimeout::Execute(TZvIEHTTPRequest &ARequest) {
  try {
    ARequest.ProcessReadRequest();
  } catch (const std::exception &E) {
    std::lock_guard lock(ARequest.ErrorMutex);
    // An exception skips the end of ProcessReadRequest, so the message and the handle closing
    // happen here; a message already recorded is kept.
    if (!ARequest.Abandoned && ARequest.ErrorMsg.isEmpty())
      ARequest.ErrorMsg = QString::fromLocal8Bit(E.what());
    ARequest.CloseHandles();
  }
}
