#include "platform/net/IdHTTP.h"

#include <QRandomGenerator>
#include <QStringDecoder>

namespace {

const QByteArray UserAgentHeader = "User-Agent: Mozilla/3.0 (compatible; Indy Library)";
const QByteArray AcceptHeader = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// AMark and the byte's two upper-case hex digits ("=3D", "%20").
QByteArray HexEscape(char AMark, unsigned char c) {
  static const char Hex[] = "0123456789ABCDEF";
  const char escaped[3] = {AMark, Hex[c >> 4], Hex[c & 15]};
  return QByteArray(escaped, 3);
}

// Quoted-printable (RFC 2045) of UTF-8 text: CRLF stays a line break, lines
// stay within 76 characters through soft breaks.
QByteArray QuotedPrintable(const QByteArray &AText) {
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
    const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEnds);
    const QByteArray piece = literal ? QByteArray(1, char(c)) : HexEscape('=', c);
    if (lineLength + piece.size() > 75) {
      out += "=\r\n";
      lineLength = 0;
    }
    out += piece;
    lineLength += piece.size();
  }
  return out;
}

QString DecodeText(const QByteArray &ABody, const TZvHttpHead &AHead) {
  QByteArray charset;
  for (const QByteArray &param : AHead.Header("Content-Type").split(';')) {
    const QByteArray trimmed = param.trimmed();
    if (trimmed.toLower().startsWith("charset="))
      charset = trimmed.mid(8).replace('"', "");
  }
  QStringDecoder decoder(charset.constData());
  if (charset.isEmpty() || !decoder.isValid())
    decoder = QStringDecoder(QStringDecoder::Utf8);
  return decoder.decode(ABody);
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Bytes a browser percent-encodes in a URL's path and query: blanks, the
// characters RFC 3986 excludes and everything beyond ASCII (as UTF-8); a
// quote also in the query.
bool NeedsPercentEncoding(unsigned char c, bool AInQuery) {
  return c >= 0x80 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}' ||
         (AInQuery && c == '\'');
}

// The URL as sent: control characters refused, since the transport would cut
// the text at a NUL or a server would read a line break as a header's end.
QByteArray RequestUrl(const QString &AURL) {
  for (const char32_t c : AURL.toUcs4())
    if (IsControl(c))
      throw EZvError(QStringLiteral("The URL holds control characters."));
  QByteArray out;
  bool inQuery = false;
  for (const char ch : AURL.toUtf8()) {
    const auto c = static_cast<unsigned char>(ch);
    inQuery = inQuery || c == '?';
    out += NeedsPercentEncoding(c, inQuery) ? HexEscape('%', c) : QByteArray(1, ch);
  }
  return out;
}

} // namespace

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
    body += QuotedPrintable(value.toUtf8()) + "\r\n";
  }
  body += "--" + FBoundary + "--\r\n";
  return body;
}

TIdHTTP::TIdHTTP() = default;

TIdHTTP::~TIdHTTP() = default;

QString TIdHTTP::Post(const QString &AURL, TIdMultiPartFormDataStream *ASource) {
  QByteArray body;
  const TZvHttpHead head =
      Request("POST", AURL, {"Content-Type: " + ASource->RequestContentType()}, ASource->Body(),
              [this, &body, &AURL](const char *AData, qsizetype ASize) {
                if (MaxPostResponseSize >= 0 && body.size() + ASize > MaxPostResponseSize)
                  throw EZvError(QStringLiteral("The response from %1 is larger than %2 bytes.")
                                     .arg(AURL)
                                     .arg(MaxPostResponseSize));
                body.append(AData, ASize);
              });
  return DecodeText(body, head);
}

void TIdHTTP::Head(const QString &AURL) {
  Request("HEAD", AURL, {}, {}, nullptr);
}

void TIdHTTP::Get(const QString &AURL, QIODevice *AResponseContent) {
  Request("GET", AURL, {}, {}, [AResponseContent](const char *AData, qsizetype ASize) {
    if (AResponseContent->write(AData, ASize) != ASize)
      throw EZvError(QStringLiteral("Cannot store the response: %1").arg(AResponseContent->errorString()));
  });
}

void TIdHTTP::Disconnect() {
  std::lock_guard lock(FEngineMutex);
  if (FEngine)
    FEngine->Cancel();
}

TZvHttpEngine &TIdHTTP::Engine() {
  std::lock_guard lock(FEngineMutex);
  if (!FEngine)
    FEngine = std::make_unique<TZvHttpEngine>(TZvHttpEngine::OwnCookies);
  return *FEngine;
}

// Per-request state: turns the transport's callbacks into progress events
// and hands the body of a 2xx answer to the caller's sink.
class TIdHTTP::TTransfer {
public:
  TTransfer(TIdHTTP &AClient, bool AReportsWork, const TBodySink &ASink)
      : FClient(AClient), FReportsWork(AReportsWork), FSink(ASink) {}

  // Takes the final head: notes the response and begins the progress frame.
  void OnHead(const TZvHttpHead &AHead) {
    Head = AHead;
    FClient.FResponse.ResponseCode = AHead.StatusCode;
    FClient.FResponse.ResponseText = QString::fromLatin1(AHead.StatusLine);
    FClient.FResponse.ContentLength = AHead.ContentLength();
    FKeepBody = FSink && AHead.StatusCode / 100 == 2;
    if (FReportsWork) {
      FWorking = true;
      if (FClient.OnWorkBegin)
        FClient.OnWorkBegin(&FClient, wmRead, FClient.FResponse.ContentLength);
    }
  }
  // Passes a piece of a 2xx body on, then reports the count so far.
  void OnBody(const char *AData, qsizetype ASize) {
    if (FKeepBody)
      FSink(AData, ASize);
    FCount += ASize;
    if (FClient.OnWork)
      FClient.OnWork(&FClient, wmRead, FCount);
  }
  void OnWait() {
    if (FClient.OnWaiting)
      FClient.OnWaiting(&FClient);
  }
  // Ends the progress frame that OnHead began.
  void End() {
    if (FWorking && FClient.OnWorkEnd)
      FClient.OnWorkEnd(&FClient, wmRead);
  }

  TZvHttpHead Head;

private:
  TIdHTTP &FClient;
  const bool FReportsWork;
  const TBodySink &FSink;
  bool FWorking = false;
  bool FKeepBody = false;
  qint64 FCount = 0;
};

TZvHttpHead TIdHTTP::Request(const QByteArray &AMethod, const QString &AURL, const QList<QByteArray> &AHeaders,
                                     const QByteArray &ABody, const TBodySink &AOnBody) {
  TZvHttpEngine &engine = Engine();
  if (engine.Busy()) // e.g. started from a progress event of the running transfer
    throw EIdSocketError(QStringLiteral("A request is already running on this client."));
  FURL = AURL;
  FResponse = {};
  const TZvHttpRequest request = NewRequest(AMethod, AURL, AHeaders, ABody);

  TTransfer transfer(*this, AMethod != "HEAD", AOnBody);
  TZvHttpOutcome result;
  // The end event runs the caller's handler, which may raise, also after a
  // failure: not from a scope guard, whose destructor may not throw.
  try {
    result = engine.Perform(
        request, [&transfer](const TZvHttpHead &AHead) { transfer.OnHead(AHead); },
        [&transfer](const char *AData, qsizetype ASize) { transfer.OnBody(AData, ASize); },
        [&transfer] { transfer.OnWait(); });
  } catch (...) {
    transfer.End();
    throw;
  }
  transfer.End();
  RaiseFailure(result, transfer.Head);
  return transfer.Head;
}

TZvHttpRequest TIdHTTP::NewRequest(const QByteArray &AMethod, const QString &AURL, const QList<QByteArray> &AHeaders,
                                   const QByteArray &ABody) const {
  TZvHttpRequest request;
  request.Method = AMethod;
  request.Url = RequestUrl(AURL);
  request.Headers = QList<QByteArray>{UserAgentHeader, AcceptHeader} + AHeaders;
  request.Body = ABody;
  request.ConnectTimeoutMs = ConnectTimeout;
  request.StallTimeoutMs = ReadTimeout;
  request.ReceiveBufferBytes = 512 * 1024; // fewer progress events per download
  return request;
}

void TIdHTTP::RaiseFailure(const TZvHttpOutcome &AResult, const TZvHttpHead &AHead) const {
  if (AResult.Kind == TZvHttpOutcome::Cancelled)
    throw EIdConnClosedGracefully();
  if (AResult.Kind == TZvHttpOutcome::Failed)
    throw EIdSocketError(AResult.Text);
  const bool redirect = AHead.StatusCode / 100 == 3 && !AHead.Header("Location").isEmpty();
  if (AHead.StatusCode / 100 != 2 && !redirect)
    throw EIdHTTPProtocolException(AHead.StatusCode, FResponse.ResponseText);
}
