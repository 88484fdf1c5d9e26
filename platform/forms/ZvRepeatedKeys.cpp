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
    // A dialog presses its default button on Enter.
    if (AEvent->type() != QEvent::KeyPress ||
        !(qobject_cast<QAbstractButton *>(AWatched) || qobject_cast<QDialog *>(AWatched)))
      return false;
    const auto *key = static_cast<QKeyEvent *>(AEvent);
    if (!key->isAutoRepeat())
      return false;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
      return true;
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
