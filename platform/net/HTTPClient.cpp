#include "platform/net/HTTPClient.h"

#include "platform/machine/ZvError.h"
#include "platform/machine/ZvFileSystem.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace {
// The client follows redirects as the platform client does, up to this many.
constexpr long KMaxRedirects = 5;

struct TCurlDeleter {
  void operator()(CURL *ACurl) const { curl_easy_cleanup(ACurl); }
  void operator()(curl_mime *AMime) const { curl_mime_free(AMime); }
};

size_t WriteToStream(char *AData, size_t ASize, size_t ACount, void *AStream) {
  static_cast<TStringStream *>(AStream)->Write(AData, qint64(ASize * ACount));
  return ASize * ACount;
}

// Ends a transfer on which no byte moved for ALimitMs.
struct TStallWatch {
  qint64 LimitMs;
  curl_off_t LastBytes = -1;
  std::chrono::steady_clock::time_point LastMove = std::chrono::steady_clock::now();
  bool Stalled = false;

  static int OnProgress(void *AThis, curl_off_t, curl_off_t ADownloaded, curl_off_t, curl_off_t AUploaded) {
    auto *watch = static_cast<TStallWatch *>(AThis);
    const auto now = std::chrono::steady_clock::now();
    if (ADownloaded + AUploaded != watch->LastBytes) {
      watch->LastBytes = ADownloaded + AUploaded;
      watch->LastMove = now;
      return 0;
    }
    watch->Stalled = now - watch->LastMove > std::chrono::milliseconds(watch->LimitMs);
    return watch->Stalled ? 1 : 0;
  }
};

[[noreturn]] void RaiseCurl(CURLcode ACode, const char *AErrorBuffer, const QString &AURL) {
  throw EZvError(QStringLiteral("Error sending data to %1: %2")
                     .arg(AURL, QString::fromUtf8(AErrorBuffer[0] ? AErrorBuffer : curl_easy_strerror(ACode))));
}

// Builds the curl form; raises EZvError when curl refuses a part.
curl_mime *BuildMime(CURL *ACurl, const TMultipartFormData &ASource) {
  curl_mime *mime = curl_mime_init(ACurl);
  if (!mime)
    throw std::bad_alloc();
  std::unique_ptr<curl_mime, TCurlDeleter> owner(mime);
  for (const TMultipartFormData::TPart &part : ASource.Parts()) {
    curl_mimepart *field = curl_mime_addpart(mime);
    if (!field)
      throw std::bad_alloc();
    curl_mime_name(field, part.Name.toUtf8().constData());
    if (part.HostFile.isEmpty()) {
      const QByteArray value = part.Value.toUtf8();
      curl_mime_data(field, value.constData(), size_t(value.size()));
    } else if (curl_mime_filedata(field, QFile::encodeName(part.HostFile).constData()) != CURLE_OK) {
      throw EZvError(QStringLiteral("Cannot open file \"%1\"").arg(part.HostFile));
    }
  }
  return owner.release();
}
} // namespace

void TStringStream::Write(const char *AData, qint64 ACount) {
  const qint64 end = FPosition + ACount;
  if (end > FBytes.size())
    FBytes.resize(end);
  std::memcpy(FBytes.data() + FPosition, AData, size_t(ACount));
  FPosition = end;
}

void TStringStream::Clear() {
  FBytes.clear();
  FPosition = 0;
}

void TMultipartFormData::AddField(const QString &AField, const QString &AValue) {
  FParts.append({AField, AValue, {}});
}

void TMultipartFormData::AddFile(const QString &AFieldName, const QString &AFilePath) {
  const QString host = HostPath(AFilePath);
  const int handle = host.isEmpty() ? -1 : ::open(QFile::encodeName(host).constData(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) {
    const int error = host.isEmpty() ? ENOENT : errno;
    throw EZvOSError(quint32(error), QStringLiteral("Cannot open file \"%1\". %2")
                                         .arg(AFilePath, QString::fromLocal8Bit(std::strerror(error))));
  }
  ::close(handle);
  FParts.append({AFieldName, {}, host});
}

int THTTPClient::Post(const QString &AURL, const TMultipartFormData &ASource, TStringStream &AResponse) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
  if (!curl)
    throw std::bad_alloc();
  std::unique_ptr<curl_mime, TCurlDeleter> mime(BuildMime(curl.get(), ASource));
  const QByteArray url = AURL.toUtf8();
  const bool secure = url.toLower().startsWith("https:");
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_slist *headers = curl_slist_append(nullptr, "Expect:"); // never wait for "100 Continue"
  if (!headers)
    throw std::bad_alloc();
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.constData());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never leaves TLS once a request was made over it.
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, KMaxRedirects);
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, mime.get());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &WriteToStream);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &AResponse);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, long(ConnectionTimeout));
  TStallWatch stall{ResponseTimeout};
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &TStallWatch::OnProgress);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &stall);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = curl_easy_perform(curl.get());
  curl_slist_free_all(headers);
  if (stall.Stalled)
    RaiseCurl(CURLE_OPERATION_TIMEDOUT, "The operation timed out", AURL);
  if (code != CURLE_OK)
    RaiseCurl(code, errorBuffer, AURL);
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  return int(status);
}
