#include "platform/disk/ZvShellFileOperation.h"

#include "platform/machine/ZvDirectoryEntries.h"
#include "platform/machine/ZvError.h"
#include "platform/disk/ZvFileCopy.h"
#include "platform/disk/ZvFileIO.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvHostPath.h"
#include "platform/machine/ZvPath.h"
#include "platform/machine/ZvQuitSignals.h"
#include "platform/machine/ZvUnixCalls.h"
#include "platform/disk/ZvReplacingFile.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QThreadPool>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace {
// Large steps: the shell's progress names no file and counts no bytes.
constexpr qint64 CopyStep = qint64(16) << 20;

struct ECancelled {};

int WindowsCode(quint32 AErrno) {
  switch (AErrno) {
  case ENOENT: case ENOTDIR: return ERROR_FILE_NOT_FOUND;
  case EACCES: case EPERM: case EROFS: return ERROR_ACCESS_DENIED;
  case ENOSPC: case EDQUOT: case EFBIG: return ERROR_DISK_FULL;
  default: return DE_UNKNOWN_ERROR;
  }
}

// The names of a double-NUL-ended list.
QStringList NameList(const QString &AList) {
  QStringList names;
  for (const QString &name : AList.split(QChar(0))) {
    if (name.isEmpty())
      break;
    names.append(name);
  }
  return names;
}

// The host path with links resolved as far as it exists.
QString ResolvedHostPath(const QString &AHostPath) {
  QString path = QDir::cleanPath(QFileInfo(AHostPath).absoluteFilePath());
  QString rest;
  while (!QFileInfo::exists(path)) {
    const QString parent = HostFolderOf(path);
    if (parent == path)
      break;
    rest.prepend(QLatin1Char('/') + HostNameOf(path));
    path = parent;
  }
  return QFileInfo(path).canonicalFilePath() + rest;
}

bool SameOrBelow(const QString &APath, const QString &AFolder) {
  return APath == AFolder || APath.startsWith(AFolder + QLatin1Char('/')) || AFolder == QLatin1String("/");
}

// How work is handed over. The caller's thread runs the job: it walks the
// tree, makes every folder (through a TZvDestFolder only it uses) and picks
// each file's target. With a progress window it copies each file itself, at
// once, keeping the window answering between steps (Tick, whose cancel ends
// the job); no other thread runs then. Without one it hands each file to
// FWorkers (a pool of one thread per core, quit signals blocked) and walks
// on; the file's folder exists by then. A target already being copied
// (names that differ only in letter case) is not started twice: under
// FTargetsLock the copy is queued in FTargets behind it, and the worker that
// copies the first then copies the queued ones, in the walk's order. Besides
// that, workers share only FEntryError, under FErrorLock, where the first
// entry error noted stays. Run waits for the pool after each source folder
// and reads the error once all are copied; FWorkers, declared last, is
// waited for too when the job ends by an exception.
class TCopyJob {
public:
  explicit TCopyJob(SHFILEOPSTRUCTW &AFileOp) : FOp(AFileOp) {
    const bool progress = (FOp.fFlags & FOF_SIMPLEPROGRESS) && !(FOp.fFlags & FOF_SILENT);
    if (progress && qobject_cast<QApplication *>(QCoreApplication::instance())) {
      FDialog = std::make_unique<QProgressDialog>(FOp.lpszProgressTitle, QObject::tr("Cancel"), 0, 0, FOp.hwnd);
      FDialog->setWindowTitle(FOp.lpszProgressTitle);
      FDialog->setMinimumDuration(0);
      FDialog->show();
      Tick();
    }
  }

  int Run() {
    const QStringList sources = NameList(FOp.pFrom);
    const QStringList targets = NameList(FOp.pTo);
    if (FOp.wFunc != FO_COPY || sources.isEmpty() || targets.size() != 1)
      return ERROR_INVALID_PARAMETER;
    const QString dest = ExcludeTrailingPathDelimiter(targets.first());
    const bool intoDest = sources.size() > 1 || DirectoryExists(dest);
    for (const QString &source : sources) {
      const QString name = ExcludeTrailingPathDelimiter(source);
      const QString host = HostPath(name);
      struct stat st;
      if (host.isEmpty() || ::stat(QFile::encodeName(host).constData(), &st) != 0)
        return ERROR_FILE_NOT_FOUND;
      const QString target = intoDest ? dest + PathDelim + ExtractFileName(name) : dest;
      const QString hostTarget = HostPath(target);
      if (hostTarget.isEmpty())
        return ERROR_PATH_NOT_FOUND;
      const QString resolvedSource = ResolvedHostPath(host);
      const QString resolvedTarget = ResolvedHostPath(hostTarget);
      if (S_ISDIR(st.st_mode)) {
        if (SameOrBelow(resolvedTarget, resolvedSource))
          return DE_DESTSUBTREE;
        TZvDestFolder folder(target);
        FDestRoot = ResolvedHostPath(folder.ForceFolder({}));
        struct stat dest;
        QSet<TZvFileIdentity> inside{FileIdentity(st)};
        if (::stat(QFile::encodeName(FDestRoot).constData(), &dest) == 0)
          inside.insert(FileIdentity(dest)); // reached again through a link above it
        CopyTree(host, folder, {}, inside);
        FWorkers.waitForDone();
      } else {
        if (resolvedTarget == resolvedSource)
          return DE_SAMEFILE;
        TZvDestFolder folder(ExtractFilePath(target));
        const QString hostFolder = folder.ForceFolder({});
        CopyOne(host, JoinHostPath(hostFolder, folder.FileName(hostFolder, ExtractFileName(target))));
      }
    }
    const QMutexLocker lock(&FErrorLock);
    return FEntryError;
  }

private:
  void Tick() {
    if (!FDialog)
      return;
    QCoreApplication::processEvents();
    if (FDialog->wasCanceled())
      throw ECancelled();
  }

  // An entry that cannot be copied is noted and the walk goes on; the job
  // then ends with the first such error. Workers note theirs too.
  void NoteEntryError(int ACode) {
    const QMutexLocker lock(&FErrorLock);
    if (FEntryError == 0)
      FEntryError = ACode;
  }

  // Links are followed as cp -rL does, so a folder reached by two names is
  // copied under each; only a link to a folder the walk is inside (a loop),
  // or into the destination, is not followed.
  void CopyTree(const QString &AHostSource, TZvDestFolder &ADest, const QStringList &ASteps,
                const QSet<TZvFileIdentity> &AInside) {
    QString hostFolder;
    try {
      hostFolder = ADest.ForceFolder(ASteps);
    } catch (const EZvOSError &E) {
      NoteEntryError(WindowsCode(E.Code())); // what is below it is left out, only that
      return;
    }
    QList<TZvDirectoryEntry> entries;
    if (!ReadDirectory(AHostSource, entries)) {
      NoteEntryError(WindowsCode(quint32(errno)));
      return;
    }
    const QByteArray prefix = QFile::encodeName(AHostSource) + '/';
    QString name;
    for (const TZvDirectoryEntry &entry : std::as_const(entries)) {
      if (!DecodeHostName(entry.Name, name)) {
        NoteEntryError(ERROR_INVALID_NAME);
        continue;
      }
      const QByteArray path = prefix + entry.Name;
      struct stat st;
      // A plain file needs no look now: the copy checks what it opens.
      if (entry.Type == DT_REG) {
        st.st_mode = S_IFREG;
      } else if (::stat(path.constData(), &st) != 0) {
        const int error = errno;
        struct stat link;
        const bool dangling = error == ENOENT && ::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode);
        if (!dangling) // a dangling link has nothing to copy
          NoteEntryError(WindowsCode(quint32(error)));
        continue;
      }
      const QString hostPath = QFile::decodeName(path);
      if (S_ISDIR(st.st_mode)) {
        const TZvFileIdentity identity = FileIdentity(st);
        if (AInside.contains(identity))
          continue;
        const bool link = entry.Type == DT_LNK || entry.Type == DT_UNKNOWN;
        if (link && SameOrBelow(ResolvedHostPath(hostPath), FDestRoot))
          continue;
        QSet<TZvFileIdentity> inside = AInside;
        inside.insert(identity);
        CopyTree(hostPath, ADest, ASteps + QStringList{name}, inside);
      } else if (S_ISREG(st.st_mode)) {
        CopyLater({hostPath, JoinHostPath(hostFolder, ADest.FileName(hostFolder, name))});
      }
    }
  }

  struct TFileJob {
    QString Source;
    QString Target;
  };

  // Without a window to keep alive the files are copied on all cores while
  // the tree is walked. Names that differ only in letter case share one
  // target: its copies run one after the other in the walk's order, so the
  // later entry wins as in a copy on one thread.
  void CopyLater(const TFileJob &AJob) {
    if (FDialog) {
      CopyNoting(AJob);
      return;
    }
    {
      const QMutexLocker lock(&FTargetsLock);
      const auto queued = FTargets.find(AJob.Target);
      if (queued != FTargets.end()) {
        queued->append(AJob);
        return;
      }
      FTargets.insert(AJob.Target, {});
    }
    FWorkers.start([this, AJob] {
      BlockQuitSignals();
      TFileJob job = AJob;
      for (;;) {
        CopyNoting(job);
        const QMutexLocker lock(&FTargetsLock);
        const auto later = FTargets.find(job.Target);
        if (later->isEmpty()) {
          FTargets.erase(later);
          return;
        }
        job = later->takeFirst();
      }
    });
  }

  void CopyNoting(const TFileJob &AJob) {
    try {
      CopyOne(AJob.Source, AJob.Target);
    } catch (const EZvOSError &E) {
      NoteEntryError(WindowsCode(E.Code()));
    }
  }

  // Content, mode, access list and last-write time (to the nanosecond), as
  // the shell's copy keeps them; setuid, setgid and sticky are dropped, as
  // the copy belongs to whoever copies. What is opened decides, not the
  // walk: a name that became a FIFO or a device since has nothing to copy,
  // and a file written to while copied is not kept, its copy could be torn.
  void CopyOne(const QString &AHostSource, const QString &AHostTarget) {
    const TZvFile source = TZvFile::OpenHost(AHostSource, TZvFile::fmRead);
    struct stat atOpen;
    if (!RegularSource(source, atOpen))
      return;
    TZvReplacingFile target(AHostTarget);
    CopyFileContent(source, atOpen.st_size, target, CopyStep, [this](qint64) { Tick(); });
    if (!SourceUnchanged(source, atOpen))
      throw EZvOSError(EIO, QStringLiteral("\"%1\" changed while it was copied").arg(AHostSource));
    const QByteArray accessList = SourceAccessList(source);
    target.SetPermissions(SourceMode(atOpen, accessList) & 0777);
    if (!CopyAccessList(accessList, target.Handle()))
      RaiseOSError(errno, QStringLiteral("Cannot set the access list of"), AHostTarget);
    // Set through the handle: no look-up of the name, and naming the file
    // keeps its times.
    const struct timespec times[2] = {{0, UTIME_OMIT}, atOpen.st_mtim};
    if (::futimens(target.Handle(), times) != 0)
      RaiseOSError(errno, QStringLiteral("Cannot set the time of"), AHostTarget);
    target.Commit();
    Tick();
  }

  SHFILEOPSTRUCTW &FOp;
  std::unique_ptr<QProgressDialog> FDialog;
  QString FDestRoot; // resolved
  QMutex FErrorLock;
  int FEntryError = 0;
  QMutex FTargetsLock;
  QHash<QString, QList<TFileJob>> FTargets; // being copied -> copies waiting for them
  QThreadPool FWorkers; // declared last: waited for before the rest goes
};
} // namespace

int SHFileOperationW(SHFILEOPSTRUCTW &AFileOp) {
  AFileOp.fAnyOperationsAborted = false;
  try {
    TCopyJob job(AFileOp);
    return job.Run();
  } catch (const ECancelled &) {
    AFileOp.fAnyOperationsAborted = true;
    return ERROR_CANCELLED;
  } catch (const EZvOSError &E) {
    return WindowsCode(E.Code());
  } catch (...) {
    return DE_UNKNOWN_ERROR;
  }
}
