#pragma once
// The worker of the web request component and the request state it shares
// with the component's watch loop.
//
// The worker never sees the component: it works on a TZvIEHTTPRequest that
// both hold by reference count. What to send is fixed before the worker
// starts; while it runs the loop reads only the atomics; the response fields
// are read once Finished is set. A loop that stops waiting (stop, time-out)
// marks the request abandoned and drops its reference; the worker then ends
// on its own (its handles are closed) and its results go nowhere. The event
// lives as long as either side holds the request.
//
// The worker uses only the WinInet stand-in, which is safe on any thread; it
// reads no machine facts.
#include "platform/machine/ZvEvent.h"
#include "platform/net/ZvWinInet.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

struct TZvIEHTTPRequest {
  // What to send.
  QString Agent;
  QString Host;
  quint16 Port = 0;
  QString UserName, Password;
  bool Secure = false;
  QString Method;
  QString ObjectPath;
  QString ExtraHeaders;
  QByteArray Body;
  bool SignalPackets = false; // wake the loop after every stored read

  // Shared while the worker runs.
  std::atomic<bool> Finished{false};
  std::atomic<bool> Stopping{false}; // the loop gave up: stop or time-out
  std::atomic<qint32> BytesReadTotal{0};
  std::atomic<quint32> ContentSize{0};
  std::atomic<qint32> DebugTotalPackets{0};
  std::atomic<qint64> LastPacketReadMs{0};
  // When the inactivity time-out last started again; the loop adds the
  // component's current Timeout to it.
  std::atomic<qint64> LastResetMs{0};
  std::atomic<HINTERNET> hSession{nullptr}, hConnect{nullptr}, hFile{nullptr};
  TZvEvent Event;

  // The response body; the worker's until Finished.
  QByteArray Result;

  // The head, errors and the abandon mark are handed over under the lock;
  // the worker writes them only while the loop waits, so a loop that gave
  // up still gets the head that arrived.
  std::mutex ErrorMutex;
  bool HeadersRead = false;
  QStringList Cookies;
  bool RawHeadersRead = false;
  QStringList ResponseHeaders;
  bool Abandoned = false;
  qint32 Error = 0;
  QString ErrorMsg;

  // The request sequence; runs on the worker.
  void ProcessReadRequest();
  // Closes the three handles; each is taken atomically, so each is closed
  // exactly once whichever thread (worker or loop) comes first.
  void CloseHandles();
  // Closes the session so that the worker's pending call fails; then the
  // worker's errors and head are no longer taken. AError/AErrorMsg get what
  // it recorded before; the head fields keep what it stored.
  void Abandon(qint32 &AError, QString &AErrorMsg);
  void ResetTimeout();

private:
  // Opens, sends and reads; ends at the first failure or at a stop, with
  // AError or AErrorMsg set for the failure.
  void SendAndRead(qint32 &AError, QString &AErrorMsg);
  void ReadResponseHeaders();
  // False (with AErrorMsg) when the body would pass the 32-bit counters;
  // AError when a read fails for good.
  void ReadResponseBody(qint32 &AError, QString &AErrorMsg);
};


// TTimeout, the system's name, is the component's worker thread, not a timer.
//
// The worker thread of one component, kept between its requests and handed
// one request at a time. A worker still busy with a request the component
// abandoned (stop, time-out) is left to finish it alone: Start refuses it,
// and the component takes a new worker. Dropping a worker lets its thread
// end once it is idle, without waiting for it.
class TTimeout {
public:
  TTimeout();
  ~TTimeout();
  TTimeout(const TTimeout &) = delete;
  TTimeout &operator=(const TTimeout &) = delete;

  // Runs ProcessReadRequest of ARequest on the worker, then sets Finished
  // and signals the event. False, doing nothing, while the worker is busy.
  bool Start(std::shared_ptr<TZvIEHTTPRequest> ARequest);

private:
  struct TState {
    std::mutex Mutex;
    std::condition_variable Wake;
    std::shared_ptr<TZvIEHTTPRequest> owner_ie; // the request to run; null when idle
    bool Busy = false;
    bool Quit = false;
  };
  static void Run(const std::shared_ptr<TState> &AState);
  static void Execute(TZvIEHTTPRequest &ARequest);

  std::shared_ptr<TState> FState;
};
