// The web request component under load; driven by bench/web/run.
//   zvwebbench gets URL_LIST_FILE   one Execute per URL, in order; prints seconds
//   zvwebbench big URL SIZE         one Execute of a large body; prints seconds
//   zvwebbench latency ROUNDS       last byte sent by a loopback peer to Execute
//                                   returning (blocking, no OnPacketRead); prints
//                                   the median and the largest, in milliseconds
#include "web/IEHTTP3.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

double Seconds(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

int Gets(const QString &AListFile) {
  QFile list(AListFile);
  if (!list.open(QIODevice::ReadOnly))
    return 2;
  const QList<QByteArray> urls = list.readAll().split('\n');
  TIEHTTP http;
  qint64 bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const QByteArray &url : urls) {
    if (url.isEmpty())
      continue;
    http.ExecuteURL(QString::fromLatin1(url));
    bytes += http.result_raw.size();
  }
  std::printf("%.4f %lld\n", Seconds(start), static_cast<long long>(bytes));
  return 0;
}

int Big(const QString &AUrl, qint64 ASize) {
  TIEHTTP http;
  const auto start = std::chrono::steady_clock::now();
  http.ExecuteURL(AUrl);
  std::printf("%.4f\n", Seconds(start));
  return http.result_raw.size() == ASize ? 0 : 1;
}

// A peer on loopback that answers each connection with 1 KB and notes the
// moment its last byte went out.
int Latency(int ARounds) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listener, 4) != 0)
    return 2;
  getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
  std::atomic<std::chrono::steady_clock::rep> lastByte{0};
  std::thread peer([&] {
    const QByteArray answer = "HTTP/1.0 200 OK\r\nContent-Length: 1024\r\n\r\n" + QByteArray(1024, 'x');
    for (int i = 0; i < ARounds; ++i) {
      const int s = accept(listener, nullptr, nullptr);
      char request[4096];
      QByteArray got;
      while (!got.contains("\r\n\r\n")) {
        const ssize_t n = recv(s, request, sizeof request, 0);
        if (n <= 0)
          break;
        got.append(request, n);
      }
      send(s, answer.constData(), size_t(answer.size()), 0);
      lastByte = std::chrono::steady_clock::now().time_since_epoch().count();
      char drain;
      recv(s, &drain, 1, 0); // until the client closes
      close(s);
    }
  });
  TIEHTTP http;
  const QString url = QStringLiteral("http://127.0.0.1:%1/l").arg(ntohs(address.sin_port));
  std::vector<double> delays;
  for (int i = 0; i < ARounds; ++i) {
    http.ExecuteURL(url);
    const auto returned = std::chrono::steady_clock::now().time_since_epoch().count();
    delays.push_back(double(returned - lastByte) / 1e6);
  }
  peer.join();
  close(listener);
  std::sort(delays.begin(), delays.end());
  std::printf("%.3f %.3f\n", delays[delays.size() / 2], delays.back());
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() >= 3 && args[1] == u"gets")
    return Gets(args[2]);
  if (args.size() >= 4 && args[1] == u"big")
    return Big(args[2], args[3].toLongLong());
  if (args.size() >= 3 && args[1] == u"latency")
    return Latency(args[2].toInt());
  std::fprintf(stderr, "usage: zvwebbench gets FILE | big URL SIZE | latency ROUNDS\n");
  return 2;
}
