#pragma once
// Loopback addresses nobody listens on, for tests of refused connections.
#include <QString>

// A port of 127.0.0.1 that was free when probed.
quint16 ClosedLoopbackPort();
// "http://127.0.0.1:<closed port>" followed by APath.
QString ClosedLoopbackUrl(const QString &APath = QStringLiteral("/"));
