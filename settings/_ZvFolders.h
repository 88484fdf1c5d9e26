#pragma once
// The suite's folder tree at the root of the system drive:
// {system drive}\Zarvex\ with Common, Common\Liste and Download.
// Every routine recomputes its path, creates the folder when missing and
// returns the path whether or not the folder could be made.
#include <QString>

// The drive designator of the Windows folder ("C:"), empty when unknown.
QString SystemDrive();
QString GetSuiteFolder(const QString &SubFolder);
QString GetCommonFolder();
QString GetListeFolder();
QString GetDownloadFolder();

// ---- Shared folders and configuration paths ----
// PercorsoImpostazioni, the per-program settings folder, is declared with
// the settings store.
class TZvxIniFile;

extern QString NomeCartellaProgramma; // folder name of the program file
extern TZvxIniFile *ConfIni;           // {PercorsoImpostazioni}\zvxconf.ini
extern TZvxIniFile *CommonIni;         // {common folder}zvxcommon.ini
extern QString PercorsoArchivi;       // folder the shared lists are taken from
extern QString PercorsoListeLocali;   // {common folder}Liste\ (with its separator)

// SubFolder in the shared common folder ("PercorsoCommon" of zvxcommon.ini)
// when that folder exists, else in the common folder; ends with "\".
QString GetPercorsoCommon(const QString &SubFolder);
// The last non-empty folder name of FileName's folder ("E:" for E:\x.exe).
QString GetLastFolderName(const QString &FileName);
// True when Drive's letter is a removable drive.
bool IsRemovableDrive(const QString &Drive);
// Resolves the settings folder (beside the program file on a removable
// drive) and (re)creates ConfIni and CommonIni.
void InitConfigPaths();

// Start-up: the paths, the two stores and the folders of the shared lists
// (their copy is made by the files unit); shut-down frees the stores and
// clears the texts.
void InitializeZvFolders();
void FinalizeZvFolders();
