#pragma once
// Helpers of the web tests: gzip made by Python, and peer server processes.
#include "tests/common/ZvLoopbackPorts.h"
#include "tests/common/ZvTestTools.h"
#include "web/ZvResultLines.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// QCOMPARE of the component's lines with the lines expected.
namespace QTest {
inline bool qCompare(const TZvResultLines &AActual, const QStringList &AExpected, const char *AActualText,
                     const char *AExpectedText, const char *AFile, int ALine) {
  return qCompare(AActual.Lines(), AExpected, AActualText, AExpectedText, AFile, ALine);
}
} // namespace QTest

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool AddressSanitizer = true;
#else
inline constexpr bool AddressSanitizer = false;
#endif

// Python's gzip module: one member with no name and modification time zero.
inline QByteArray PythonGzip(const QByteArray &AData) {
  return ToolOutput(Python(),
                    {QStringLiteral("-c"), QStringLiteral("import gzip,sys; sys.stdout.buffer.write("
                                                          "gzip.compress(sys.stdin.buffer.read(), mtime=0))")},
                    AData);
}

// True once something accepts connections on APort (the child may still be starting).
inline bool WaitListening(quint16 APort, QProcess &AServer) {
  for (int attempt = 0; attempt < 200 && AServer.state() != QProcess::NotRunning; ++attempt) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(APort);
    const bool up = ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(s);
    if (up)
      return true;
    AServer.waitForFinished(25); // a short wait that ends early if the server dies
  }
  return false;
}

// A child server process, stopped by the destructor.
struct TServerProcess {
  QProcess Process;
  quint16 Port = ClosedLoopbackPort(); // free when probed
  ~TServerProcess() {
    Process.kill();
    Process.waitForFinished();
  }
};

// A Python peer: AScript runs with s, a socket already listening on Port.
struct TPythonPeer : TServerProcess {
  explicit TPythonPeer(const QString &AScript) {
    Process.start(Python(), {QStringLiteral("-c"),
                             QStringLiteral("import socket,sys\n"
                                            "s=socket.socket(); s.bind(('127.0.0.1',int(sys.argv[1]))); s.listen(16)\n") +
                                 AScript,
                             QString::number(Port)});
  }
};

// PHP's built-in server running tools/service/echo_multipart.php.
struct TPhpEchoServer : TServerProcess {
  TPhpEchoServer() {
    Process.start(QStringLiteral("php"), {QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(Port),
                                          qEnvironmentVariable("ZV_SOURCE_DIR") +
                                              QStringLiteral("/tools/service/echo_multipart.php")});
  }
  QString Url() const { return QStringLiteral("http://127.0.0.1:%1/echo").arg(Port); }
};

// A raw peer for one connection on loopback, IPv4 or IPv6: it reads the
// request head, sends AAnswer as it is, then keeps the connection until the
// client closes it (or the peer is destroyed).
class TRawPeer {
public:
  TRawPeer(bool AIpv6, const QByteArray &AAnswer) {
    FListener = socket(AIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage address{};
    socklen_t length = AIpv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (AIpv6) {
      auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
    } else {
      auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    if (bind(FListener, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(FListener, 1) != 0)
      qFatal("raw peer cannot listen");
    getsockname(FListener, reinterpret_cast<sockaddr *>(&address), &length);
    Port = ntohs(AIpv6 ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                       : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    if (pipe(FStop) != 0)
      qFatal("raw peer cannot make its pipe");
    FThread = std::thread([this, AAnswer] { Serve(AAnswer); });
  }
  ~TRawPeer() {
    const char stop = 1;
    (void)!write(FStop[1], &stop, 1);
    FThread.join();
    close(FListener);
    close(FStop[0]);
    close(FStop[1]);
  }

  quint16 Port = 0;
  // Set once the request head is in; read it after ClientClosed or the end.
  QByteArray Head;
  std::atomic<bool> ClientClosed{false};

  // True once the client closed its end within AMilliseconds.
  bool WaitClientClosed(int AMilliseconds) {
    return QTest::qWaitFor([this] { return ClientClosed.load(); }, AMilliseconds);
  }

private:
  // Waits until ASocket is readable; false when the peer is being destroyed.
  bool WaitReadable(int ASocket) {
    pollfd fds[2] = {{ASocket, POLLIN, 0}, {FStop[0], POLLIN, 0}};
    return poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN);
  }
  void Serve(const QByteArray &AAnswer) {
    if (!WaitReadable(FListener))
      return;
    const int s = accept(FListener, nullptr, nullptr);
    char buffer[4096];
    QByteArray got;
    while (!got.contains("\r\n\r\n") && WaitReadable(s)) {
      const ssize_t n = recv(s, buffer, sizeof buffer, 0);
      if (n <= 0)
        break;
      got.append(buffer, n);
    }
    Head = got;
    send(s, AAnswer.constData(), size_t(AAnswer.size()), MSG_NOSIGNAL);
    while (WaitReadable(s)) {
      const ssize_t n = recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ClientClosed = true;
        break;
      }
    }
    close(s);
  }

  int FListener = -1;
  int FStop[2] = {-1, -1};
  std::thread FThread;
};
