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
