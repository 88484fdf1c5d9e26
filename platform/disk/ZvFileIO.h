#pragma once
// Host file I/O behind Windows paths: whole-file handles with positioned
// reads and writes, and a destination folder whose names are matched as
// Windows would (new files go in through TZvReplacingFile).
#include "platform/machine/ZvUnixCalls.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

class TZvFile {
public:
  enum TOpenMode { fmRead, fmReadWrite, fmCreate }; // fmCreate truncates an existing file

  TZvFile() = default;
  // Raises EZvOSError with the system's message when the file cannot be opened.
  TZvFile(const QString &AWinPath, TOpenMode AMode);
  // The same for a host path, for names that a Windows path cannot carry.
  static TZvFile OpenHost(const QString &AHostPath, TOpenMode AMode);
  // A new file without a name in the host folder AHostFolder, read-write,
  // for this process alone; it is gone when closed.
  static TZvFile Unnamed(const QString &AHostFolder);

  bool IsOpen() const { return bool(FHandle); }
  int Handle() const { return FHandle.Get(); }
  void Close() { FHandle = TZvHandle(); }
  qint64 Size() const;
  QDateTime LastWriteTime() const;
  // Unix permission bits (07777) of the open file.
  quint32 Permissions() const;

  // Reads up to ACount bytes; fewer only at the end of the file.
  qint64 ReadAt(qint64 APos, void *ABuffer, qint64 ACount) const;
  // Reads exactly ACount bytes or raises.
  void ReadExactAt(qint64 APos, void *ABuffer, qint64 ACount) const;
  void WriteAt(qint64 APos, const void *ABuffer, qint64 ACount);
  void Truncate(qint64 ASize);

private:
  void Fail(const QString &AWhat) const;
  void Open(const QString &AHostPath, TOpenMode AMode);
  TZvHandle FHandle;
  QString FName;
};

// A destination folder given as a Windows path. Sub-folders and files are
// named by their steps below it; existing names are matched without regard
// to letter case, as Windows would, with each folder listed at most once.
class TZvDestFolder {
public:
  explicit TZvDestFolder(const QString &AWinFolder);
  // Host folder of ASteps, created with its missing parents.
  QString ForceFolder(const QStringList &ASteps);
  // Host name a new file AName in AHostFolder must take (an existing name
  // that differs only in letter case is reused).
  QString FileName(const QString &AHostFolder, const QString &AName);

private:
  struct TFolderIndex {
    QSet<QString> Names;
    QHash<QString, QString> Folded; // UpperName -> name on disk
  };
  TFolderIndex &Index(const QString &AHostFolder);
  QString Resolve(const QString &AHostFolder, const QString &AName);
  void Remember(const QString &AHostFolder, const QString &AName);

  QString FRoot;
  bool FRootMade = false;
  QHash<QString, TFolderIndex> FIndexes;
};
