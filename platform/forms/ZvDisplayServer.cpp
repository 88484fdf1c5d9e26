#include "platform/forms/ZvDisplayServer.h"

#include <QGuiApplication>
#include <xcb/xcb.h>

void FlushDisplayServer() {
  // The offscreen platform offers the same interface, without a connection.
  if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
    return;
  auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 && x11->connection())
    xcb_flush(x11->connection());
}
