/*
 * Builds the suite's folder paths on the system drive, creating folders on demand, and keeps the
 * program's settings paths and its two ini stores in globals. InitializeZvFolders runs
 * InitConfigPaths first, which resolves the settings folder and creates ConfIni and CommonIni. The
 * PercorsoArchivi lookup dereferences CommonIni and so must follow it, while GetPercorsoCommon
 * falls back to the common folder before then. FinalizeZvFolders deletes both stores and clears
 * the texts.
 */
#include "_ZvFolders.h"

#include "_ZvxIniFile.h"
#include "platform/machine/ZvDrives.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvKernel32.h"
#include "platform/machine/ZvPath.h"

namespace {
void CreateWhenMissing(const QString &AFolder) {
  if (!DirectoryExists(AFolder))
    ForceDirectories(AFolder);
}
} // namespace

QString SystemDrive() { return ExtractFileDrive(GetWindowsDirectory()); }

QString GetSuiteFolder(const QString &SubFolder) {
  const QString result =
      IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(SystemDrive()) + "Zarvex\\" + SubFolder);
  // ForceDirectories gets the path without its trailing separator and makes every missing parent.
  if (!DirectoryExists(result))
    ForceDirectories(ExcludeTrailingPathDelimiter(result));
  return result;
}

QString GetCommonFolder() { return GetSuiteFolder(QStringLiteral("Common")); }

QString GetListeFolder() {
  const QString result =
      IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(GetCommonFolder()) + "Liste");
  CreateWhenMissing(result);
  return result;
}

QString GetDownloadFolder() {
  const QString result = IncludeTrailingPathDelimiter(SystemDrive()) + "Zarvex\\Download\\";
  CreateWhenMissing(result);
  return result;
}

// ---- Shared folders and configuration paths ----

QString NomeCartellaProgramma;
TZvxIniFile *ConfIni = nullptr;
TZvxIniFile *CommonIni = nullptr;
QString PercorsoArchivi;
QString PercorsoListeLocali;

namespace {
const QString CommonSection = QStringLiteral("SOFTWARE\\ZARVEX\\") + QStringLiteral("COMMON");

// Everything up to and including the last "\".
QString FolderOf(const QString &APath) { return APath.left(APath.lastIndexOf(PathDelim) + 1); }

// CreateDir makes one level only, so callers create each parent first.
void CreateOneLevelWhenMissing(const QString &AFolder) {
  if (!DirectoryExists(AFolder))
    CreateDir(AFolder);
}

// Nulls both pointers, so a later call, or GetPercorsoCommon, sees no store instead of a deleted
// one.
void FreeStores() {
  delete ConfIni;
  ConfIni = nullptr;
  delete CommonIni;
  CommonIni = nullptr;
}
} // namespace

QString GetPercorsoCommon(const QString &SubFolder) {
  // Before the stores exist nothing is configured.
  const QString shared =
      CommonIni ? CommonIni->LeggiValore(CommonSection, QStringLiteral("PercorsoCommon"), QString()) : QString();
  QString candidate = IncludeTrailingPathDelimiter(shared) + SubFolder;
  if (shared.isEmpty() || !DirectoryExists(candidate)) // an empty value names no shared folder
    candidate = IncludeTrailingPathDelimiter(GetCommonFolder()) + SubFolder;
  return IncludeTrailingPathDelimiter(candidate);
}

QString GetLastFolderName(const QString &FileName) {
  // The file name is cut first, then the trailing empty piece is skipped: C:\Prog\Tool\app.exe
  // gives Tool.
  const QStringList pieces = FolderOf(FileName).split(PathDelim);
  for (auto it = pieces.crbegin(); it != pieces.crend(); ++it)
    if (!it->isEmpty())
      return *it;
  return QString();
}

bool IsRemovableDrive(const QString &Drive) {
  QString buffer;
  GetLogicalDriveStringsW(255, buffer);
  if (Drive.isEmpty())
    return false;
  for (const QString &root : buffer.split(QChar(0), Qt::SkipEmptyParts))
    if (root[0].toUpper() == Drive[0].toUpper())
      return GetDriveTypeW(root) == DRIVE_REMOVABLE;
  return false;
}

void InitConfigPaths() {
  FreeStores();
  // The settings folder is built one level at a time: the personal folder's suite folder, then
  // impostazioni, then the program's folder name, each made before the next.
  PercorsoImpostazioni = IncludeTrailingPathDelimiter(GetPersonalFolder()) + QStringLiteral("Zarvex");
  CreateWhenMissing(PercorsoImpostazioni);
  PercorsoImpostazioni = IncludeTrailingPathDelimiter(PercorsoImpostazioni) + QStringLiteral("impostazioni");
  CreateOneLevelWhenMissing(PercorsoImpostazioni);
  const QString program = GetModuleFileName();
  NomeCartellaProgramma = GetLastFolderName(program);
  PercorsoImpostazioni = IncludeTrailingPathDelimiter(PercorsoImpostazioni) + NomeCartellaProgramma;
  CreateOneLevelWhenMissing(PercorsoImpostazioni);
  // Portable mode: the settings travel with the program on its stick.
  if (IsRemovableDrive(ExtractFileDrive(program)))
    PercorsoImpostazioni = FolderOf(program);
  // The folder is either the settings folder or, on a removable drive, the program's folder with
  // its trailing separator; the folders under the personal folder are made either way.
  ConfIni = new TZvxIniFile(IncludeTrailingPathDelimiter(PercorsoImpostazioni) + QStringLiteral("zvxconf.ini"));
  CreateWhenMissing(GetCommonFolder());
  CommonIni = new TZvxIniFile(IncludeTrailingPathDelimiter(GetCommonFolder()) + QStringLiteral("zvxcommon.ini"));
}

void InitializeZvFolders() {
  FreeStores();
  InitConfigPaths();
  const QString archivi = GetPercorsoCommon(QStringLiteral("Liste\\"));
  // The value stored in zvxcommon.ini wins; the computed path is only its default.
  PercorsoArchivi = CommonIni->LeggiValore(CommonSection, QStringLiteral("PercorsoArchivi"), archivi);
  PercorsoListeLocali = GetListeFolder();
}

void FinalizeZvFolders() {
  FreeStores();
  PercorsoImpostazioni.clear();
  NomeCartellaProgramma.clear();
  PercorsoArchivi.clear();
  PercorsoListeLocali.clear();
}
