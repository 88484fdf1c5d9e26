#pragma once
// Stand-in for the system's file-open dialog, set to pick folders. Paths in
// and out are Windows paths of the stand-in machine.
#include <QPointer>
#include <QString>
#include <functional>

class QFileDialog;
class QWidget;

class TFileOpenDialog {
public:
  TFileOpenDialog() = default;
  // Closes a dialog still open, without calling its handler.
  ~TFileOpenDialog();
  TFileOpenDialog(const TFileOpenDialog &) = delete;
  TFileOpenDialog &operator=(const TFileOpenDialog &) = delete;

  QString FileName;      // the folder shown first; the chosen folder once confirmed
  QString DefaultFolder; // where the dialog starts when FileName names nothing
  bool PickFolders = true;

  // Shows the dialog modal to AOwner and returns at once; the caller's
  // message loop runs it. AOnClose gets true when the user confirmed a
  // choice (FileName then holds it), false when the dialog was cancelled
  // or rejected.
  void Open(QWidget *AOwner, std::function<void(bool AConfirmed)> AOnClose);
  bool Showing() const { return !FDialog.isNull(); }

private:
  QPointer<QFileDialog> FDialog;
};
