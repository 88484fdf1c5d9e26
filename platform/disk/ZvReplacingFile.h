#pragma once
// The one way files that must appear whole are written: the new content goes
// into an unnamed temporary file in the target's folder (O_TMPFILE) and gets
// a name only when complete: linked straight to the target's name when that
// is free, else given a hidden name and renamed over the target. Where the
// file system has no unnamed files, or an unnamed one cannot be given a name
// (linking by handle needs a capability on older kernels, and /proc may be
// missing), a hidden named one is used instead. A failure, a cancel or a
// killed process never leaves a partial file and never loses the old one.
// Hidden names are drawn at random and taken only when free, so writers of
// one target never meet, and a name planted by another user blocks nothing.
// (A process killed between naming the complete file and renaming it
// leaves that hidden ".zvpart." file: complete, never the target, read by
// no one.)
#include "platform/machine/ZvHostPath.h"
#include "platform/machine/ZvUnixCalls.h"

#include <QDateTime>
#include <QIODevice>
#include <QString>

class TZvFile;

class TZvReplacingFile {
public:
  // Creates the temporary file beside AHostTarget (a host path); raises
  // EZvOSError when it cannot.
  explicit TZvReplacingFile(const QString &AHostTarget);
  // The same with the temporary file in AHostTempFolder, for a target whose
  // folder is made later; the folder must be on the target's file system.
  TZvReplacingFile(const QString &AHostTarget, const QString &AHostTempFolder);
  // Cancels unless committed.
  ~TZvReplacingFile();
  TZvReplacingFile(const TZvReplacingFile &) = delete;
  TZvReplacingFile &operator=(const TZvReplacingFile &) = delete;

  // Appends; raises EZvOSError (a full disk among others).
  void Write(const void *ABuffer, qint64 ACount);
  // Appends up to ACount bytes of ASource read from APosition, inside the
  // kernel where it can; returns the bytes copied, 0 at the source's end.
  // The kernel's word for the end is trusted from AKnownSize on; before it,
  // a plain read checks it. Raises EZvOSError.
  qint64 CopyFrom(const TZvFile &ASource, qint64 APosition, qint64 ACount, qint64 AKnownSize);
  // Appends ACount bytes of zeros as a hole, which takes no room.
  void AppendHole(qint64 ACount);
  qint64 Size() const { return FSize; }
  // Mode the committed file gets. Without it a replaced file keeps its mode
  // and a new one gets what the umask allows.
  void SetPermissions(quint32 AMode);
  // Gives the committed file this owner and group; raises EZvOSError (EPERM)
  // when the process may not.
  void SetOwner(quint32 AUser, quint32 AGroup);
  // A durable file is synced before it takes the target's name, and the
  // folder after it, so that a power cut leaves the old or the new file.
  void SetDurable() { FDurable = true; }
  // Sets the last-write time (Linux keeps no settable creation time).
  void SetLastWriteTime(const QDateTime &ATime);
  // Puts the content in place of the target; raises EZvOSError and removes
  // the temporary file when it cannot.
  void Commit();
  // The same where an existing target must stay: raises EZvOSError with
  // EEXIST then.
  void CommitNew();
  // Commit to AHostTarget in place of the target named at creation; raises
  // EZvOSError with EXDEV when it lies on another file system.
  void CommitAs(const QString &AHostTarget);
  // Removes the temporary file; the target stays as it was.
  void Cancel();
  const QString &Target() const { return FTarget; }
  // The open temporary file, for attributes this class does not set.
  int Handle() const { return FHandle.Get(); }

private:
  // Gives the unnamed file the name AName; returns 0 or the errno.
  int LinkUnnamed(const QByteArray &AName) const;
  void NameComplete();
  void NameByCopy();
  void Finish(bool AReplace);
  TZvHandle FHandle;
  QString FTempPath; // empty while the temporary file has no name
  QString FTarget;
  qint64 FSize = 0;
  bool FModeSet = false;
  bool FKernelCopy = true;
  bool FDurable = false;
};

// Write-only QIODevice face of a TZvReplacingFile, for writers that take a
// stream. A failed write reports -1 with the file's error text.
class TZvReplacingFileDevice : public QIODevice {
public:
  explicit TZvReplacingFileDevice(TZvReplacingFile &AFile);

protected:
  qint64 readData(char *, qint64) override { return -1; }
  qint64 writeData(const char *AData, qint64 ALength) override;

private:
  TZvReplacingFile &FFile;
};

// Makes a rename or link in the folder of AHostPath survive a power cut;
// returns 0 or the errno (file systems that cannot sync a folder count as
// done). A folder the process may not read is synced with its whole file
// system, through the file AHostPath.
int SyncFolderOf(const QString &AHostPath);

// Copies every extended attribute (POSIX access lists among them) of one
// open file to another, and leaves the other no access list where the first
// has none (not one its folder handed down to new files, which would let in
// more than the first does); false (with errno) when one cannot be read or
// set.
bool CopyExtendedAttributes(int AFrom, int ATo);
// Whether an open file has a POSIX access list.
bool HasAccessList(int AHandle);
// Removes an open file's POSIX access list; true also when it had none or
// its file system keeps none.
bool RemoveAccessList(int AHandle);

// The permissions a newly created file gets (0666 less the process umask).
quint32 DefaultFilePermissions();
