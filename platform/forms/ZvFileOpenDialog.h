#pragma once
// Stand-in for the system's file-open dialog, set to pick folders. Paths in
// and out are Windows paths of the stand-in machine.
#include <QString>

class QWidget;

class TFileOpenDialog {
public:
  QString FileName;      // the folder shown first; the chosen folder after Execute
  QString DefaultFolder; // where the dialog starts when FileName names nothing
  bool PickFolders = true;

  // Shows the dialog modally; true when the user confirmed a choice.
  bool Execute(QWidget *AOwner);
};
