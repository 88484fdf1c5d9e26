#pragma once
// TIEHTTP: one HTTP GET or POST at a time through WinInet, the response kept
// in memory as bytes and as text lines. Execute looks synchronous: the
// request runs on a worker (iehttp4_thread) while Execute waits in a watch
// loop that reports progress, honours StopRequest and ends the request after
// Timeout seconds without received data. Failures are raised as EZvError
// with the texts "wininet error # ...", "tiehttp error: ..." and
// "TIEHTTP: no url in execute method"; a stop or a time-out raises nothing
// and sets error_code (IEHTTPStopped, IEHTTPTimedOut).
//
// The component lives on one thread (the caller's); the worker never
// touches it. The object path and the request body are composed on the
// caller's thread just before the worker starts.
#include "platform/net/ZvWinInet.h"
#include "web/iehttp4_thread.h"
#include "web/ZvResultLines.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

struct TMultipartVar {
  QString f;
  QString v;
};

struct TMultipartBinaryVar {
  QString f;
  QString fn;
  QByteArray v;
};

// The fixed boundary of every multipart body.
extern const QByteArray MultipartBoundary;

// The values of TIEHTTP::error_code besides 0: how a request that raised
// nothing ended.
constexpr qint32 IEHTTPTimedOut = 100;
constexpr qint32 IEHTTPStopped = 101;

// "(Timeout)" and the like for a WinInet error number.
QString WinInetErrorText(qint32 ACode);

class TIEHTTP : public QObject {
public:
  using TNotifyEvent = std::function<void(TIEHTTP *Sender)>;

  explicit TIEHTTP(QObject *AOwner = nullptr);
  // No request may be running.
  ~TIEHTTP() override;

  void Execute();
  void ExecuteURL(const QString &url);
  void StopRequest(bool wait = false);
  bool Canceled() const { return error_code == IEHTTPStopped; }
  bool CheckIEOnline() const;

  float GetProgress() const;
  float GetProgressPercentage() const;
  QString GetStringPercentage() const;

  qint32 GetResponseHeaderIdx(const QString &header_name) const;
  qint32 GetRequestHeaderIdx(const QString &header_name) const;
  QString GetResponseHeaderValue(const QString &header_name) const;
  QString GetRequestHeaderValue(const QString &header_name) const;
  void AddRequestHeader(const QString &header_name, const QString &value);
  void DeleteRequestHeader(const QString &header_name);

  // Multipart variables; refused with error_msg "tiehttp not in multipart
  // mode" unless MultipartPOST. The file operations raise EZvError when the
  // file cannot be read.
  void AddMultipartVar(const QString &field, const QString &value);
  void AddMultipartVarW(const QString &field, const QString &value);
  void AddMultipartVarA(const QString &field, const QByteArray &value);
  void AddMultipartVarBin(const QString &field, const QString &fn, const QByteArray &value);
  void AddMultipartVar_B64(const QString &field, const QByteArray &value);
  void AddMultipartStream(const QString &field, const QByteArray &ms);
  void AddMultipartFile(const QString &field, const QString &filename);
  void AddMultipartFormFile(const QString &field, const QString &filename);
  QByteArray FileToB64String(const QString &filename) const;

  // Properties.
  QString postStr() const { return FpostStr; }
  void SetpostStr(const QString &AValue);
  QString getStr() const { return FgetStr; }
  void SetgetStr(const QString &AValue);
  QString URL() const { return FUrl; }
  void SetURL(const QString &AValue);
  qint32 Timeout() const { return fTimeout; }
  void SetTimeout(qint32 AValue) { fTimeout = AValue; }
  qint32 TimerIntervalSeconds() const { return fTimerIntervalSeconds; }
  void SetTimerIntervalSeconds(qint32 AValue) { fTimerIntervalSeconds = AValue; }
  bool BlockingMode() const { return fBlockingMode; }
  void SetBlockingMode(bool AValue) { fBlockingMode = AValue; }
  QString RequestMethod() const { return FRequestMethod; }
  void SetRequestMethod(const QString &AValue);
  bool MultipartPOST() const { return FMultipartPOST; }
  void SetMultipartPOST(bool AValue);
  TNotifyEvent OnPacketRead() const { return FOnPacketRead; }
  void SetOnPacketRead(const TNotifyEvent &AValue) { FOnPacketRead = AValue; }
  TNotifyEvent OnTimer() const { return FOnTimer; }
  void SetOnTimer(const TNotifyEvent &AValue) { FOnTimer = AValue; }

  // Public fields.
  QString url1;
  std::unique_ptr<TTimeout> ie_thread; // the worker, kept between requests
  bool ie_thread_finished = true;
  qint32 error = 0;
  QString error_msg;
  QString http_agent_string;
  TZvResultLines result_sl; // made on first read
  QByteArray result_ms;
  QByteArray result_raw;
  QStringList cookies;
  QStringList request_headers;
  QStringList response_headers;
  qint32 error_code = 0;
  qint32 working_status = 0;
  qint32 bytes_read_total = 0;
  QString content_type;
  quint32 ContentSize = 0;
  QList<TMultipartVar> multipartVars;
  QList<TMultipartBinaryVar> multipartBinaryVars;
  URL_COMPONENTS aURLC2;
  QString username, password;
  // Sent as Proxy-Authorization to the system's proxy alone; no server sees them.
  QString proxy_username, proxy_password;
  qint32 debug_total_packets = 0, debug_total_packet_events = 0, debug_total_timer_events = 0;
  char unzip_method = 0;
  bool allow_compression = false;

protected:
  QString FpostStr;
  QString FgetStr;
  QString FRequestMethod;
  bool FMultipartPOST = false;
  QString FUrl;
  TNotifyEvent FOnPacketRead, FOnTimer;

private:
  void CrackURL();
  void ResetTimeout();
  // Composes what the worker sends; leaves a multipart error in error_msg.
  // Raises EZvError for a postStr on a GET.
  std::shared_ptr<TZvIEHTTPRequest> PrepareRequest();
  QString BuildObjectPath();
  QByteArray ComposeRequest(QString &AExtraHeaders);
  QByteArray BuildMultipartBody(const QByteArray &AQuery);
  void AddExtraHeader(QString &AExtraHeaders, const QString &AHeader) const;
  void WatchLoop(TZvIEHTTPRequest &ARequest);
  void TakeHead(TZvIEHTTPRequest &ARequest);
  void CompleteResponse();
  void CheckBusy(const QString &AMessage) const;

  QByteArray _lpSzExtraInfo_Bytes;
  qint32 fTimeout = 90;
  qint32 fTimerIntervalSeconds = 0;
  std::atomic<bool> flag_request_to_stop{false};
  bool flag_timeout_occured = false;
  bool fBlockingMode = true;
  qint64 last_packet_processed_dt = 0;
  qint64 last_timer_procesed_dt = 0;
  bool timer_ever_called = false;
  qint64 timeout_datetime = 0;
};
