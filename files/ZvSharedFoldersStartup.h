#pragma once
// Start-up of the shared folders: the folder unit's paths and settings
// stores, then the shared lists brought into the local lists folder. It sits
// here because the copy needs the file routines, which the folder unit
// cannot use.

// Start-up: InitializeZvFolders, then CopySharedLists; shut-down frees the
// stores and clears the paths.
void InitializeZvSharedFolders();
void FinalizeZvSharedFolders();

// Every file of PercorsoArchivi that PercorsoListeLocali lacks is copied
// there; without that folder the archives folder is copied as a whole. A
// file that cannot be read or written is skipped; start-up goes on. An
// empty PercorsoArchivi copies nothing.
void CopySharedLists();
