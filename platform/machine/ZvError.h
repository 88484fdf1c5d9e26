#pragma once
// Errors that travel as exceptions carry a fixed text; the generic error
// report shows that text as it is. A failed system call is raised through
// RaiseOSError, the one place that turns an errno into words.
#include <QString>
#include <stdexcept>

class EZvError : public std::runtime_error {
public:
  explicit EZvError(const QString &AMessage)
      : std::runtime_error(AMessage.toStdString()), FMessage(AMessage) {}
  const QString &Message() const { return FMessage; }

private:
  QString FMessage;
};

// An operating-system call failed; the text names the call's error.
class EZvOSError : public EZvError {
public:
  EZvOSError(quint32 ACode, const QString &AMessage) : EZvError(AMessage), FCode(ACode) {}
  quint32 Code() const { return FCode; }

private:
  quint32 FCode;
};

// Raises EZvOSError with AErrno and the text
// `<AWhat> "<APath>": <system text>`, or `<AWhat>: <system text>` without a
// path.
[[noreturn]] void RaiseOSError(int AErrno, const QString &AWhat, const QString &APath = {});

// The text of any exception, for the generic error report.
inline QString ExceptionMessage(const std::exception &E) {
  if (auto *zv = dynamic_cast<const EZvError *>(&E))
    return zv->Message();
  return QString::fromLocal8Bit(E.what());
}
