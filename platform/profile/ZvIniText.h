#pragma once
// What both access paths to ini files share: reading the text with its
// encoding, the line rules, and the lock that a change holds from its load
// to its write, which also writes the new text.
#include "platform/machine/ZvUnixCalls.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <sys/stat.h>

enum class TZvTextEncoding { Ansi, Utf8, Utf16LE, Utf16BE };

struct TZvIniText {
  QString Text;
  TZvTextEncoding Encoding = TZvTextEncoding::Ansi; // a missing file is ANSI
  bool Exists = false;
  bool Clean = true; // false when some bytes did not decode (they became U+FFFD)
  QByteArray Bytes;  // as read; in ANSI every character is one byte
};

// Decodes a byte-order mark's encoding (UTF-8, UTF-16 LE or BE), else the
// machine's ANSI code page.
TZvIniText DecodeIniText(const QByteArray &ABytes);
// Reads a host file; an absent one gives an empty text. Waits (a while) for
// a change that holds the file's lock to end, and reads the content a
// rewrite cut short left in its journal. Raises EZvOSError when the file
// exists but cannot be read, or is too large for a settings file.
TZvIniText ReadIniText(const QString &AHostPath);
// The bytes of AText in AEncoding, with its byte-order mark; lines end with CR LF.
QByteArray EncodeIniText(QStringView AText, TZvTextEncoding AEncoding);

inline bool IsIniBlank(QChar C) { return C == QLatin1Char(' ') || C == QLatin1Char('\t'); }
QStringView TrimIni(QStringView AText);
// The next line of AText from APos (CR LF, LF or CR end it); APos moves past
// its end.
QStringView NextIniLine(QStringView AText, qsizetype &APos);
// A trimmed line that opens a section: "[" ... "]"; ASection gets the
// trimmed name between them.
bool IsSectionLine(QStringView ATrimmed, QStringView &ASection);

// Writers' lock on an ini file, held from the load of a change to its
// write. A symbolic link is followed to the file it names (a dangling one
// names the file to make), save one that another user left in a sticky
// folder everyone may write in (the kernel's rule). A missing file is not
// made for the lock: the change makes it whole, and fails (EEXIST) when
// another writer made it meanwhile. A read-only file is not locked
// (EACCES).
//
// Writers shut each other out through a lock file beside the file, named
// by the file's device and inode (".zvlock.<dev>.<ino>", so every name of
// the file in that folder finds it), that only those who may write the
// file can open: it gets the file's owner (where the writer may give it)
// and group, and opens to the group and others only where they may write
// the file. A reader may hold any record or flock() lock on the file
// itself: no writer waits for it. The lock file is trusted only as a plain
// file, without an access list, whose owner could write the file and whose
// mode lets in no one else; a writer's own one made for older permissions
// is brought up to date. It is a kernel lock: a process that dies releases
// it. Its name goes when the change ends (before an in-place rewrite, whose
// journal's lock then serves); one a killed writer left is used and
// removed by the next writer. Where no lock file can be had (no right or
// no room in the folder, another user's file or a link under its name in a
// sticky folder) the file's own exclusive lock serves, which writers with
// the lock file meet through their shared one; a reader who holds the file
// locked then holds such a writer off for its wait. The lock is taken
// again when a rename replaced the file meanwhile.
//
// A rewrite in place goes through a journal beside the file, named by the
// file's device and inode: a rewrite that a dead writer left is finished
// first (the lock raises when that fails). The live writer holds the
// journal's exclusive lock, which only writers can take: readers and the
// next writer wait for it. Readers hold nothing a writer waits for: they
// read again when the file changed while they read. (The live writer also
// takes the file's exclusive lock where no reader holds the file; where one
// does, a kernel that gives a change after a look no change time of its own
// (before multigrain time stamps) may let a reader miss a rewrite begun and
// ended between its two looks within one clock tick.) The journal holds the
// state it was written over and is replayed only over that state or the
// mix of old and new a rewrite cut short leaves, never over a later change
// (a hand edit saved by rename or in place), and only when its owner could
// have written the file. A name of the file in another folder (a hard link
// there, a file bind-mounted elsewhere) finds neither the journal nor the
// lock file: through it a reader sees a rewrite cut short as it was left
// until a writer through the first folder finishes it, a write through it
// makes the journal stale, and two writers through names in two folders do
// not shut each other out. Where no journal can be made (no right in the
// folder, another user's file under its name) the file is written in place
// without one, under the file's exclusive lock, which readers may hold off
// for the writer's wait: a kill then costs nothing (a shorter content is
// padded with line ends in the one write), but a power cut, or a kill
// inside the write of a content larger than a page, can leave the file
// part old and part new.
class TZvBackoff;

class TZvIniLock {
public:
  // Waits at most ATimeoutMs. Raises EZvOSError: with code 0 when another
  // change still holds the lock then, else with the errno of the failure.
  TZvIniLock(const QString &AHostPath, int ATimeoutMs);
  ~TZvIniLock();
  TZvIniLock(const TZvIniLock &) = delete;
  TZvIniLock &operator=(const TZvIniLock &) = delete;
  bool Missing() const { return FMissing; }
  // The locked file, links followed.
  const QString &Path() const { return FPath; }

  // The text of the locked file; raises EZvOSError.
  TZvIniText Read() const;
  // Puts ABytes in place of the file, durably. Written beside it and
  // renamed when that keeps the file what it is (owner, group, attributes,
  // links); else in place, through a journal beside the file: also when the
  // rename fails (no right, a bind-mounted file). Raises EZvOSError (EFBIG
  // for a result over the readers' limit of 64 MiB that does not shrink the
  // file); the file then still reads as the old content or, once the
  // journal was complete, as the new one.
  void Replace(QByteArrayView ABytes);

private:
  enum class TTaken { Held, Replaced, TimedOut, Failed };
  TTaken Take(const struct stat &AFile, TZvBackoff &ABackoff, int &AError);
  void Settle(struct stat &AFile, TZvBackoff &ABackoff, const QString &AHostPath);
  void RemoveOtherLockNames();
  void DropLockFile();
  void NameLockFileAfter(int ANewFile);
  void Release();
  void FinishJournal(const struct stat &AFile);
  void WriteInPlace(QByteArrayView ABytes);
  void WriteUnjournalled(QByteArrayView ABytes);
  void CopyInPlace(QByteArrayView ABytes);
  int TakeRoom(qint64 ASize);
  void Overwrite(QByteArrayView ABytes, qint64 AEnd);
  TZvHandle FHandle;
  TZvHandle FLock;    // the lock file; empty where the file's own lock serves
  TZvHandle FJournal; // the journal of a rewrite in place, locked
  int FTimeoutMs = 0;
  QString FPath;
  QString FLockName, FLockAhead; // the lock file's name, and the new file's
  TZvFileIdentity FLockIdentity;
  qint64 FSize = 0;
  quint32 FMode = 0;
  quint32 FUser = 0, FGroup = 0;
  TZvFileIdentity FIdentity;
  bool FKeepsIdentity = false; // a rename would keep owner, group and links
  bool FMissing = false; // nothing to lock: the change makes the file
};
