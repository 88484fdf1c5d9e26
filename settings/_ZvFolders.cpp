#include "_ZvFolders.h"

#include "platform/ZvFileSystem.h"
#include "platform/ZvPath.h"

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
