#include "platform/machine/ZvMessages.h"

#include <QCoreApplication>

QEvent::Type TZvMessageEvent::EventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void PostMessageW(QObject *AWindow, quint32 AMsg, quintptr AWParam, qintptr ALParam) {
  QCoreApplication::postEvent(AWindow, new TZvMessageEvent(AMsg, AWParam, ALParam));
}
