/*
 * A 5 ms timer looks for a visible active modal widget. A message box is recorded; without a
 * handler its first button is clicked. With a handler, any modal widget is passed to it and
 * counted in DialogsHandled. A box still open on the next tick is recorded again.
 */
#include "ZvModalWatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

ZvModalWatcher::ZvModalWatcher(THandler AHandler) : FHandler(std::move(AHandler)) {
  FTimer.setInterval(5);
  connect(&FTimer, &QTimer::timeout, this, &ZvModalWatcher::Look);
  FTimer.start();
}

void ZvModalWatcher::Look() {
  QWidget *modal = QApplication::activeModalWidget();
  if (!modal || !modal->isVisible())
    return;
  if (auto *box = qobject_cast<QMessageBox *>(modal)) {
    ZvShownBox shown{box->windowTitle(), box->text(), {}};
    for (QAbstractButton *button : box->buttons())
      shown.Buttons.append(button->text());
    Boxes.append(shown);
    if (!FHandler) {
      box->buttons().constFirst()->click();
      return;
    }
  }
  ++DialogsHandled;
  if (FHandler)
    FHandler(modal);
}
