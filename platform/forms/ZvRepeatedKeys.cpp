#include "platform/forms/ZvRepeatedKeys.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>

namespace {
class TRepeatedKeyFilter : public QObject {
public:
  using QObject::QObject;

  bool eventFilter(QObject *AWatched, QEvent *AEvent) override {
    if (AEvent->type() != QEvent::KeyPress || !AWatched->isWidgetType())
      return false;
    const auto *key = static_cast<QKeyEvent *>(AEvent);
    if (!key->isAutoRepeat())
      return false;
    const auto *widget = static_cast<QWidget *>(AWatched);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A dialog answers Enter from any of its controls: its default button,
      // a name box, a list.
      return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QDialog *>(widget->window());
    case Qt::Key_Space:
    case Qt::Key_Select:
      return qobject_cast<const QAbstractButton *>(widget) != nullptr;
    default:
      return false;
    }
  }
};
} // namespace

void IgnoreRepeatedButtonKeys() {
  static QPointer<QObject> installed; // goes with the application that holds it
  QCoreApplication *application = QCoreApplication::instance();
  if (installed || !application)
    return;
  installed = new TRepeatedKeyFilter(application);
  application->installEventFilter(installed);
}
