#pragma once
// Private window messages: posted to a window's queue and handled later by
// the message loop, never at once.
#include <QEvent>
#include <QObject>

inline constexpr quint32 WM_USER = 0x0400;

class TZvMessageEvent : public QEvent {
public:
  TZvMessageEvent(quint32 AMsg, quintptr AWParam, qintptr ALParam)
      : QEvent(EventType()), Msg(AMsg), WParam(AWParam), LParam(ALParam) {}
  static QEvent::Type EventType();

  const quint32 Msg;
  const quintptr WParam;
  const qintptr LParam;
};

void PostMessageW(QObject *AWindow, quint32 AMsg, quintptr AWParam = 0, qintptr ALParam = 0);
