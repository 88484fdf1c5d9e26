#pragma once
// The HTTP transfer component of the download client: an HTTP/1.1 client in
// the manner of Indy's TIdHTTP, with a multipart form body. It always goes
// direct, whatever proxy the environment names.
#include "platform/machine/ZvError.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/net/ZvHttpEngine.h"

enum TWorkMode { wmRead, wmWrite };

// A failure of the connection (refused, unreachable, dropped, timed out).
class EIdSocketError : public EZvError {
public:
  using EZvError::EZvError;
};

// An answer whose status is neither 2xx nor a redirection naming a new
// location; the text is the status line.
class EIdHTTPProtocolException : public EZvError {
public:
  EIdHTTPProtocolException(int AErrorCode, const QString &AStatusLine)
      : EZvError(AStatusLine), FErrorCode(AErrorCode) {}
  int ErrorCode() const { return FErrorCode; }

private:
  int FErrorCode;
};

// The transfer was cut short by Disconnect.
class EIdConnClosedGracefully : public EZvError {
public:
  EIdConnClosedGracefully() : EZvError(QStringLiteral("Connection Closed Gracefully.")) {}
};

// A multipart/form-data body: one part per field, in the order added.
class TIdMultiPartFormDataStream {
public:
  TIdMultiPartFormDataStream();
  void AddFormField(const QString &AFieldName, const QString &AFieldValue);
  // "multipart/form-data; boundary=..."
  QByteArray RequestContentType() const;
  // The whole body, closing delimiter included.
  QByteArray Body() const;

private:
  QByteArray FBoundary;
  QList<QPair<QString, QString>> FFields;
};

struct TIdHTTPResponse {
  int ResponseCode = 0;
  QString ResponseText;     // the status line
  qint64 ContentLength = -1; // -1 when the answer announces none
};

class TIdHTTP {
public:
  TIdHTTP();
  ~TIdHTTP();
  TIdHTTP(const TIdHTTP &) = delete;
  TIdHTTP &operator=(const TIdHTTP &) = delete;

  // Progress events, raised on the caller's thread while a response body is read.
  std::function<void(TIdHTTP *ASender, TWorkMode AWorkMode, qint64 AWorkCountMax)> OnWorkBegin;
  std::function<void(TIdHTTP *ASender, TWorkMode AWorkMode, qint64 AWorkCount)> OnWork;
  std::function<void(TIdHTTP *ASender, TWorkMode AWorkMode)> OnWorkEnd;
  // Raised on the caller's thread about every ZvPumpTickMs while a request of
  // any method runs, in every phase and whatever arrives: connecting,
  // sending, a head or trailers that trickle, the body. It lets the caller
  // handle its messages, and Disconnect, however the peer behaves.
  std::function<void(TIdHTTP *ASender)> OnWaiting;

  // Time limits in milliseconds; 0 means none.
  int ConnectTimeout = 0;
  int ReadTimeout = 0; // longest wait for the next byte
  // Longest body Post accepts; a longer one stops the transfer and raises
  // EZvError. -1 means no limit.
  qint64 MaxPostResponseSize = -1;

  // A URL with control characters raises EZvError before anything is sent;
  // blanks and other characters a URL cannot hold are percent-encoded.
  QString Post(const QString &AURL, TIdMultiPartFormDataStream *ASource);
  void Head(const QString &AURL);
  // Writes the response body into AResponseContent at its current position.
  void Get(const QString &AURL, QIODevice *AResponseContent);
  // Closes the connection at once; callable from inside a progress event and
  // from another thread while a request runs.
  void Disconnect();

  const TIdHTTPResponse &Response() const { return FResponse; }
  // The URL of the latest request, as full text.
  QString URL() const { return FURL; }

private:
  using TBodySink = std::function<void(const char *, qsizetype)>;
  class TTransfer;
  // Sends one request; AOnBody receives the body of a 2xx answer only.
  TZvHttpHead Request(const QByteArray &AMethod, const QString &AURL, const QList<QByteArray> &AHeaders,
                              const QByteArray &ABody, const TBodySink &AOnBody);
  // The transport's request: fixed headers first, then AHeaders.
  TZvHttpRequest NewRequest(const QByteArray &AMethod, const QString &AURL, const QList<QByteArray> &AHeaders,
                            const QByteArray &ABody) const;
  // Raises what the outcome and the final status mean to the caller.
  void RaiseFailure(const TZvHttpOutcome &AResult, const TZvHttpHead &AHead) const;

  // The engine, made at the first request.
  TZvHttpEngine &Engine();

  // Made at the first request, so that a client made at start-up does not
  // wait for libcurl to open; keeps the connection and the cookies between
  // requests. FEngineMutex guards its making against a Disconnect from
  // another thread.
  std::unique_ptr<TZvHttpEngine> FEngine;
  std::mutex FEngineMutex;
  TIdHTTPResponse FResponse;
  QString FURL;
};
