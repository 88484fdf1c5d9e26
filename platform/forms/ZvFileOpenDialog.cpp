#include "platform/forms/ZvFileOpenDialog.h"

#include "platform/machine/ZvFileSystem.h"
#include "platform/forms/ZvStyleManager.h"

#include <QApplication>
#include <QFileDialog>
#include <QStyle>

bool TFileOpenDialog::Execute(QWidget *AOwner) {
  QFileDialog dialog(AOwner);
  dialog.setObjectName(QStringLiteral("FileOpenDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (PickFolders) {
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
  }
  // Without the style's dialog hook the dialog keeps the system's own look.
  if (!TStyleManager::DialogsHooked())
    dialog.setPalette(QApplication::style()->standardPalette());

  const QString start = HostPath(DefaultFolder.isEmpty() ? FileName : DefaultFolder);
  if (!start.isEmpty())
    dialog.setDirectory(start);
  const QString shown = HostPath(FileName);
  if (!shown.isEmpty())
    dialog.selectFile(shown);

  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return false;
  FileName = WindowsPathFromHost(dialog.selectedFiles().constFirst());
  return true;
}
