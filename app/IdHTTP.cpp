/*
 * A small HTTP client over TZvHttpTransport. Post sends a multipart form and returns the answer as
 * text, Head fetches only the head, and Get streams the body into a device. All three go through
 * Request. Request refuses to start while the transport is busy, resets FResponse and adds the
 * fixed User-Agent and Accept headers. It reports progress through OnWorkBegin, OnWork and
 * OnWorkEnd, and turns a cancelled, failed or non-2xx outcome into an exception.
 */
#include "app/IdHTTP.h"

#include "platform/ZvHttpTransport.h"

#include <QRandomGenerator>
#include <QStringDecoder>

namespace {

const QByteArray UserAgentHeader = "User-Agent: Mozilla/3.0 (compatible; Indy Library)";
const QByteArray AcceptHeader = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// Quoted-printable (RFC 2045) of UTF-8 text: CRLF stays a line break, lines
// stay within 76 characters through soft breaks.
QByteArray QuotedPrintable(const QByteArray &AText) {
  static const char Hex[] = "0123456789ABCDEF";
  QByteArray out;
  qsizetype lineLength = 0;
  for (qsizetype i = 0; i < AText.size(); ++i) {
    const auto c = static_cast<unsigned char>(AText[i]);
    if (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') {
      out += "\r\n";
      lineLength = 0;
      ++i;
      continue;
    }
    // Blanks are literal except before a line break or at the end.
    const bool lineEnds = i + 1 == AText.size() || AText.mid(i + 1, 2) == "\r\n";
    // Printable ASCII other than "=" stays as it is. Every other byte is escaped: "=" becomes
    // "=3D", and the UTF-8 bytes of "é" become "=C3=A9".
    const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEnds);
    const char encoded[3] = {'=', Hex[c >> 4], Hex[c & 15]};
    const QByteArray piece = literal ? QByteArray(1, char(c)) : QByteArray(encoded, 3);
    // The limit is 75, not 76, so that the "=" of a soft break still fits. For example, with 74
    // characters already on the line, a 3-character escape gives 77, which is more than 75, so
    // "=\r\n" goes out first and the escape starts the next line.
    if (lineLength + piece.size() > 75) {
      out += "=\r\n";
      lineLength = 0;
    }
    out += piece;
    lineLength += piece.size();
  }
  return out;
}

qint64 ContentLength(const TZvHttpResponseHead &AHead) {
  bool ok = false;
  const qint64 length = AHead.Header("Content-Length").toLongLong(&ok);
  // A missing, unparsable or negative Content-Length gives -1, and progress then has no size to
  // measure against.
  return ok && length >= 0 ? length : -1;
}

QString DecodeText(const QByteArray &ABody, const TZvHttpResponseHead &AHead) {
  QByteArray charset;
  for (const QByteArray &param : AHead.Header("Content-Type").split(';')) {
    const QByteArray trimmed = param.trimmed();
    // If several charset parameters appear, the last one wins. Quotes are dropped, so
    // charset="utf-8" yields utf-8.
    if (trimmed.toLower().startsWith("charset="))
      charset = trimmed.mid(8).replace('"', "");
  }
  QStringDecoder decoder(charset.constData());
  // An empty or unknown charset name falls back to UTF-8.
  if (charset.isEmpty() || !decoder.isValid())
    decoder = QStringDecoder(QStringDecoder::Utf8);
  return decoder.decode(ABody);
}

} // namespace

// The boundary is a fixed prefix followed by two random 64-bit numbers in hex. A new one is drawn
// for each stream.
TIdMultiPartFormDataStream::TIdMultiPartFormDataStream()
    : FBoundary("ZvFormBoundary" + QByteArray::number(QRandomGenerator::system()->generate64(), 16) +
                QByteArray::number(QRandomGenerator::system()->generate64(), 16)) {}

void TIdMultiPartFormDataStream::AddFormField(const QString &AFieldName, const QString &AFieldValue) {
  FFields.append({AFieldName, AFieldValue});
}

QByteArray TIdMultiPartFormDataStream::RequestContentType() const {
  return "multipart/form-data; boundary=" + FBoundary;
}

QByteArray TIdMultiPartFormDataStream::Body() const {
  QByteArray body;
  for (const auto &[name, value] : FFields) {
    body += "--" + FBoundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"\r\n";
    body += "Content-Type: text/plain\r\n";
    body += "Content-Transfer-Encoding: quoted-printable\r\n";
    body += "\r\n";
    // Each value is encoded as quoted-printable UTF-8. The trailing CRLF ends the part before the
    // next boundary line.
    body += QuotedPrintable(value.toUtf8()) + "\r\n";
  }
  body += "--" + FBoundary + "--\r\n";
  return body;
}

TIdHTTP::TIdHTTP() : FTransport(std::make_unique<TZvHttpTransport>()) {}

TIdHTTP::~TIdHTTP() = default;

QString TIdHTTP::Post(const QString &AURL, TIdMultiPartFormDataStream *ASource) {
  QByteArray body;
  const TZvHttpResponseHead head =
      Request("POST", AURL, {"Content-Type: " + ASource->RequestContentType()}, ASource->Body(),
              [&body](const char *AData, qsizetype ASize) { body.append(AData, ASize); });
  return DecodeText(body, head);
}

void TIdHTTP::Head(const QString &AURL) {
  // No body callback is passed, and Request fires no work events for a HEAD.
  Request("HEAD", AURL, {}, {}, nullptr);
}

void TIdHTTP::Get(const QString &AURL, QIODevice *AResponseContent) {
  Request("GET", AURL, {}, {}, [AResponseContent](const char *AData, qsizetype ASize) {
    // A short write raises EZvError from inside the body callback, naming the device's error.
    if (AResponseContent->write(AData, ASize) != ASize)
      throw EZvError(QStringLiteral("Cannot store the response: %1").arg(AResponseContent->errorString()));
  });
}

void TIdHTTP::Disconnect() {
  FTransport->Disconnect();
}

TZvHttpResponseHead TIdHTTP::Request(const QByteArray &AMethod, const QString &AURL, const QList<QByteArray> &AHeaders,
                                     const QByteArray &ABody,
                                     const std::function<void(const char *, qsizetype)> &AOnBody) {
  // This check stops a second transfer from starting on the same transport while one is already
  // running.
  if (FTransport->Busy()) // e.g. started from a progress event of the running transfer
    throw EIdSocketError(QStringLiteral("A request is already running on this client."));
  FURL = AURL;
  // The response is cleared first, so a failed request never leaves the previous code, text or
  // length behind.
  FResponse = {};

  TZvHttpRequest request;
  request.Method = AMethod;
  request.Url = AURL.toUtf8();
  request.Headers = QList<QByteArray>{UserAgentHeader, AcceptHeader} + AHeaders;
  request.Body = ABody;
  request.ConnectTimeoutMs = ConnectTimeout;
  request.ReadTimeoutMs = ReadTimeout;

  TZvHttpResponseHead head;
  bool working = false;
  bool keepBody = false;
  qint64 count = 0;
  auto onHead = [&](const TZvHttpResponseHead &AHead) {
    head = AHead;
    FResponse.ResponseCode = AHead.StatusCode;
    FResponse.ResponseText = QString::fromLatin1(AHead.StatusLine);
    FResponse.ContentLength = ContentLength(AHead);
    // For a non-2xx answer the body bytes still count toward progress, but they are not handed to
    // AOnBody. For example, the body of a 404 is counted but never stored.
    keepBody = AOnBody && AHead.StatusCode / 100 == 2;
    if (AMethod != "HEAD") {
      working = true;
      if (OnWorkBegin)
        OnWorkBegin(this, wmRead, FResponse.ContentLength);
    }
  };
  auto onBody = [&](const char *AData, qsizetype ASize) {
    if (keepBody)
      AOnBody(AData, ASize);
    count += ASize;
    if (OnWork)
      OnWork(this, wmRead, count);
  };

  TZvHttpResult result;
  try {
    // A silent peer still gets progress events, so that the caller can react
    // (and disconnect) while it waits.
    auto onWait = [&] {
      if (working && OnWork)
        OnWork(this, wmRead, count);
    };
    result = FTransport->Perform(request, onHead, onBody, onWait);
  } catch (...) {
    if (working && OnWorkEnd)
      OnWorkEnd(this, wmRead);
    throw;
  }
  if (working && OnWorkEnd)
    OnWorkEnd(this, wmRead);

  if (result.Outcome == TZvHttpResult::Cancelled)
    throw EIdConnClosedGracefully();
  if (result.Outcome == TZvHttpResult::Failed)
    throw EIdSocketError(result.ErrorText);
  // A 3xx counts as success only when it has a Location header. A 3xx without one raises
  // EIdHTTPProtocolException, as any non-2xx answer does.
  const bool redirect = head.StatusCode / 100 == 3 && !head.Header("Location").isEmpty();
  if (head.StatusCode / 100 != 2 && !redirect)
    throw EIdHTTPProtocolException(head.StatusCode, FResponse.ResponseText);
  return head;
}
