#include "web/iehttp4_thread.h"

#include <chrono>
#include <limits>
#include <thread>

namespace {

constexpr quint32 KReceiveBufferSize = 32768;
constexpr quint32 KHeaderBufferSize = 10000;
constexpr int KRetryPauseMs = 100; // between two reads that timed out
constexpr qsizetype KMinGrowth = 1 << 20, KMaxGrowth = 64 << 20;

QString BufferText(const char16_t *ABuffer, quint32 ABytes) {
  return QString::fromUtf16(ABuffer, ABytes / 2);
}

} // namespace

qint64 ZvNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void TZvIEHTTPRequest::ResetTimeout() { TimeoutDeadlineMs = ZvNowMs() + qint64(TimeoutSeconds) * 1000; }

void TZvIEHTTPRequest::CloseHandles() {
  for (std::atomic<HINTERNET> *handle : {&hFile, &hConnect, &hSession})
    if (HINTERNET h = handle->exchange(nullptr))
      InternetCloseHandle(h);
}

void TZvIEHTTPRequest::Abandon(qint32 &AError, QString &AErrorMsg) {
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
  [&] {
    // Each handle is published before Stopping is looked at, so a loop that
    // gives up meanwhile either closes it or is seen here.
    hSession = InternetOpenW(Agent, INTERNET_OPEN_TYPE_PRECONFIG, {}, {}, 0);
    if (Stopping)
      return;
    if (!hSession) {
      errorMsg = QStringLiteral("Could not open Internet");
      return;
    }
    hConnect = InternetConnectW(hSession, Host, Port, UserName, Password, INTERNET_SERVICE_HTTP, 0, 0);
    if (Stopping)
      return;
    if (!hConnect) {
      errorMsg = QStringLiteral("Could not connect to server %1").arg(Host);
      return;
    }
    quint32 flags = INTERNET_FLAG_RELOAD;
    if (Secure)
      flags |= INTERNET_FLAG_SECURE | INTERNET_FLAG_PRAGMA_NOCACHE;
    SetLastError(0);
    hFile = HttpOpenRequestW(hConnect, Method, ObjectPath, QStringLiteral("HTTP/1.0"), {}, flags, 0);
    if (Stopping)
      return;
    if (const quint32 last = GetLastError(); last != 0 && last != 122 && last != 126 && last != 183) {
      localError = qint32(last);
      return;
    }
    if (!hFile) {
      errorMsg = QStringLiteral("Could not open HTTP request");
      return;
    }
    if (!HttpSendRequestW(hFile, ExtraHeaders, Body)) {
      localError = qint32(GetLastError());
      return;
    }
    quint32 size = 0, length = 4, index = 0;
    if (!HttpQueryInfoW(hFile, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &size, length, index))
      size = 0;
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
        if (!ok || announced < 0) {
          errorMsg = QStringLiteral("'%1' is not a valid integer value").arg(value);
          return;
        }
        ContentSize = quint32(announced);
      }
    }
    ResetTimeout();
    ReadResponseBody(localError, errorMsg);
  }();
  CloseHandles();
  std::lock_guard lock(ErrorMutex);
  if (!Abandoned) {
    Error = localError;
    ErrorMsg = errorMsg;
  }
}

void TZvIEHTTPRequest::ReadResponseHeaders() {
  char16_t buffer[KHeaderBufferSize / 2];
  HeadersRead = true;
  Cookies.clear();
  quint32 index = 0;
  for (;;) {
    quint32 length = KHeaderBufferSize;
    if (!HttpQueryInfoW(hFile, HTTP_QUERY_SET_COOKIE, buffer, length, index))
      break;
    Cookies.append(BufferText(buffer, length));
  }
  quint32 length = KHeaderBufferSize;
  index = 0;
  QString raw;
  if (HttpQueryInfoW(hFile, HTTP_QUERY_RAW_HEADERS_CRLF, buffer, length, index)) {
    raw = BufferText(buffer, length);
  } else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    // Headers past the capture buffer: the part that fits is kept.
    QByteArray whole(length, Qt::Uninitialized);
    index = 0;
    if (!HttpQueryInfoW(hFile, HTTP_QUERY_RAW_HEADERS_CRLF, whole.data(), length, index))
      return;
    raw = BufferText(reinterpret_cast<const char16_t *>(whole.constData()), KHeaderBufferSize - 2);
  } else {
    return;
  }
  RawHeadersRead = true;
  raw.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
  ResponseHeaders = raw.split(u'\n');
  if (raw.endsWith(u'\n'))
    ResponseHeaders.removeLast();
}

void TZvIEHTTPRequest::ReadResponseBody(qint32 &AError, QString &AErrorMsg) {
  std::unique_ptr<char[]> buffer(new char[KReceiveBufferSize]);
  for (;;) {
    quint32 n = 0;
    const bool ok = InternetReadFile(hFile, buffer.get(), KReceiveBufferSize, n);
    if (Stopping)
      return;
    if (!ok) {
      // A waiting read that timed out is tried again after a pause (the
      // loop's deadline still runs); a failed transfer ends the request.
      if (GetLastError() != ERROR_INTERNET_TIMEOUT) {
        AError = qint32(GetLastError());
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(KRetryPauseMs));
      continue;
    }
    if (n == 0)
      return;
    if (Result.size() + qsizetype(n) > std::numeric_limits<qint32>::max()) {
      AErrorMsg = QStringLiteral("response body larger than 2147483647 bytes");
      return;
    }
    if (Result.capacity() - Result.size() < qsizetype(n)) {
      // Room for what arrived and a modest step more, never the whole
      // announced size up front: a server may announce far more than it sends.
      qsizetype room = Result.size() + qMax<qsizetype>(n, qBound<qsizetype>(KMinGrowth, Result.size(), KMaxGrowth));
      if (ContentSize > 1 && qsizetype(ContentSize) >= Result.size() + qsizetype(n))
        room = qMin<qsizetype>(room, qsizetype(ContentSize));
      Result.reserve(room);
    }
    Result.append(buffer.get(), n);
    BytesReadTotal += qint32(n);
    ++DebugTotalPackets;
    LastPacketReadMs = ZvNowMs();
    ResetTimeout(); // only when bytes arrived
    if (SignalPackets)
      Event.Set();
  }
}

void TTimeout::Start(std::shared_ptr<TZvIEHTTPRequest> ARequest) {
  auto worker = std::make_unique<TTimeout>();
  worker->owner_ie = std::move(ARequest);
  std::thread([worker = std::move(worker)] { worker->Execute(); }).detach();
}

void TTimeout::Execute() {
  try {
    owner_ie->ProcessReadRequest();
  } catch (const std::exception &E) {
    std::lock_guard lock(owner_ie->ErrorMutex);
    if (!owner_ie->Abandoned && owner_ie->ErrorMsg.isEmpty())
      owner_ie->ErrorMsg = QString::fromLocal8Bit(E.what());
    owner_ie->CloseHandles();
  }
  owner_ie->Finished = true;
  owner_ie->Event.Set();
}
