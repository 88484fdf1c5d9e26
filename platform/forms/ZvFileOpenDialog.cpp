#include "platform/forms/ZvFileOpenDialog.h"

#include "platform/machine/ZvFileSystem.h"
#include "platform/forms/ZvApplication.h"
#include "platform/forms/ZvStyleManager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QStyle>

namespace {
// Windows names never hold a backslash: a host folder whose name does would
// come back as another folder (~/a\b as C:\a\b, which is ~/a/b). Such a
// folder is refused and the dialog stays open.
class TZvFileDialog : public QFileDialog {
public:
  using QFileDialog::QFileDialog;

  void accept() override {
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty() && chosen.constFirst().contains(QLatin1Char('\\'))) {
      Application().ShowMessage(QCoreApplication::translate(
          "TFileOpenDialog", "The folder's path holds \"\\\", which Windows names cannot hold: choose another folder."));
      return;
    }
    QFileDialog::accept();
  }
};
} // namespace

TFileOpenDialog::~TFileOpenDialog() {
  if (FDialog) {
    FDialog->disconnect();
    delete FDialog;
  }
}

void TFileOpenDialog::Open(QWidget *AOwner, std::function<void(bool AConfirmed)> AOnClose) {
  auto *dialog = new TZvFileDialog(AOwner);
  dialog->setObjectName(QStringLiteral("FileOpenDialog"));
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  if (PickFolders) {
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
  }
  // Without the style's dialog hook the dialog keeps the system's own look.
  if (!TStyleManager::DialogsHooked())
    dialog->setPalette(QApplication::style()->standardPalette());

  const QString start = HostPath(DefaultFolder.isEmpty() ? FileName : DefaultFolder);
  if (!start.isEmpty())
    dialog->setDirectory(start);
  const QString shown = HostPath(FileName);
  if (!shown.isEmpty())
    dialog->selectFile(shown);

  QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog, AOnClose = std::move(AOnClose)](int AResult) {
    const bool confirmed = AResult == QDialog::Accepted && !dialog->selectedFiles().isEmpty();
    if (confirmed)
      FileName = WindowsPathFromHost(dialog->selectedFiles().constFirst());
    FDialog.clear();
    dialog->deleteLater();
    AOnClose(confirmed);
  });
  FDialog = dialog;
  dialog->open();
}
