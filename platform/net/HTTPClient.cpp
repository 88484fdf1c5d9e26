/*
 * Builds a multipart/form-data POST and sends it through the request engine. TMultipartFormData
 * collects text fields and host files, and MultipartBody serialises them under a random boundary
 * at send time. THTTPClient::Post then runs a cookie-less engine whose body callback writes into a
 * TStringStream, a growable byte buffer with a write position.
 */
#include "platform/net/HTTPClient.h"

#include "platform/machine/ZvError.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvHostPath.h"
#include "platform/machine/ZvUnixCalls.h"
#include "platform/net/ZvHttpEngine.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>

namespace {
// The client follows redirects as the platform client does, up to this many.
constexpr int MaxRedirects = 5;

// A name or file name inside a quoted header parameter, as browsers write it.
QByteArray Quoted(const QString &AText) {
  // Escaping the quote and line breaks stops a name from closing the quoted parameter or ending
  // the header; a"b becomes "a%22b".
  QByteArray out = AText.toUtf8();
  out.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
  return '"' + out + '"';
}

// The multipart/form-data body (RFC 7578); a file is read whole now.
// Raises EZvError when a file cannot be read.
QByteArray MultipartBody(const TMultipartFormData &ASource, const QByteArray &ABoundary) {
  QByteArray body;
  for (const TMultipartFormData::TPart &part : ASource.Parts()) {
    body += "--" + ABoundary + "\r\nContent-Disposition: form-data; name=" + Quoted(part.Name);
    if (part.HostFile.isEmpty()) {
      body += "\r\n\r\n" + part.Value.toUtf8() + "\r\n";
      continue;
    }
    // The file is read again at send time, so a file removed since AddFile raises here.
    QFile file(part.HostFile);
    if (!file.open(QIODevice::ReadOnly))
      throw EZvError(QStringLiteral("Cannot open file \"%1\"").arg(part.HostFile));
    body += "; filename=" + Quoted(HostNameOf(part.HostFile)) +
            "\r\nContent-Type: application/octet-stream\r\n\r\n" + file.readAll() + "\r\n";
  }
  return body + "--" + ABoundary + "--\r\n";
}
} // namespace

void TStringStream::Write(const char *AData, qint64 ACount) {
  // Writing past the end grows the buffer, and writing inside overwrites. With 10 bytes, position
  // 4 and 8 bytes written, both the size and the position become 12.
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
  if (host.isEmpty())
    RaiseOSError(ENOENT, QStringLiteral("Cannot open file"), AFilePath);
  if (!OpenHandle(host, O_RDONLY))
    RaiseOSError(errno, QStringLiteral("Cannot open file"), AFilePath);
  FParts.append({AFieldName, {}, host});
}

int THTTPClient::Post(const QString &AURL, const TMultipartFormData &ASource, TStringStream &AResponse) {
  // A random 64-bit hex number keeps the boundary unlikely to occur inside a file's bytes.
  const QByteArray boundary = "ZvClientBoundary" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
  TZvHttpRequest request;
  request.Method = "POST";
  request.Url = AURL.toUtf8();
  request.Headers = {"Content-Type: multipart/form-data; boundary=" + boundary};
  request.Body = MultipartBody(ASource, boundary);
  request.MaxRedirects = MaxRedirects;
  request.SystemProxy = true; // as the platform's client takes the machine's settings
  request.ConnectTimeoutMs = ConnectionTimeout;
  request.StallTimeoutMs = ResponseTimeout;
  TZvHttpEngine engine(TZvHttpEngine::NoCookies);
  const TZvHttpOutcome outcome = engine.Perform(request, {}, [&AResponse](const char *AData, qsizetype ASize) {
    AResponse.Write(AData, ASize);
  });
  // Every outcome but Done raises, a cancel included; an answer with an error status still returns
  // its code.
  if (outcome.Kind != TZvHttpOutcome::Done)
    throw EZvError(QStringLiteral("Error sending data to %1: %2").arg(AURL, outcome.Text));
  return engine.Head().StatusCode;
}
