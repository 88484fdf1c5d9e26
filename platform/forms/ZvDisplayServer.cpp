#include "platform/forms/ZvDisplayServer.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <xcb/xcb.h>

namespace {
bool IsWayland() { return qGuiApp && QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }
} // namespace

void FlushDisplayServer() {
  if (IsWayland()) {
    // The Wayland plugin sends its queued requests whenever the event
    // dispatcher wakes up; telling it so sends them without handling any
    // message.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
      emit dispatcher->awake();
    return;
  }
  // The offscreen platform offers the same interface, without a connection.
  if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
    return;
  auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 && x11->connection())
    xcb_flush(x11->connection());
}

bool DisplayServerSetsWindowOpacity() { return !IsWayland(); }

bool WindowsActivateThemselves() { return !IsWayland(); }
