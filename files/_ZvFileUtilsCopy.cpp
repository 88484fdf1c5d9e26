#include "_ZvFileUtils.h"

#include "ZvProgressbarForm.h"
#include "platform/forms/ZvApplication.h"
#include "platform/machine/ZvError.h"
#include "platform/files/ZvFileCopy.h"
#include "platform/files/ZvFileIO.h"
#include "platform/files/ZvFileSearch.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvPath.h"
#include "platform/files/ZvReplacingFile.h"
#include "platform/files/ZvShellFileOperation.h"

#include <QSet>
#include <cerrno>
#include <limits>

namespace {
constexpr qint64 CopyBlockSize = 49152;

// The copy's progress level, ended on every way out. Sizes of 2 GiB and more
// are scaled down by a power of two into the bar's range.
class TCopyProgress {
public:
  TCopyProgress(bool AShow, const QString &ACaption, qint64 ASize) : FShow(AShow) {
    while ((ASize >> FShift) > std::numeric_limits<qint32>::max())
      ++FShift;
    if (FShow)
      StartProgressBar(ACaption, qint32(ASize >> FShift));
  }
  ~TCopyProgress() { End(); }
  TCopyProgress(const TCopyProgress &) = delete;
  TCopyProgress &operator=(const TCopyProgress &) = delete;

  void Position(qint64 ADone) {
    if (FShow)
      SetProgressBarPosition(qint32(ADone >> FShift));
  }
  void End() {
    if (FShow)
      StopProgressBar();
    FShow = false;
  }

private:
  bool FShow;
  int FShift = 0;
};

QString HostTarget(const QString &ADest) {
  const QString host = IsValidWindowsPath(ADest) ? HostPath(ADest) : QString();
  if (host.isEmpty())
    throw EZvOSError(ENOENT, QStringLiteral("Cannot create file \"%1\"").arg(ADest));
  return host;
}
} // namespace

void ListFiles(const QString &AFolder, const QString &AMask, QStringList &AList) {
  AList.clear();
  const QString pattern = IncludeTrailingPathDelimiter(AFolder) + AMask;
  for (const TZvFoundFile &found : FindFiles(pattern))
    if (!found.Directory)
      AList.append(found.Name);
}

bool CopyFileWithProgress(const QString &ASource, const QString &ADest, bool AFailIfExists,
                          bool AShowProgress) {
  // No file can be found under a name Windows refuses.
  if (AFailIfExists && IsValidWindowsPath(ADest) && FileExists(ADest))
    return false;
  // An existing destination is kept until the new content is complete, and
  // kept for good when there is nothing to copy.
  if (!IsValidWindowsPath(ASource) || !FileExists(ASource))
    return false;
  const TZvFile source(ASource, TZvFile::fmRead);
  TZvReplacingFile target(HostTarget(ADest));
  const qint64 size = source.Size();
  TCopyProgress progress(AShowProgress,
                         QStringLiteral("Sto copiando il file ") + ExtractFileName(ASource) +
                             QStringLiteral(" in ") + ExtractFileName(ADest),
                         size);
  CopyFileContent(source, size, target, CopyBlockSize, [&progress](qint64 ADone) { progress.Position(ADone); });
  progress.End();
  // Made anew: the source's attributes are not carried over.
  target.SetPermissions(DefaultFilePermissions());
  target.Commit();
  return true;
}

namespace {
bool CopyEachFile(const QString &ASourceMask, const QString &ADestDir, bool AFailIfExists, bool ASkipErrors) {
  if (!DirectoryExists(ADestDir))
    ForceDirectories(ADestDir);
  bool result = true;
  const QString mask = ExtractFileName(ASourceMask);
  // Without a folder part both the listing and the copy use the current folder.
  QString folder = ExtractFilePath(ASourceMask);
  if (folder.isEmpty())
    folder = QStringLiteral(".\\");
  QStringList names;
  ListFiles(folder, mask, names);
  // With AFailIfExists the files already there are listed once, not looked
  // up one by one: at start-up every shared list is usually present.
  QSet<QString> present;
  if (AFailIfExists) {
    QStringList existing;
    ListFiles(ADestDir, QStringLiteral("*"), existing);
    for (const QString &name : std::as_const(existing))
      present.insert(name.toCaseFolded());
  }
  for (const QString &name : names) {
    if (present.contains(name.toCaseFolded())) {
      result = false; // as the copy of a file that exists reports
      continue;
    }
    try {
      if (!CopyFileWithProgress(folder + name, ADestDir + name, AFailIfExists, false))
        result = false;
    } catch (const EZvError &) {
      if (!ASkipErrors)
        throw;
      result = false;
    }
  }
  return result;
}
} // namespace

bool CopyFiles(const QString &ASourceMask, const QString &ADestDir, bool AFailIfExists) {
  return CopyEachFile(ASourceMask, ADestDir, AFailIfExists, false);
}

bool CopyFilesSkippingErrors(const QString &ASourceMask, const QString &ADestDir, bool AFailIfExists) {
  return CopyEachFile(ASourceMask, ADestDir, AFailIfExists, true);
}

bool CopyFolder(const QString &ASourceDir, const QString &ADestDir, bool AShowProgress,
                const QString &AProgressTitle) {
  if (!DirectoryExists(ASourceDir))
    return false;
  THourglass hourglass;
  const QString ends = QString(2, QChar(0));
  SHFILEOPSTRUCTW op;
  op.wFunc = FO_COPY;
  op.pFrom = ExcludeTrailingPathDelimiter(ASourceDir) + ends;
  op.pTo = ExcludeTrailingPathDelimiter(ADestDir) + ends;
  op.fFlags = FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOCONFIRMMKDIR;
  if (AShowProgress) {
    op.fFlags |= FOF_SIMPLEPROGRESS;
    op.lpszProgressTitle = AProgressTitle;
  } else {
    op.fFlags |= FOF_SILENT;
  }
  return SHFileOperationW(op) == 0;
}

bool CopyFolder(const QString &ASourceDir, const QString &ADestDir) {
  return CopyFolder(ASourceDir, ADestDir, false, QString());
}
