/*
 * Runs a modal question box whose default button is OK; any answer but OK returns false.
 */
#include "platform/forms/ZvConfirm.h"

#include "platform/forms/ZvApplication.h"

#include <QMessageBox>

bool ConfirmOkCancel(const QString &AText) {
  QMessageBox box(QMessageBox::Question, Application().Title, AText, QMessageBox::Ok | QMessageBox::Cancel);
  box.setDefaultButton(QMessageBox::Ok);
  return box.exec() == QMessageBox::Ok;
}
