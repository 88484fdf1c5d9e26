/*
 * Runs one HTTP request at a time over libcurl, driving a reused easy handle through its own multi
 * handle so the loop wakes every tick for time limits, wait reports and cancellation. Perform sets
 * options and resets per-transfer state under FHandleMutex, then Drive pumps curl. curl's header,
 * write and progress callbacks feed HandleHeaderLine, the body handler and the activity clock, and
 * EndTransfer and Outcome turn the flags and curl's code into a result. Disconnect, from any
 * thread, swaps in fresh handles when idle, or sets FCancel and wakes the poll so that EndTransfer
 * replaces them. Cookies live in a share object that survives every handle swap.
 */
#include "platform/net/ZvHttpTransport.h"

#include <chrono>
#include <curl/curl.h>
#include <mutex>
#include <utility>

namespace {

// Runs curl_global_init once per process however many transports are built, and std::call_once
// makes a concurrent first construction wait for it.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Steady-clock milliseconds, so wall-clock changes do not disturb time-out arithmetic; only the
// difference between two NowMs values means anything.
qint64 NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Frees the header list on every way out of Perform.
class TZvHttpTransport::TSList {
public:
  // Caller lines keep their order, and the Expect line always comes last.
  explicit TSList(const QList<QByteArray> &ALines) {
    for (const QByteArray &line : ALines)
      Add(line);
    Add("Expect:"); // never wait for "100 Continue"
  }
  ~TSList() { curl_slist_free_all(List); }
  TSList(const TSList &) = delete;
  TSList &operator=(const TSList &) = delete;
  curl_slist *List = nullptr;

private:
  // curl_slist_append returns null on allocation failure and leaves the old list intact, so List
  // is replaced only on success and the failure becomes std::bad_alloc.
  void Add(const QByteArray &ALine) {
    if (curl_slist *grown = curl_slist_append(List, ALine.constData()))
      List = grown;
    else
      throw std::bad_alloc();
  }
};

// Linear scan in arrival order, so when a name repeats the first value wins; two Set-Cookie lines
// yield only the first.
QByteArray TZvHttpResponseHead::Header(const QByteArray &AName) const {
  for (const auto &header : Headers)
    if (header.first.compare(AName, Qt::CaseInsensitive) == 0)
      return header.second;
  return {};
}

// Static functions with the C signatures curl expects; each casts its user pointer back to the
// transport that SetOptions registered.
struct TZvHttpTransport::TCallbacks {
  static size_t Header(char *AData, size_t ASize, size_t ACount, void *AThis);
  static size_t Write(char *AData, size_t ASize, size_t ACount, void *AThis);
  static int Progress(void *AThis, curl_off_t, curl_off_t ADlNow, curl_off_t, curl_off_t AUlNow);
};

// The global init must come before any curl handle exists. The share holds only cookies, so every
// easy handle made by NewHandle sees the same cookie jar.
TZvHttpTransport::TZvHttpTransport() {
  GlobalInit();
  FShare = curl_share_init();
  if (!FShare)
    throw std::bad_alloc();
  curl_share_setopt(FShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  NewHandle();
}

// The multi handle goes before the easy handle it drove, and the share, which both used, goes
// last.
TZvHttpTransport::~TZvHttpTransport() {
  curl_multi_cleanup(FMulti);
  curl_easy_cleanup(FCurl);
  curl_share_cleanup(FShare);
}

// The multi handle holds the connection cache, so fresh handles hold no open
// connection; the cookies stay in the share.
void TZvHttpTransport::NewHandle() {
  // Both new handles exist before the old ones are touched, so on allocation failure the transport
  // keeps its previous handles and frees only the half-made pair.
  CURL *curl = curl_easy_init();
  CURLM *multi = curl_multi_init();
  if (!curl || !multi) {
    curl_easy_cleanup(curl);
    curl_multi_cleanup(multi);
    throw std::bad_alloc();
  }
  curl_multi_cleanup(FMulti);
  curl_easy_cleanup(FCurl);
  FCurl = curl;
  FMulti = multi;
  // Attaching the share is what carries the cookies from the dropped handle over to the new one;
  // SetOptions sets everything else on each Perform.
  curl_easy_setopt(curl, CURLOPT_SHARE, FShare);
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, ""); // cookie engine, memory only
}

void TZvHttpTransport::Disconnect() {
  // Perform sets FInPerform inside this lock and EndTransfer clears it inside this lock, so it
  // cannot change between the test and the action, and the handles are never swapped under a
  // running Drive.
  const std::lock_guard lock(FHandleMutex);
  if (FInPerform) {
    // Drive stops at its next turn, which the wake-up brings at once;
    // EndTransfer then drops the handles.
    FCancel = true;
    curl_multi_wakeup(static_cast<CURLM *>(FMulti));
  } else {
    NewHandle();
  }
}

TZvHttpResult TZvHttpTransport::Perform(const TZvHttpRequest &ARequest, const THeadHandler &AOnHead,
                                        const TBodyHandler &AOnBody, const TWaitHandler &AOnWait) {
  // Declared first so it outlives Drive and EndTransfer, which unhooks it from the handle before
  // it is freed on return.
  const TSList headers(ARequest.Headers);
  {
    // Once busy, the handle stays this transfer's until EndTransfer.
    const std::lock_guard lock(FHandleMutex);
    // Options and the busy flag are set under the lock, so a Disconnect either comes before them
    // and its fresh handles get these options, or it sees FInPerform and cancels.
    SetOptions(ARequest, headers);
    BeginTransfer(AOnHead, AOnBody, AOnWait, ARequest.ReadTimeoutMs);
  }
  // Drive runs outside the lock so that Disconnect can set FCancel and wake the poll meanwhile.
  const int code = Drive();
  // EndTransfer must come before Outcome, which may rethrow a handler's exception; otherwise the
  // transport would stay busy.
  EndTransfer();
  return Outcome(code);
}

// curl_easy_perform waits up to a second between two calls of the progress
// callback while nothing arrives; this loop wakes at least every tick, so a
// Disconnect or an error of a handler stops the transfer within one.
int TZvHttpTransport::Drive() {
  // Local copies are enough: Disconnect does not replace the handles while FInPerform is set.
  CURLM *multi = FMulti;
  CURL *curl = FCurl;
  // Add failures are mapped onto easy-level codes so that Outcome can word them through
  // curl_easy_strerror.
  if (const CURLMcode added = curl_multi_add_handle(multi, curl); added != CURLM_OK)
    return added == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
  // A loop left by a cancel, a handler error or a time-out keeps this code, but Outcome checks
  // those flags before it looks at the code.
  int code = CURLE_ABORTED_BY_CALLBACK; // unless curl reports the end itself
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK)
      break;
    // running drops to 0 once the only handle has finished; its result is read from the message
    // queue, which is drained fully so that no message is left over for the next transfer.
    if (!running) {
      int left = 0;
      while (const CURLMsg *message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl)
          code = message->data.result;
      break;
    }
    ReportWaiting();
    // Checked after ReportWaiting, so a time-out or a wait-handler exception found on this turn
    // stops the loop before another poll.
    if (FCancel || FCallbackError || FTimedOut)
      break;
    // The poll returns early on socket activity or on curl_multi_wakeup from Disconnect, else
    // after KWaitTickMs, so the checks above run at least once a tick.
    if (curl_multi_poll(multi, nullptr, 0, KWaitTickMs, nullptr) != CURLM_OK)
      break;
  }
  // Taken out midway, the transfer stops and its connection is closed.
  curl_multi_remove_handle(multi, curl);
  return code;
}

void TZvHttpTransport::ReportWaiting() {
  // Example with a 5000 ms limit: last activity at 10000 and now at 15001 give 5001, which is over
  // the limit, so the transfer is marked timed out and the wait handler is skipped.
  const qint64 now = NowMs();
  if (FReadTimeoutMs > 0 && now - FLastActivityMs > FReadTimeoutMs) {
    FTimedOut = true;
    return;
  }
  // Fires only after a full tick since both the last activity and the last report; activity at
  // 1000 and a report at 1150 allow the next one at 1250 at the earliest.
  if (now - qMax(FLastActivityMs, FLastWaitReportMs) < KWaitTickMs || !*FOnWait)
    return;
  FLastWaitReportMs = now;
  // The exception is stored rather than let through curl's C frames; Drive sees FCallbackError and
  // stops, and Outcome rethrows it.
  try {
    (*FOnWait)();
  } catch (...) {
    FCallbackError = std::current_exception();
  }
}

// Every option an earlier request could have changed is set again, because the easy handle is
// reused from one Perform to the next.
void TZvHttpTransport::SetOptions(const TZvHttpRequest &ARequest, const TSList &AHeaders) {
  CURL *curl = FCurl;
  curl_easy_setopt(curl, CURLOPT_URL, ARequest.Url.constData());
  // Only http and https URLs are accepted; curl fails any other scheme.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_PROXY, ""); // also ignores proxy variables
  // Redirects are not followed, so a 3xx head reaches the head handler as the final response.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its time-outs, which matters when Perform runs off the main
  // thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, AHeaders.List);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(ARequest.ConnectTimeoutMs));
  // The buffer is a member so it outlives the transfer; BeginTransfer clears it and Outcome reads
  // it.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, FErrorBuffer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TCallbacks::Header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TCallbacks::Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TCallbacks::Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  // Progress calls are needed so that a cancel or a stored error aborts the transfer even while no
  // data moves, and so that moving counts refresh the activity clock.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  // Large pieces keep the per-piece work (progress events, writes) small.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);

  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L); // also clears a previous POST or HEAD
  // Any other method is sent as a plain GET.
  if (ARequest.Method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (ARequest.Method == "POST") {
    // The size is set before COPYPOSTFIELDS so curl copies exactly Body.size() bytes, zero bytes
    // included, instead of measuring a C string.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(ARequest.Body.size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, ARequest.Body.constData());
  }
}

// Stores pointers to the caller's handlers, which live in Perform's frame until EndTransfer clears
// them. FCancel is reset here, so a Disconnect that came while idle only swapped the handles and
// does not cancel this request.
void TZvHttpTransport::BeginTransfer(const THeadHandler &AOnHead, const TBodyHandler &AOnBody,
                                     const TWaitHandler &AOnWait, int AReadTimeoutMs) {
  FTimedOut = false;
  FHeadDone = false;
  FHead = {};
  FOnHead = &AOnHead;
  FOnBody = &AOnBody;
  FOnWait = &AOnWait;
  FCallbackError = nullptr;
  FReadTimeoutMs = AReadTimeoutMs;
  // The read time limit counts from here until the first callback moves the clock.
  FLastActivityMs = NowMs();
  FLastWaitReportMs = 0;
  FLastDlNow = 0;
  FLastUlNow = 0;
  FErrorBuffer[0] = 0;
  FCancel = false;
  FInPerform = true;
}

void TZvHttpTransport::EndTransfer() {
  // Unhooks the header list Perform is about to free, so the kept handle holds no pointer to it.
  curl_easy_setopt(static_cast<CURL *>(FCurl), CURLOPT_HTTPHEADER, nullptr);
  // Cleared so no later callback can reach Perform's arguments once they are gone.
  FOnHead = nullptr;
  FOnBody = nullptr;
  FOnWait = nullptr;
  const std::lock_guard lock(FHandleMutex);
  FInPerform = false;
  // After a cancel or a handler error both handles are replaced, which drops the connection cache;
  // the cookies stay in the share.
  if (FCallbackError || FCancel)
    NewHandle();
}

// The order sets precedence: a handler's exception, then a cancel, then a read time-out, then
// curl's own failure, then a missing final head. A cancel during a transfer that also timed out
// returns Cancelled.
TZvHttpResult TZvHttpTransport::Outcome(int ACurlCode) {
  if (FCallbackError)
    std::rethrow_exception(std::exchange(FCallbackError, nullptr));
  if (FCancel)
    return {TZvHttpResult::Cancelled, {}};
  if (FTimedOut)
    return {TZvHttpResult::Failed, QStringLiteral("Read timed out.")};
  // Uses curl's detailed message when it wrote one, else the generic text for the code.
  if (ACurlCode != CURLE_OK)
    return {TZvHttpResult::Failed,
            QString::fromUtf8(FErrorBuffer[0] ? FErrorBuffer : curl_easy_strerror(CURLcode(ACurlCode)))};
  // curl may report success even though no head of status 200 or above arrived, such as when the
  // peer closed after a 1xx head only.
  if (!FHeadDone)
    return {TZvHttpResult::Failed, QStringLiteral("The server sent no response.")};
  return {TZvHttpResult::Done, {}};
}

// Returns false to stop the transfer.
bool TZvHttpTransport::HandleHeaderLine(QByteArray ALine) {
  if (FHeadDone)
    return true; // trailers of a chunked body
  // curl passes each header line with its CRLF; stripping both characters lets the empty line that
  // ends a head be recognised.
  while (ALine.endsWith('\n') || ALine.endsWith('\r'))
    ALine.chop(1);
  // Each status line starts a new head, discarding the headers of any 1xx response before it.
  // "HTTP/1.1 204 No Content" splits on spaces into status 204; a line with no space gives 0.
  if (ALine.startsWith("HTTP/")) {
    FHead = {};
    FHead.StatusLine = ALine;
    const QList<QByteArray> parts = ALine.split(' ');
    FHead.StatusCode = parts.size() > 1 ? parts[1].toInt() : 0;
  } else if (ALine.isEmpty()) {
    if (FHead.StatusCode >= 200) { // a 1xx head is followed by the real one
      FHeadDone = true;
      if (*FOnHead)
        (*FOnHead)(FHead);
    }
  } else if (const qsizetype colon = ALine.indexOf(':'); colon > 0) {
    // Lines without a colon, or starting with one, are dropped; name and value are trimmed, so
    // "Content-Type : text/html" becomes ("Content-Type", "text/html").
    FHead.Headers.append({ALine.left(colon).trimmed(), ALine.mid(colon + 1).trimmed()});
  }
  // Returning false makes curl abort with a write error, so a Disconnect takes effect between
  // header lines.
  return !FCancel;
}


// Any header byte counts as activity for the read limit. A thrown error is stored and 0 is
// returned, which curl treats as a failed write and aborts on.
size_t TZvHttpTransport::TCallbacks::Header(char *AData, size_t ASize, size_t ACount, void *AThis) {
  auto *self = static_cast<TZvHttpTransport *>(AThis);
  const size_t size = ASize * ACount;
  self->FLastActivityMs = NowMs();
  try {
    return self->HandleHeaderLine(QByteArray(AData, qsizetype(size))) ? size : 0;
  } catch (...) {
    self->FCallbackError = std::current_exception();
    return 0;
  }
}

// Pieces go to the handler unbuffered. A cancel seen after the handler ran also aborts, so the
// piece just delivered is the last.
size_t TZvHttpTransport::TCallbacks::Write(char *AData, size_t ASize, size_t ACount, void *AThis) {
  auto *self = static_cast<TZvHttpTransport *>(AThis);
  const size_t size = ASize * ACount;
  self->FLastActivityMs = NowMs();
  try {
    if (*self->FOnBody)
      (*self->FOnBody)(AData, qsizetype(size));
  } catch (...) {
    self->FCallbackError = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return self->FCancel ? CURL_WRITEFUNC_ERROR : size;
}

// A non-zero return aborts the transfer, so a cancel or a stored error also stops the connecting
// and sending phases, where no data callback runs.
int TZvHttpTransport::TCallbacks::Progress(void *AThis, curl_off_t, curl_off_t ADlNow, curl_off_t, curl_off_t AUlNow) {
  auto *self = static_cast<TZvHttpTransport *>(AThis);
  if (self->FCancel || self->FCallbackError)
    return 1;
  // Counts moving is activity; the read time limit is checked by Drive.
  if (ADlNow != self->FLastDlNow || AUlNow != self->FLastUlNow) {
    self->FLastDlNow = ADlNow;
    self->FLastUlNow = AUlNow;
    self->FLastActivityMs = NowMs();
  }
  return 0;
}
