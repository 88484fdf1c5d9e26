#include "ZvSharedFoldersStartup.h"

#include "_ZvFileUtils.h"
#include "platform/machine/ZvFileSystem.h"
#include "settings/_ZvFolders.h"

void CopySharedLists() {
  // The outcome is not examined: start-up goes on whatever was copied.
  if (DirectoryExists(PercorsoListeLocali))
    CopyFilesSkippingErrors(PercorsoArchivi + QStringLiteral("\\*.*"), PercorsoListeLocali, true);
  else
    CopyFolder(PercorsoArchivi, GetPercorsoCommon(QStringLiteral("Liste")));
}

void InitializeZvSharedFolders() {
  InitializeZvFolders();
  CopySharedLists();
}

void FinalizeZvSharedFolders() { FinalizeZvFolders(); }
