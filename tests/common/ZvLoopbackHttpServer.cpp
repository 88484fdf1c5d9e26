/*
 * A loopback HTTP/1.1 server for tests. One thread accepts connections and starts one thread per
 * connection. Each connection thread reads requests one after another and records each one in the
 * shared list. It then takes the next scripted response from the shared queue, or a 500 when the
 * queue is empty, and sends it with the delays, splitting, truncation and ending that the response
 * asks for. The queue, the recorded requests, the thread list and the answer count are all guarded
 * by FMutex. One byte written to the stop pipe wakes every blocked poll, so every loop returns and
 * the destructor can join the threads.
 */
#include "tests/common/ZvLoopbackHttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

// Keeps the default "HTTP/1.1 200 OK" and AddContentLength, so only Content-Type is listed here;
// Answer adds the length header when it sends.
TZvScriptedResponse TZvScriptedResponse::Ok(const QByteArray &ABody, const QByteArray &AContentType) {
  TZvScriptedResponse response;
  response.Headers = {"Content-Type: " + AContentType};
  response.Body = ABody;
  return response;
}

// Replaces the whole header list, yet Answer still adds Content-Length unless AHeaders already
// carries one.
TZvScriptedResponse TZvScriptedResponse::Status(const QByteArray &AStatusLine, const QList<QByteArray> &AHeaders,
                                                const QByteArray &ABody) {
  TZvScriptedResponse response;
  response.StatusLine = AStatusLine;
  response.Headers = AHeaders;
  response.Body = ABody;
  return response;
}

// Scans in arrival order, so among duplicate headers the first one wins.
QByteArray TZvRecordedRequest::Header(const QByteArray &AName) const {
  for (const auto &header : Headers)
    if (header.first.compare(AName, Qt::CaseInsensitive) == 0)
      return header.second;
  return {};
}

// Port 0 lets the kernel pick a free port, which getsockname reads back below.
TZvLoopbackHttpServer::TZvLoopbackHttpServer() : TZvLoopbackHttpServer("127.0.0.1", 0) {}

TZvLoopbackHttpServer::TZvLoopbackHttpServer(const QByteArray &AAddress, quint16 APort) : FAddress(AAddress) {
  // The pipe is made first because the failure path below closes both of its ends.
  if (pipe(FStopPipe) != 0)
    throw std::runtime_error("pipe failed");
  FListenSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;
  if (FListenSocket >= 0)
    setsockopt(FListenSocket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(APort);
  socklen_t length = sizeof address;
  // A failure at any step (no socket, AAddress not a dotted IPv4 address, bind, listen, or reading
  // back the bound address) closes what was opened and throws. An object that is constructed
  // therefore has a listening socket and a known port.
  if (FListenSocket < 0 || inet_pton(AF_INET, AAddress.constData(), &address.sin_addr) != 1 ||
      bind(FListenSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      listen(FListenSocket, 16) != 0 ||
      getsockname(FListenSocket, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    if (FListenSocket >= 0)
      close(FListenSocket);
    close(FStopPipe[0]);
    close(FStopPipe[1]);
    throw std::runtime_error("cannot listen on loopback");
  }
  // With APort 0 this is the port the kernel chose, for example 43121, which Url then reports.
  FPort = ntohs(address.sin_port);
  // The acceptor starts only after both descriptors it polls are set up.
  FAcceptor = std::thread(&TZvLoopbackHttpServer::AcceptLoop, this);
}

TZvLoopbackHttpServer::~TZvLoopbackHttpServer() {
  // The stop byte is never read, so the read end stays readable and every later poll, in any
  // thread, sees it too.
  const char stop = 1;
  (void)!write(FStopPipe[1], &stop, 1);
  FAcceptor.join(); // no connection thread starts after this
  // Each connection thread leaves its loop once a wait sees the stop byte, or earlier when its
  // client closes.
  for (std::thread &connection : FConnections)
    connection.join();
  // Descriptors are closed only after every thread is joined, so no thread polls a closed
  // descriptor.
  close(FListenSocket);
  close(FStopPipe[0]);
  close(FStopPipe[1]);
}

QString TZvLoopbackHttpServer::Url(const QString &APath) const {
  return QStringLiteral("http://%1:%2%3").arg(QString::fromLatin1(FAddress)).arg(FPort).arg(APath);
}

// The queue is shared by all connections: whichever request takes the lock first gets the front
// entry.
void TZvLoopbackHttpServer::Enqueue(const TZvScriptedResponse &AResponse) {
  std::lock_guard lock(FMutex);
  FScript.push_back(AResponse);
}

// Returns a copy made under the lock, so a test can read it while connection threads keep
// appending.
QList<TZvRecordedRequest> TZvLoopbackHttpServer::Requests() const {
  std::lock_guard lock(FMutex);
  return FRequests;
}

// Counts every accepted connection, finished ones included, because threads stay in FConnections
// until the destructor.
int TZvLoopbackHttpServer::ConnectionCount() const {
  std::lock_guard lock(FMutex);
  return int(FConnections.size());
}

int TZvLoopbackHttpServer::AnswersSent() const {
  std::lock_guard lock(FMutex);
  return FAnswersSent;
}

// Waits with no timeout and retries after EINTR. When the stop pipe and the socket are both
// readable, stop wins and the result is false.
bool TZvLoopbackHttpServer::WaitReadable(int ASocket) {
  pollfd fds[2] = {{FStopPipe[0], POLLIN, 0}, {ASocket, POLLIN, 0}};
  while (poll(fds, 2, -1) < 0)
    if (errno != EINTR)
      return false;
  return !(fds[0].revents & POLLIN);
}

// A result of 0 means the timeout ran out with no stop byte. Stop or a poll error both give false.
bool TZvLoopbackHttpServer::Pause(int AMilliseconds) {
  pollfd stop = {FStopPipe[0], POLLIN, 0};
  return poll(&stop, 1, AMilliseconds) == 0;
}

void TZvLoopbackHttpServer::AcceptLoop() {
  // A failed accept only goes back to waiting, and the loop ends only when the server stops.
  while (WaitReadable(FListenSocket)) {
    const int socket = accept4(FListenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0)
      continue;
    // The lock covers both numbering and starting the thread, so numbers follow accept order from
    // 0 and ConnectionCount includes the new thread.
    std::lock_guard lock(FMutex);
    const int number = int(FConnections.size());
    FConnections.emplace_back(&TZvLoopbackHttpServer::Serve, this, socket, number);
  }
}

void TZvLoopbackHttpServer::Serve(int ASocket, int AConnection) {
  // The buffer lives across requests, so bytes of a pipelined next request that arrived with this
  // one are kept for it.
  QByteArray buffer;
  for (;;) {
    TZvRecordedRequest request;
    request.Connection = AConnection;
    if (!ReadRequest(ASocket, buffer, request))
      break;
    TZvScriptedResponse response = TZvScriptedResponse::Status("HTTP/1.1 500 Unscripted Request");
    {
      // Recording the request and taking the script entry under one lock means Requests() already
      // holds a request when its answer starts, and no two connections get the same entry.
      std::lock_guard lock(FMutex);
      FRequests.append(request);
      if (!FScript.empty()) {
        response = FScript.front();
        FScript.pop_front();
      }
    }
    if (!Answer(ASocket, request, response))
      break;
  }
  close(ASocket);
}

// Reads one request (head, then a body of Content-Length bytes); false when
// the client closed the connection or the server is stopping.
bool TZvLoopbackHttpServer::ReadRequest(int ASocket, QByteArray &ABuffer, TZvRecordedRequest &ARequest) {
  // Reads up to 16384 bytes. It returns false on stop, on a receive error, or on an orderly close
  // (recv returns 0).
  auto receiveMore = [&]() {
    char chunk[16384];
    if (!WaitReadable(ASocket))
      return false;
    const ssize_t received = recv(ASocket, chunk, sizeof chunk, 0);
    if (received <= 0)
      return false;
    ABuffer.append(chunk, received);
    return true;
  };
  qsizetype headEnd;
  while ((headEnd = ABuffer.indexOf("\r\n\r\n")) < 0)
    if (!receiveMore())
      return false;
  // Splitting on '\n' and trimming drops the '\r' of each line. A header line without a colon, or
  // one that starts with a colon, is ignored.
  const QList<QByteArray> lines = ABuffer.left(headEnd).split('\n');
  ARequest.RequestLine = lines.value(0).trimmed();
  const QList<QByteArray> words = ARequest.RequestLine.split(' ');
  ARequest.Method = words.value(0);
  ARequest.Target = words.value(1);
  for (qsizetype i = 1; i < lines.size(); ++i)
    if (const qsizetype colon = lines[i].indexOf(':'); colon > 0)
      ARequest.Headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
  // The end of this request in the buffer. A head of 80 bytes plus "Content-Length: 5" gives 80 +
  // 4 + 5 = 89. A missing or non-numeric length gives 0, so the body is empty.
  const qsizetype total = headEnd + 4 + ARequest.Header("Content-Length").toLongLong();
  while (ABuffer.size() < total)
    if (!receiveMore())
      return false;
  // Anything past total stays in ABuffer for the next call.
  ARequest.Raw = ABuffer.left(total);
  ARequest.Body = ARequest.Raw.mid(headEnd + 4);
  ABuffer.remove(0, total);
  return true;
}

// False when the connection is to be closed.
bool TZvLoopbackHttpServer::Answer(int ASocket, const TZvRecordedRequest &ARequest,
                                   const TZvScriptedResponse &AResponse) {
  // Reads and discards input until the client closes or the server stops, then has the connection
  // closed without a byte sent.
  if (AResponse.NoAnswer) {
    HoldUntilClosed(ASocket);
    return false;
  }
  // The delay comes before DropInstead is checked, so the two together close the connection after
  // the wait.
  if (AResponse.DelayMs > 0 && !Pause(AResponse.DelayMs))
    return false;
  if (AResponse.DropInstead)
    return false;
  QByteArray head = AResponse.StatusLine + "\r\n";
  bool hasLength = false;
  for (const QByteArray &header : AResponse.Headers) {
    head += header + "\r\n";
    // The check ignores case, so any Content-Length the caller supplies is sent as given, even one
    // that disagrees with the body.
    hasLength = hasLength || header.toLower().startsWith("content-length:");
  }
  if (AResponse.AddContentLength && !hasLength)
    head += "Content-Length: " + QByteArray::number(AResponse.Body.size()) + "\r\n";
  head += "\r\n";
  // With a pause set, the head goes out one byte per send: a 40-byte head with HeadBytePauseMs 10
  // makes 40 sends and 39 pauses.
  const qsizetype headStep = AResponse.HeadBytePauseMs > 0 ? 1 : head.size();
  for (qsizetype sent = 0; sent < head.size(); sent += headStep) {
    if (sent > 0 && AResponse.HeadBytePauseMs > 0 && !Pause(AResponse.HeadBytePauseMs))
      return false;
    if (!SendAll(ASocket, head.mid(sent, headStep)))
      return false;
  }

  // A HEAD request gets no body, but its head still announces the body's length.
  if (ARequest.Method != "HEAD") {
    // Truncation does not change the Content-Length already sent, so the client sees a body
    // shorter than announced.
    const QByteArray body =
        AResponse.BodyBytesToSend >= 0 ? AResponse.Body.left(AResponse.BodyBytesToSend) : AResponse.Body;
    // The step is at least 1, so the loop always advances. A 10-byte body with ChunkSize 4 goes
    // out as 4, 4 and 2 bytes, with two pauses. An empty body sends nothing.
    const qsizetype step = AResponse.ChunkSize > 0 ? AResponse.ChunkSize : qMax<qsizetype>(body.size(), 1);
    for (qsizetype sent = 0; sent < body.size(); sent += step) {
      if (sent > 0 && AResponse.ChunkPauseMs > 0 && !Pause(AResponse.ChunkPauseMs))
        return false;
      if (!SendAll(ASocket, body.mid(sent, step)))
        return false;
    }
  }
  {
    // Counted only after the last scripted byte. Every early return above leaves the count
    // unchanged.
    std::lock_guard lock(FMutex);
    ++FAnswersSent;
  }
  if (AResponse.AfterBody == TZvScriptedResponse::HoldUntilClientCloses)
    HoldUntilClosed(ASocket);
  // HoldUntilClientCloses and Close both end in false, so Serve closes the socket.
  return AResponse.AfterBody == TZvScriptedResponse::KeepOpen;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. MSG_DONTWAIT
// together with the poll lets the stop byte be checked between partial writes, and EAGAIN simply
// waits again.
bool TZvLoopbackHttpServer::SendAll(int ASocket, const QByteArray &AData) {
  for (qsizetype sent = 0; sent < AData.size();) {
    // A client that stops reading must not keep the server from stopping.
    pollfd fds[2] = {{FStopPipe[0], POLLIN, 0}, {ASocket, POLLOUT, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR)
      return false;
    if (fds[0].revents & POLLIN)
      return false;
    const ssize_t written =
        send(ASocket, AData.constData() + sent, size_t(AData.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (written <= 0)
      return false;
    sent += written;
  }
  return true;
}

// Discards incoming bytes until the client closes (recv 0), a receive error occurs, or the server
// stops.
void TZvLoopbackHttpServer::HoldUntilClosed(int ASocket) {
  char discard[4096];
  while (WaitReadable(ASocket) && recv(ASocket, discard, sizeof discard, 0) > 0) {
  }
}
