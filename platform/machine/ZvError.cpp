/*
 * Builds the error text from strerror, decoded as local 8-bit, and throws it together with the
 * errno as the error code.
 */
#include "platform/machine/ZvError.h"

#include <cstring>

void RaiseOSError(int AErrno, const QString &AWhat, const QString &APath) {
  const QString system = QString::fromLocal8Bit(std::strerror(AErrno));
  throw EZvOSError(quint32(AErrno), APath.isEmpty() ? QStringLiteral("%1: %2").arg(AWhat, system)
                                                    : QStringLiteral("%1 \"%2\": %3").arg(AWhat, APath, system));
}
