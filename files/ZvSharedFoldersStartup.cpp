#include "ZvSharedFoldersStartup.h"

#include "_ZvFileUtils.h"
#include "platform/disk/ZvSameFile.h"
#include "platform/machine/ZvFileSystem.h"
#include "settings/_ZvFolders.h"

void CopySharedLists() {
  // An empty value names no folder. Taken literally it would be the root of
  // the current drive, here the home folder with its private files.
  if (PercorsoArchivi.isEmpty())
    return;
  // With no shared folder configured the archives are the local lists
  // themselves: every name is already there, so nothing is read.
  if (!FindSameFile({PercorsoListeLocali}, PercorsoArchivi).isEmpty())
    return;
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
