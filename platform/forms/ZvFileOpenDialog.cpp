#include "platform/forms/ZvFileOpenDialog.h"

#include "platform/machine/ZvFileSystem.h"
#include "platform/forms/ZvApplication.h"
#include "platform/forms/ZvStyleManager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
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

// Qt's file model shows the dates in the system's locale, whatever the
// program's: they are shown in the program's instead.
class TZvLocalDates : public QIdentityProxyModel {
public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex &AIndex, int ARole) const override {
    if (AIndex.column() != DateColumn || ARole != Qt::DisplayRole)
      return QIdentityProxyModel::data(AIndex, ARole);
    const auto *files = static_cast<const QFileSystemModel *>(sourceModel());
    return QLocale().toString(files->lastModified(mapToSource(AIndex)), QLocale::ShortFormat);
  }

private:
  static constexpr int DateColumn = 3; // name, size, type, date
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
  dialog->setProxyModel(new TZvLocalDates(dialog));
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
