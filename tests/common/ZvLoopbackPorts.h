#pragma once
// Loopback addresses nobody listens on, for tests of refused connections.
#include <QString>

// A port of 127.0.0.1 that was free when probed.
quint16 ClosedLoopbackPort();
// "http://127.0.0.1:<closed port>" followed by APath.
QString ClosedLoopbackUrl(const QString &APath = QStringLiteral("/"));

// A 127.0.0.1 port whose queue of connections is full: a connection to it
// stays in its opening handshake until the client gives up.
class ZvFullLoopbackListener {
public:
  ZvFullLoopbackListener();
  ~ZvFullLoopbackListener();
  ZvFullLoopbackListener(const ZvFullLoopbackListener &) = delete;
  ZvFullLoopbackListener &operator=(const ZvFullLoopbackListener &) = delete;
  // "http://127.0.0.1:<port>" followed by APath; empty when it could not be set up.
  QString Url(const QString &APath = QStringLiteral("/")) const;

private:
  int FListener = -1;
  int FQueued = -1; // the one connection the queue holds, never accepted
  quint16 FPort = 0;
};
