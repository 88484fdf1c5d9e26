#include "_ZvFileUtils.h"

#include "ZvProgressbarForm.h"
#include "platform/forms/ZvApplication.h"
#include "platform/machine/ZvError.h"
#include "platform/disk/ZvFileCopy.h"
#include "platform/disk/ZvFileIO.h"
#include "platform/disk/ZvFileSearch.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvHostPath.h"
#include "platform/machine/ZvPath.h"
#include "platform/disk/ZvReplacingFile.h"
#include "platform/disk/ZvShellFileOperation.h"

#include <QFileInfo>
#include <cerrno>
#include <dirent.h>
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

// The copy is made anew: it gets what the umask (AModeMask) allows, never
// more than the source had (its access list included), and none of the
// source's other attributes.
// False, with nothing written, for a source that is no plain file or that
// changed while it was copied (a list still being written: the next start
// copies it whole), and with AFailIfExists for a target made meanwhile.
bool CopyOpenFile(const TZvFile &ASource, const QString &AHostTarget, bool AFailIfExists, quint32 AModeMask,
                  bool AShowProgress, const QString &ACaption) {
  struct stat atOpen;
  if (!RegularSource(ASource, atOpen))
    return false;
  TZvReplacingFile target(AHostTarget);
  TCopyProgress progress(AShowProgress, ACaption, atOpen.st_size);
  CopyFileContent(ASource, atOpen.st_size, target, CopyBlockSize,
                  [&progress](qint64 ADone) { progress.Position(ADone); });
  progress.End();
  if (!SourceUnchanged(ASource, atOpen))
    return false;
  target.SetPermissions(AModeMask & SourceMode(atOpen, SourceAccessList(ASource)));
  if (!AFailIfExists) {
    target.Commit();
    return true;
  }
  try {
    target.CommitNew();
  } catch (const EZvOSError &E) {
    // A folder of that name is no file that exists: it stays an error.
    if (E.Code() != EEXIST || QFileInfo(AHostTarget).isDir())
      throw;
    return false;
  }
  return true;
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
  return CopyOpenFile(source, HostTarget(ADest), AFailIfExists, DefaultFilePermissions(), AShowProgress,
                      QStringLiteral("Sto copiando il file ") + ExtractFileName(ASource) +
                          QStringLiteral(" in ") + ExtractFileName(ADest));
}

namespace {
// The copy of a whole listing resolves both folders once and keeps the
// destination's names for the whole run, so that each file costs the same
// however many there are.
class TFolderCopy {
public:
  TFolderCopy(const QString &ASourceFolder, const QString &ADestDir)
      : FSourceHost(HostPath(ASourceFolder)), FDestDir(ADestDir),
        FDestHost(IsValidWindowsPath(ADestDir) ? HostPath(ADestDir) : QString()),
        FModeMask(DefaultFilePermissions()),
        FPresent(FDestHost.isEmpty() ? TZvFolderIndex() : TZvFolderIndex(FDestHost)) {}

  // As CopyFileWithProgress from the source folder's AName to the
  // destination's, without progress.
  bool Copy(const QString &AName, bool AFailIfExists) {
    const std::optional<TZvFolderIndex::TEntry> present = FPresent.Find(AName);
    const QString target = present ? present->Name : AName;
    const QString hostTarget = JoinHostPath(FDestHost, target);
    // The entry's type answers without a stat, but for links.
    if (AFailIfExists && present &&
        (present->Type == DT_REG || (present->Type != DT_DIR && QFileInfo(hostTarget).isFile())))
      return false;
    if (FSourceHost.isEmpty() || !IsValidWindowsPath(AName))
      return false;
    if (FDestHost.isEmpty() || !IsValidWindowsPath(FDestDir + AName))
      throw EZvOSError(ENOENT, QStringLiteral("Cannot create file \"%1\"").arg(FDestDir + AName));
    TZvFile source;
    try {
      source = TZvFile::OpenHost(JoinHostPath(FSourceHost, AName), TZvFile::fmRead);
    } catch (const EZvOSError &E) {
      if (E.Code() == ENOENT || E.Code() == ENXIO)
        return false; // gone since it was listed, or a socket
      throw;
    }
    if (!CopyOpenFile(source, hostTarget, AFailIfExists, FModeMask, false, QString()))
      return false;
    FPresent.Add(target, DT_REG);
    return true;
  }

private:
  QString FSourceHost;
  QString FDestDir;
  QString FDestHost;
  quint32 FModeMask;
  TZvFolderIndex FPresent;
};

bool CopyEachFile(const QString &ASourceMask, const QString &ADestDir, bool AFailIfExists, bool ASkipErrors) {
  if (!DirectoryExists(ADestDir))
    ForceDirectories(ADestDir);
  const QString mask = ExtractFileName(ASourceMask);
  // Without a folder part both the listing and the copy use the current folder.
  QString folder = ExtractFilePath(ASourceMask);
  if (folder.isEmpty())
    folder = QStringLiteral(".\\");
  // A file whose name cannot be carried over is one not copied.
  qsizetype undecodable = 0;
  const QList<TZvFoundFile> found = FindFiles(IncludeTrailingPathDelimiter(folder) + mask, &undecodable);
  bool result = undecodable == 0;
  TFolderCopy copy(folder, ADestDir);
  for (const TZvFoundFile &file : found) {
    if (file.Directory)
      continue;
    // FIFOs, devices and sockets are not copied; opening some would block.
    if (!file.Regular) {
      result = false;
      continue;
    }
    try {
      if (!copy.Copy(file.Name, AFailIfExists))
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
