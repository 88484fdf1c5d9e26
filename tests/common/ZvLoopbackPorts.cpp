#include "ZvLoopbackPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

quint16 ClosedLoopbackPort() {
  // The system hands out a free port on bind; closing the socket leaves it unused.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = ::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                     ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) == 0;
  ::close(probe);
  return bound ? ntohs(address.sin_port) : 1;
}

QString ClosedLoopbackUrl(const QString &APath) {
  return QStringLiteral("http://127.0.0.1:%1").arg(ClosedLoopbackPort()) + APath;
}

ZvFullLoopbackListener::ZvFullLoopbackListener() {
  FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // A backlog of 0 lets the queue hold one connection; Linux drops the
  // handshakes that come after it, and their clients keep retrying.
  if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(FListener, 0) != 0 ||
      ::getsockname(FListener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
    return;
  FQueued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FQueued >= 0 && ::connect(FQueued, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
    FPort = ntohs(address.sin_port);
}

ZvFullLoopbackListener::~ZvFullLoopbackListener() {
  if (FQueued >= 0)
    ::close(FQueued);
  if (FListener >= 0)
    ::close(FListener);
}

QString ZvFullLoopbackListener::Url(const QString &APath) const {
  return FPort ? QStringLiteral("http://127.0.0.1:%1").arg(FPort) + APath : QString();
}
