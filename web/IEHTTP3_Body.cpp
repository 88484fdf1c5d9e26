// The request's object path, header block and body, and the multipart variables.
#include "web/IEHTTP3.h"

#include "platform/machine/ZvAnsiCodePage.h"
#include "platform/machine/ZvError.h"
#include "platform/disk/ZvFileIO.h"
#include "web/iiehttp3_funcs.h"


// BuildMultipartBody opens each part with "--" and this value and ends the body with "--", this
// value and "--"; the boundary parameter in content_type comes from the caller and has to name
// this same value.
const QByteArray MultipartBoundary = "-----------------------------7cf87224d2020a";

namespace {

// AFileName is a Windows path; raises EZvOSError when it cannot be read.
QByteArray ReadWholeFile(const QString &AFileName) {
  return FileStreamToBytes(TZvFile(AFileName, TZvFile::fmRead));
}

// Keeps what follows the last backslash or slash: "C:\dir\a.txt" gives "a.txt"; with neither, both
// searches give -1, so the start is 0 and the whole name is kept.
QString FileNamePart(const QString &AFileName) {
  return AFileName.mid(qMax(AFileName.lastIndexOf(u'\\'), AFileName.lastIndexOf(u'/')) + 1);
}

} // namespace

// Reads the host, port and credentials from aURLC2, so the URL must already be cracked there; the
// path and body steps consume getStr and postStr, so a second call sends neither again.
std::shared_ptr<TZvIEHTTPRequest> TIEHTTP::PrepareRequest() {
  auto request = std::make_shared<TZvIEHTTPRequest>();
  request->Agent = http_agent_string;
  request->Host = aURLC2.lpszHostName;
  request->Port = aURLC2.nPort;
  request->UserName = aURLC2.lpszUserName;
  request->Password = aURLC2.lpszPassword;
  // An https URL always travels over TLS; so does any URL on port 443.
  request->Secure = aURLC2.nScheme == INTERNET_SCHEME_HTTPS || aURLC2.nPort == 443;
  request->Method = FRequestMethod;
  request->ObjectPath = BuildObjectPath();
  // ComposeRequest fills ExtraHeaders through the reference while it builds the body.
  request->Body = ComposeRequest(request->ExtraHeaders);
  // The worker signals packets only when an OnPacketRead handler is set.
  request->SignalPackets = bool(FOnPacketRead);
  request->ResetTimeout();
  return request;
}

// Only a GET keeps the URL's query in the path; other methods carry it in the body. A getStr joins
// with "&" when the path already has "?": "/a?x=1" plus "y=2" gives "/a?x=1&y=2". FgetStr is then
// cleared.
QString TIEHTTP::BuildObjectPath() {
  QString path = aURLC2.lpszUrlPath;
  if (FRequestMethod == u"GET")
    path += aURLC2.lpszExtraInfo;
  if (!FgetStr.isEmpty()) {
    FgetStr = (path.contains(u'?') ? QStringLiteral("&") : QStringLiteral("?")) + FgetStr;
    path += FgetStr;
    FgetStr.clear();
  }
  return path;
}

// Header lines are joined by CR LF with none after the last one.
void TIEHTTP::AddExtraHeader(QString &AExtraHeaders, const QString &AHeader) const {
  if (!AExtraHeaders.isEmpty())
    AExtraHeaders += QStringLiteral("\r\n");
  AExtraHeaders += AHeader;
}

QByteArray TIEHTTP::ComposeRequest(QString &AExtraHeaders) {
  AExtraHeaders.clear();
  // A GET never has a body; other methods start from the stored extra-info bytes without their
  // leading "?".
  QByteArray body = FRequestMethod == u"GET" ? QByteArray() : _lpSzExtraInfo_Bytes;
  if (body.startsWith('?'))
    body.remove(0, 1);
  // A postStr replaces the body with the URL query followed by postStr, as UTF-8, and is cleared
  // once used.
  if (!FpostStr.isEmpty()) {
    if (!body.isEmpty())
      FpostStr = u'&' + FpostStr;
    if (FRequestMethod == u"GET")
      throw EZvError(QStringLiteral("No poststr allowed in GET method"));
    // The query keeps no "?" in a form body.
    QString query = aURLC2.lpszExtraInfo;
    if (query.startsWith(u'?'))
      query.remove(0, 1);
    body = TextToUtf8(query + FpostStr);
    FpostStr.clear();
  }
  // POST falls back to a form-urlencoded type and GET drops any type; other methods keep
  // content_type as the caller set it.
  if (FRequestMethod == u"POST" && content_type.isEmpty())
    content_type = QStringLiteral("application/x-www-form-urlencoded");
  else if (FRequestMethod == u"GET")
    content_type.clear();
  if (!content_type.isEmpty()) {
    // A bare type gets its header name added: "text/xml" becomes "Content-Type: text/xml".
    if (!content_type.contains(QStringLiteral("Content-Type:")))
      content_type = QStringLiteral("Content-Type: ") + content_type;
    AddExtraHeader(AExtraHeaders, content_type);
  }
  // Basic credentials are the base64 of the ANSI text "user:password".
  if (!proxy_username.isEmpty())
    AddExtraHeader(AExtraHeaders, QStringLiteral("Proxy-Authorization: Basic ") +
                                      QString::fromLatin1(Base64Encode(UnicodeToAnsi(proxy_username + u':' + proxy_password))));
  if (!request_headers.isEmpty())
    AddExtraHeader(AExtraHeaders, request_headers.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
  // Any content type that mentions "multipart", in any case, turns the url-encoded body into form
  // parts.
  if (content_type.toLower().contains(QStringLiteral("multipart")))
    body = BuildMultipartBody(body);
  return body;
}

// Each "name=value" pair of the query becomes a binary variable. On any failure, error_msg is set
// and the body comes back empty. Text variables are written first, then binary ones. Field names
// go out as ANSI and text values as UTF-8.
QByteArray TIEHTTP::BuildMultipartBody(const QByteArray &AQuery) {
  QByteArray query = AQuery;
  if (!query.isEmpty()) {
    if (query.startsWith('&'))
      query.remove(0, 1);
    for (const QByteArray &piece : SplitByChar(query, '&')) {
      const QList<QByteArray> parts = SplitByChar(piece, '=');
      // "a=" splits into one piece only, so it has no value to post either.
      if (parts.size() != 2) {
        error_msg = QStringLiteral("could not convert ") + AnsiToUnicode(piece) + QStringLiteral(" to multipart");
        return {};
      }
      AddMultipartVarA(AnsiToUnicode(parts[0]), parts[1]);
    }
  }
  // An empty multipart body is refused rather than sent with only the closing boundary.
  if (multipartVars.isEmpty() && multipartBinaryVars.isEmpty()) {
    error_msg = QStringLiteral("multipart error: no variables to post");
    return {};
  }
  const QByteArray separator = "--" + MultipartBoundary + "\r\n";
  QByteArray body;
  for (const TMultipartVar &var : multipartVars)
    body += separator + "Content-Disposition: form-data; name=\"" + UnicodeToAnsi(var.f) + "\"\r\n\r\n" +
            TextToUtf8(var.v) + "\r\n";
  for (const TMultipartBinaryVar &var : multipartBinaryVars)
    body += separator + "Content-Disposition: form-data; name=\"" + UnicodeToAnsi(var.f) + "\"; filename=\"" +
            TextToUtf8(var.fn) + "\"\r\nContent-Transfer-Encoding: binary\r\n\r\n" + var.v + "\r\n";
  body += "--" + MultipartBoundary + "--\r\n";
  return body;
}

void TIEHTTP::AddMultipartVar(const QString &field, const QString &value) { AddMultipartVarW(field, value); }

void TIEHTTP::AddMultipartVarW(const QString &field, const QString &value) {
  if (!FMultipartPOST) {
    error_msg = QStringLiteral("tiehttp not in multipart mode");
    return;
  }
  // A field already present gets the new value in its old place; a new field is appended, so the
  // parts keep the order they were first added in.
  for (TMultipartVar &var : multipartVars)
    if (var.f == field) {
      var.v = value;
      return;
    }
  multipartVars.append({field, value});
}

void TIEHTTP::AddMultipartVarA(const QString &field, const QByteArray &value) {
  AddMultipartVarBin(field, QString(), value);
}

void TIEHTTP::AddMultipartVarBin(const QString &field, const QString &fn, const QByteArray &value) {
  if (!FMultipartPOST) {
    error_msg = QStringLiteral("tiehttp not in multipart mode");
    return;
  }
  // Binary variables are kept in a list of their own, so one name may appear once as text and once
  // as binary.
  for (TMultipartBinaryVar &var : multipartBinaryVars)
    if (var.f == field) {
      var.fn = fn;
      var.v = value;
      return;
    }
  multipartBinaryVars.append({field, fn, value});
}

void TIEHTTP::AddMultipartVar_B64(const QString &field, const QByteArray &value) {
  // The bytes travel base64-encoded and wrapped into lines, as a text variable.
  AddMultipartVarW(field, QString::fromLatin1(WrapBase64Lines(Base64Encode(value))));
}

void TIEHTTP::AddMultipartStream(const QString &field, const QByteArray &ms) {
  AddMultipartVar_B64(field, StreamToBytes(ms));
}

void TIEHTTP::AddMultipartFile(const QString &field, const QString &filename) {
  AddMultipartStream(field, ReadWholeFile(filename));
}

void TIEHTTP::AddMultipartFormFile(const QString &field, const QString &filename) {
  // Only the file's name part goes into the filename attribute; the bytes are posted raw.
  AddMultipartVarBin(field, FileNamePart(filename), ReadWholeFile(filename));
}

QByteArray TIEHTTP::FileToB64String(const QString &filename) const {
  return WrapBase64Lines(Base64Encode(ReadWholeFile(filename)));
}
