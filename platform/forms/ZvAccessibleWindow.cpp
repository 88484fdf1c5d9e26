#include "platform/forms/ZvAccessibleWindow.h"

#include <QAccessibleWidget>
#include <QWidget>
#include <mutex>

namespace {
// Asked for each class of a widget from its own up: a widget reaches
// "QWidget" only when no kind below it (dialog, label, ...) answered first.
QAccessibleInterface *WindowFactory(const QString &AClassName, QObject *AObject) {
  if (AClassName != QLatin1String("QWidget") || !AObject->isWidgetType())
    return nullptr;
  auto *widget = static_cast<QWidget *>(AObject);
  return widget->isWindow() ? new QAccessibleWidget(widget, QAccessible::Window) : nullptr;
}
} // namespace

void RegisterAccessibleWindows() {
  static std::once_flag registered;
  std::call_once(registered, [] { QAccessible::installFactory(WindowFactory); });
}
