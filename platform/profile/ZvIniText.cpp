#include "platform/profile/ZvIniText.h"

#include "platform/machine/ZvAnsiCodePage.h"
#include "platform/machine/ZvBackoff.h"
#include "platform/machine/ZvDirectoryEntries.h"
#include "platform/machine/ZvError.h"
#include "platform/machine/ZvHostPath.h"
#include "platform/machine/ZvUnixCalls.h"
#include "platform/disk/ZvReplacingFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
QString Decode(QStringConverter::Encoding AEncoding, QByteArrayView ABytes, bool &AClean) {
  QStringDecoder decoder(AEncoding, QStringConverter::Flag::Stateless);
  QString text = decoder.decode(ABytes);
  AClean = !decoder.hasError();
  return text;
}

} // namespace

TZvIniText DecodeIniText(const QByteArray &ABytes) {
  TZvIniText result;
  result.Exists = true;
  result.Bytes = ABytes;
  const QByteArrayView bytes(ABytes);
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    result.Encoding = TZvTextEncoding::Utf8;
    result.Text = Decode(QStringConverter::Utf8, bytes.sliced(3), result.Clean);
  } else if (bytes.startsWith("\xFF\xFE")) {
    result.Encoding = TZvTextEncoding::Utf16LE;
    result.Text = Decode(QStringConverter::Utf16LE, bytes.sliced(2), result.Clean);
  } else if (bytes.startsWith("\xFE\xFF")) {
    result.Encoding = TZvTextEncoding::Utf16BE;
    result.Text = Decode(QStringConverter::Utf16BE, bytes.sliced(2), result.Clean);
  } else {
    result.Text = AnsiToUnicode(bytes);
  }
  // A trailing odd byte of UTF-16 is not reported by the decoder.
  if (result.Encoding == TZvTextEncoding::Utf16LE || result.Encoding == TZvTextEncoding::Utf16BE)
    result.Clean = result.Clean && bytes.size() % 2 == 0;
  return result;
}

namespace {
// A settings file is small: anything larger is refused rather than read
// into memory.
constexpr qint64 MaxIniFileBytes = qint64(64) << 20;
// A writer reads a larger file too, so that a change that shrinks it below
// the limit can be made; a journal holds an old and a new content.
constexpr qint64 MaxChangedFileBytes = 2 * MaxIniFileBytes;
constexpr qint64 MaxJournalBytes = 2 * MaxChangedFileBytes + 1024;
// How long a reader waits for a change of the file to end.
constexpr int ReadLockTimeoutMs = 10000;
constexpr int MaxLinks = 40; // as the kernel allows

// The locks are record locks of the open file: a shared one needs the file
// open for reading, an exclusive one open for writing, so flock(), which
// anyone who can open the file may take, stops nobody. Any reader may take
// a shared record lock on any byte of the file and keep it: writers
// therefore shut each other out through a lock file that only writers can
// open (TZvIniLock), and wait for readers nowhere.
bool LockFile(int AHandle, short AType) {
  struct flock lock {};
  lock.l_type = AType;
  lock.l_whence = SEEK_SET;
  return RetryInterrupted([&] { return ::fcntl(AHandle, F_OFD_SETLK, &lock); }) == 0;
}

// Whether another open file holds a lock that one of type AType would meet.
bool LockInTheWay(int AHandle, short AType) {
  struct flock lock {};
  lock.l_type = AType;
  lock.l_whence = SEEK_SET;
  return ::fcntl(AHandle, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// A lock held by another open file: worth waiting for.
bool LockBusy(int AError) { return AError == EAGAIN || AError == EACCES; }

// Everything from the start of an open file: straight into the buffer, and
// read on when the file grows meanwhile.
QByteArray ReadFrom(int AHandle, qint64 ASizeHint, const QString &AHostPath, qint64 ALimit = MaxIniFileBytes) {
  if (ASizeHint > ALimit)
    throw EZvOSError(EFBIG, QStringLiteral("Cannot read file \"%1\": too large for a settings file").arg(AHostPath));
  QByteArray bytes(qsizetype(ASizeHint) + 1, Qt::Uninitialized);
  qsizetype size = 0;
  for (;;) {
    if (size == bytes.size()) {
      if (size > ALimit)
        throw EZvOSError(EFBIG, QStringLiteral("Cannot read file \"%1\": too large for a settings file").arg(AHostPath));
      bytes.resize(bytes.size() * 2);
    }
    const ssize_t n = ReadFullAt(AHandle, bytes.data() + size, size_t(bytes.size() - size), off_t(size));
    if (n < 0)
      RaiseOSError(errno, QStringLiteral("Cannot read file"), AHostPath);
    size += n;
    if (size < bytes.size())
      break;
  }
  bytes.truncate(size);
  return bytes;
}

// Whether the link APath is one the kernel's own rule lets this process
// follow: in a sticky folder that everyone may write in, only its owner's
// or the folder owner's links are, so that a link planted there by another
// user never leads a write to a file of its choosing.
bool MayFollowLink(const QByteArray &AName, const QString &APath) {
  struct stat link {}, folder {};
  if (::lstat(AName.constData(), &link) != 0 || ::stat(QFile::encodeName(HostFolderOf(APath)).constData(), &folder) != 0)
    return false;
  const bool shared = (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// The file a symbolic link names (relative to the link's folder); false when
// APath is no link, or one not to be followed.
bool FollowLink(QString &APath) {
  const QByteArray name = QFile::encodeName(APath);
  if (!MayFollowLink(name, APath))
    return false;
  QByteArray target(PATH_MAX, Qt::Uninitialized);
  const ssize_t n = ::readlink(name.constData(), target.data(), size_t(target.size()));
  if (n <= 0 || n >= target.size())
    return false;
  target.truncate(n);
  const QString decoded = QFile::decodeName(target);
  APath = decoded.startsWith(QLatin1Char('/')) ? decoded : HostSiblingOf(APath, decoded);
  return true;
}

// An in-place rewrite first puts the whole new content, and the old content
// it overwrites, in a journal beside the file and syncs it. The journal is
// named by the file's identity (device and inode), so that every name of
// the file in that folder finds it, and records that identity and the
// state it was written over (size, change time, old bytes). It is replayed
// only over the state it was written for: the old content, or a mix of old
// and new that a cut-short rewrite leaves. Anything else is a later change
// (a hand edit, a write through a name in another folder, which does not
// look here), and the journal is stale.
const QByteArray JournalMagic("ZVJOURNAL2\n");
constexpr qsizetype JournalFields = 6; // device, inode, change time (s, ns), old size, new size
constexpr qsizetype JournalHeaderSize = 11 + 8 * JournalFields;
constexpr qsizetype JournalHashSize = 32;

// The hidden names beside the file, tied to its identity, so that every
// name of the file in that folder finds them.
QString JournalOf(const QString &AHostPath, const TZvFileIdentity &AFile) {
  return HostSiblingOf(AHostPath, HiddenNameForFile(HiddenJournalKind, AFile.Device, AFile.Inode));
}

QString LockFileOf(const QString &AHostPath, const TZvFileIdentity &AFile) {
  return HostSiblingOf(AHostPath, HiddenNameForFile(HiddenSettingsLockKind, AFile.Device, AFile.Inode));
}

// Whether APath (not followed) names the file AFile.
bool Names(const QString &APath, const TZvFileIdentity &AFile) {
  struct stat st {};
  return ::lstat(QFile::encodeName(APath).constData(), &st) == 0 && FileIdentity(st) == AFile;
}

void AppendNumber(QByteArray &AData, quint64 ANumber) {
  for (int i = 0; i < 8; ++i)
    AData.append(char((ANumber >> (8 * i)) & 0xFF));
}

quint64 NumberAt(QByteArrayView AData, qsizetype APos) {
  quint64 number = 0;
  for (int i = 7; i >= 0; --i)
    number = (number << 8) | uchar(AData[APos + i]);
  return number;
}

// The whole journal of a rewrite of AFile from AOld to ANew.
QByteArray JournalOfRewrite(const struct stat &AFile, QByteArrayView AOld, QByteArrayView ANew) {
  QByteArray journal = JournalMagic;
  journal.reserve(JournalHeaderSize + ANew.size() + AOld.size() + JournalHashSize);
  for (const quint64 field : {quint64(AFile.st_dev), quint64(AFile.st_ino), quint64(AFile.st_ctim.tv_sec),
                              quint64(AFile.st_ctim.tv_nsec), quint64(AOld.size()), quint64(ANew.size())})
    AppendNumber(journal, field);
  journal.append(ANew.data(), ANew.size());
  journal.append(AOld.data(), AOld.size());
  return journal + QCryptographicHash::hash(journal, QCryptographicHash::Sha256);
}

bool InUserGroups(uid_t AUser, gid_t AGroup) {
  struct passwd entry {}, *found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(AUser, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return false;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(size_t(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
      return false;
  }
  return std::find(groups.begin(), groups.begin() + count, AGroup) != groups.begin() + count;
}

// Whether the owner of the journal AJournal could have written the file
// AFile: its owner, root, anyone when others may write it, or a member of
// its group when the group may. The journal's group proves membership only
// where the folder did not give it (a setgid folder gives its group to any
// file made in it); there the user's groups are looked up.
bool MayHaveWritten(const struct stat &AJournal, const struct stat &AFile, const QString &APath) {
  if (AJournal.st_uid == AFile.st_uid || AJournal.st_uid == 0 || (AFile.st_mode & S_IWOTH))
    return true;
  if (!(AFile.st_mode & S_IWGRP))
    return false;
  struct stat folder {};
  const bool folderGives = ::stat(QFile::encodeName(HostFolderOf(APath)).constData(), &folder) != 0 ||
                           ((folder.st_mode & S_ISGID) && folder.st_gid == AFile.st_gid);
  if (AJournal.st_gid == AFile.st_gid && !folderGives)
    return true;
  return InUserGroups(AJournal.st_uid, AFile.st_gid);
}

// Whether ACurrent is what a rewrite from AOld to ANew cut short may leave.
// The rewrite keeps the file at the old or the new size, and writes the new
// bytes from the start over the old ones (the room taken past the old end
// reads as zeros until written): a kill stops it at one point, a power cut
// may keep any block of it; within a block the new bytes come first. A
// later change (emptied, cut short, a byte here and there) is none of this.
bool MayBeTorn(QByteArrayView ACurrent, QByteArrayView AOld, QByteArrayView ANew) {
  if (ACurrent.size() != AOld.size() && ACurrent.size() != ANew.size())
    return false;
  const auto oldByte = [&](qsizetype AAt) { return AAt < AOld.size() ? AOld[AAt] : '\0'; };
  const auto newByte = [&](qsizetype AAt) { return AAt < ANew.size() ? ANew[AAt] : oldByte(AAt); };
  constexpr qsizetype Block = 512;
  for (qsizetype begin = 0; begin < ACurrent.size(); begin += Block) {
    const qsizetype end = std::min(begin + Block, ACurrent.size());
    qsizetype i = begin;
    while (i < end && ACurrent[i] == newByte(i))
      ++i;
    while (i < end && ACurrent[i] == oldByte(i))
      ++i;
    if (i < end)
      return false;
  }
  return true;
}

enum class TJournalState {
  None,     // no journal of this file
  Live,     // a writer is rewriting the file from it now
  Replay,   // the content is the file's true content
  Finished, // the file already holds the content
  Stale     // broken (its rewrite never began), untrusted, or overtaken by a later change
};

// The journal of the file APath (status AFile), open; empty when there is
// none or it cannot be opened. ATrusted tells whether its owner could have
// written the file.
TZvHandle OpenJournal(const QString &APath, const struct stat &AFile, bool &ATrusted) {
  TZvHandle handle = OpenHandle(JournalOf(APath, FileIdentity(AFile)), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  struct stat st {};
  ATrusted = handle && ::fstat(handle.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
             MayHaveWritten(st, AFile, APath);
  return handle;
}

// A writer holds its journal's exclusive lock while it rewrites the file in
// place; only those who may write the journal can take one.
bool JournalLive(const QString &APath, const struct stat &AFile) {
  bool trusted = false;
  const TZvHandle handle = OpenJournal(APath, AFile, trusted);
  return handle && trusted && LockInTheWay(handle.Get(), F_RDLCK);
}

// The journal of the file APath (status AFile, content ACurrent); AContent
// gets the content to replay.
TJournalState ReadJournal(const QString &APath, const struct stat &AFile, QByteArrayView ACurrent,
                          QByteArray &AContent) {
  bool trusted = false;
  TZvHandle handle = OpenJournal(APath, AFile, trusted);
  if (!handle)
    return TJournalState::None;
  const bool live = trusted && LockInTheWay(handle.Get(), F_RDLCK);
  QByteArray bytes;
  try {
    struct stat st {};
    if (trusted && !live && ::fstat(handle.Get(), &st) == 0)
      bytes = ReadFrom(handle.Get(), st.st_size, APath, MaxJournalBytes);
  } catch (const EZvError &) {
  }
  handle = TZvHandle();
  if (live)
    return TJournalState::Live;
  if (bytes.size() < JournalHeaderSize + JournalHashSize || !bytes.startsWith(JournalMagic))
    return TJournalState::Stale;
  const quint64 oldSize = NumberAt(bytes, 11 + 8 * 4), newSize = NumberAt(bytes, 11 + 8 * 5);
  if (oldSize > quint64(bytes.size()) || newSize > quint64(bytes.size()) ||
      JournalHeaderSize + qsizetype(oldSize + newSize) + JournalHashSize != bytes.size())
    return TJournalState::Stale;
  const QByteArrayView body = QByteArrayView(bytes).first(bytes.size() - JournalHashSize);
  if (QCryptographicHash::hash(body, QCryptographicHash::Sha256) != QByteArrayView(bytes).last(JournalHashSize))
    return TJournalState::Stale;
  if (NumberAt(bytes, 11) != quint64(AFile.st_dev) || NumberAt(bytes, 19) != quint64(AFile.st_ino))
    return TJournalState::Stale;
  const QByteArrayView newBytes = body.sliced(JournalHeaderSize, qsizetype(newSize));
  const QByteArrayView oldBytes = body.sliced(JournalHeaderSize + qsizetype(newSize));
  if (ACurrent == newBytes)
    return TJournalState::Finished;
  // The old content after a change of the file is a later change back to
  // it: the rewrite, which changes the file whenever it writes a byte, left
  // the file as it found it.
  const bool untouched = quint64(AFile.st_ctim.tv_sec) == NumberAt(bytes, 27) &&
                         quint64(AFile.st_ctim.tv_nsec) == NumberAt(bytes, 35);
  if (!MayBeTorn(ACurrent, oldBytes, newBytes) || (ACurrent == oldBytes && !untouched))
    return TJournalState::Stale;
  AContent = newBytes.toByteArray();
  return TJournalState::Replay;
}

int WriteAll(int AHandle, qint64 APos, QByteArrayView ABytes) {
  return WriteFullAt(AHandle, ABytes.data(), size_t(ABytes.size()), off_t(APos)) ? 0 : errno;
}

} // namespace

namespace {
// The file AHostPath open for reading, links followed as the writer follows
// them (APath gets the file's own path, beside which its journal lies);
// empty when there is none. Raises EZvOSError.
TZvHandle OpenForReading(const QString &AHostPath, QString &APath) {
  APath = AHostPath;
  for (int links = 0;; ++links) {
    // Without blocking: a pipe or device in its place must not stop us.
    TZvHandle handle = OpenHandle(APath, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (handle)
      return handle;
    if (errno == ELOOP && links < MaxLinks && FollowLink(APath))
      continue;
    if (errno == ENOENT || errno == ENOTDIR)
      return TZvHandle();
    RaiseOSError(errno, QStringLiteral("Cannot open file"), AHostPath);
  }
}

// Whether a file changed between two looks at it. The kernel gives a
// change after a look a change time of its own, however soon it comes.
bool Changed(const struct stat &ABefore, const struct stat &AAfter) {
  return ABefore.st_size != AAfter.st_size || ABefore.st_ctim.tv_sec != AAfter.st_ctim.tv_sec ||
         ABefore.st_ctim.tv_nsec != AAfter.st_ctim.tv_nsec;
}
} // namespace

TZvIniText ReadIniText(const QString &AHostPath) {
  // A reader holds nothing a writer waits for. It waits for a writer that
  // holds the file's exclusive lock (where no lock file could be had) or
  // its journal's (a rewrite in place), and reads again when the file
  // changed while it read; so an in-place rewrite is never seen half done.
  TZvBackoff backoff(ReadLockTimeoutMs);
  for (;;) {
    QString path;
    const TZvHandle file = OpenForReading(AHostPath, path);
    if (!file)
      return TZvIniText();
    const int handle = file.Get();
    struct stat before {}, after {};
    if (::fstat(handle, &before) != 0 || !S_ISREG(before.st_mode))
      throw EZvOSError(EINVAL, QStringLiteral("Cannot read file \"%1\": not a regular file").arg(AHostPath));
    while (!LockFile(handle, F_RDLCK) && LockBusy(errno) && backoff.Wait()) {
    }
    if (::fstat(handle, &before) != 0)
      RaiseOSError(errno, QStringLiteral("Cannot read file"), AHostPath);
    if (JournalLive(path, before) && backoff.Wait())
      continue;
    QByteArray bytes = ReadFrom(handle, before.st_size, AHostPath);
    if (::fstat(handle, &after) != 0)
      RaiseOSError(errno, QStringLiteral("Cannot read file"), AHostPath);
    // A writer that died in an in-place rewrite left the new content whole
    // in its journal.
    QByteArray journal;
    const TJournalState state = ReadJournal(path, after, bytes, journal);
    if ((Changed(before, after) || state == TJournalState::Live) && backoff.Wait())
      continue;
    if (state == TJournalState::Replay)
      bytes = journal;
    return DecodeIniText(bytes);
  }
}

QByteArray EncodeIniText(QStringView AText, TZvTextEncoding AEncoding) {
  switch (AEncoding) {
  case TZvTextEncoding::Ansi:
    return UnicodeToAnsi(AText);
  case TZvTextEncoding::Utf8:
    return QByteArray("\xEF\xBB\xBF") + QStringEncoder(QStringConverter::Utf8)(AText);
  case TZvTextEncoding::Utf16LE:
    return QByteArray("\xFF\xFE") + QStringEncoder(QStringConverter::Utf16LE)(AText);
  case TZvTextEncoding::Utf16BE:
    return QByteArray("\xFE\xFF") + QStringEncoder(QStringConverter::Utf16BE)(AText);
  }
  return QByteArray();
}

QStringView TrimIni(QStringView AText) {
  qsizetype begin = 0, end = AText.size();
  while (begin < end && IsIniBlank(AText[begin]))
    ++begin;
  while (end > begin && IsIniBlank(AText[end - 1]))
    --end;
  return AText.mid(begin, end - begin);
}

QStringView NextIniLine(QStringView AText, qsizetype &APos) {
  const qsizetype begin = APos;
  qsizetype end = begin;
  const char16_t *data = AText.utf16();
  const qsizetype size = AText.size();
  while (end < size && data[end] != u'\n' && data[end] != u'\r')
    ++end;
  APos = end;
  if (APos < size && data[APos] == u'\r')
    ++APos;
  if (APos < size && data[APos] == u'\n')
    ++APos;
  return AText.mid(begin, end - begin);
}

bool IsSectionLine(QStringView ATrimmed, QStringView &ASection) {
  if (ATrimmed.size() < 2 || ATrimmed.front() != QLatin1Char('[') || ATrimmed.back() != QLatin1Char(']'))
    return false;
  ASection = TrimIni(ATrimmed.mid(1, ATrimmed.size() - 2));
  return true;
}

namespace {
// A new file beside the old one cannot take its place: no right or no room
// in the folder, an owner it cannot be given, or a name a rename cannot
// replace (a bind-mounted file, a mount point).
bool RenameImpossible(quint32 AError) {
  return AError == EACCES || AError == EPERM || AError == ENOSPC || AError == EDQUOT || AError == EBUSY ||
         AError == EXDEV;
}

bool InGroups(gid_t AGroup) {
  const int count = ::getgroups(0, nullptr);
  if (count <= 0)
    return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int n = ::getgroups(count, groups.data());
  return n > 0 && std::find(groups.begin(), groups.begin() + n, AGroup) != groups.begin() + n;
}

// Whether a new file made by this process can be given AFile's owner and
// group: root can give any; a user only their own, with one of their groups
// or the group a setgid folder gives.
bool CanGiveOwner(const struct stat &AFile, const QString &APath) {
  if (::geteuid() == 0)
    return true;
  if (AFile.st_uid != ::geteuid())
    return false;
  if (AFile.st_gid == ::getegid() || InGroups(AFile.st_gid))
    return true;
  struct stat folder {};
  return ::stat(QFile::encodeName(HostFolderOf(APath)).constData(), &folder) == 0 && (folder.st_mode & S_ISGID) &&
         folder.st_gid == AFile.st_gid;
}

// The mode of a lock file: its owner, and the file's group and others where
// they may write the file; those who may only read the file cannot open it.
mode_t WritersMode(const struct stat &AFile) {
  return 0600 | ((AFile.st_mode & S_IWGRP) ? 0060 : 0) | ((AFile.st_mode & S_IWOTH) ? 0006 : 0);
}

// Whether only those who may write the file AFile can open the lock file
// ALock (open as AHandle): a plain file whose owner may write the file,
// which lets in its group and others only where they may write the file,
// without an access list.
bool OnlyWritersOpen(int AHandle, const struct stat &ALock, const struct stat &AFile, const QString &APath) {
  if (!S_ISREG(ALock.st_mode) || ALock.st_nlink > 2 || (ALock.st_mode & 07000) || HasAccessList(AHandle))
    return false;
  if ((ALock.st_mode & 0060) && !((AFile.st_mode & S_IWGRP) && ALock.st_gid == AFile.st_gid))
    return false;
  if ((ALock.st_mode & 0006) && !(AFile.st_mode & S_IWOTH))
    return false;
  return MayHaveWritten(ALock, AFile, APath);
}

// Gives a lock file of this user (status ALock) the file's owner (where it
// can: root can) and group, and the writers' mode; an access list the
// folder hands down goes. What cannot be given shows in the check that
// follows.
void GuardLockFile(int AHandle, const struct stat &ALock, const struct stat &AFile) {
  mode_t mode = WritersMode(AFile);
  if ((ALock.st_uid != AFile.st_uid || ALock.st_gid != AFile.st_gid) &&
      ::fchown(AHandle, AFile.st_uid, AFile.st_gid) != 0 && ::fchown(AHandle, uid_t(-1), AFile.st_gid) != 0)
    mode &= ~mode_t(0060);
  RemoveAccessList(AHandle);
  if ((ALock.st_mode & 07777) != mode)
    ::fchmod(AHandle, mode);
}

// The writers' lock file of the file AFile at APath, open for writing, made
// when missing; empty when none can be had that only writers can open: no
// right or no room in the folder, or something else under its name (a
// link, a pipe, another user's file) that this user may not change.
TZvHandle OpenLockFile(const QString &APath, const struct stat &AFile) {
  const QString name = LockFileOf(APath, FileIdentity(AFile));
  for (int attempt = 0; attempt < 2; ++attempt) {
    TZvHandle handle = OpenHandle(name, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    // No one but this user opens a new one before it is guarded.
    const bool made = !handle && errno == ENOENT;
    if (made)
      handle = OpenHandle(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (made && !handle && errno == EEXIST)
      continue;
    struct stat st {};
    if (!handle || ::fstat(handle.Get(), &st) != 0)
      return TZvHandle();
    // A new one, or one of this user's made for permissions the file no
    // longer has. (Another user's is never taken over: its owner may hold
    // it open.)
    if (made || (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && !OnlyWritersOpen(handle.Get(), st, AFile, APath))) {
      GuardLockFile(handle.Get(), st, AFile);
      ::fstat(handle.Get(), &st);
    }
    return OnlyWritersOpen(handle.Get(), st, AFile, APath) ? std::move(handle) : TZvHandle();
  }
  return TZvHandle();
}

// Takes a lock of type AType on AHandle, waiting as ABackoff lets it: 0,
// EAGAIN after the time-out, or the errno of the failure.
int WaitForLock(int AHandle, short AType, TZvBackoff &ABackoff) {
  while (!LockFile(AHandle, AType)) {
    if (!LockBusy(errno))
      return errno;
    if (!ABackoff.Wait())
      return EAGAIN;
  }
  return 0;
}
} // namespace

namespace {
[[noreturn]] void RaiseTimedOut(const QString &AHostPath) {
  throw EZvOSError(0, QStringLiteral("Cannot lock file \"%1\": another change takes too long").arg(AHostPath));
}
} // namespace

TZvIniLock::TZvIniLock(const QString &AHostPath, int ATimeoutMs) : FTimeoutMs(ATimeoutMs), FPath(AHostPath) {
  int links = 0;
  TZvBackoff backoff(ATimeoutMs);
  for (;;) {
    FHandle = OpenHandle(FPath, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    if (!FHandle && errno == ENOENT) {
      // Nothing to lock: the change makes the file whole, never over one
      // another writer made meanwhile.
      FMissing = true;
      return;
    }
    if (!FHandle && errno == ELOOP) {
      if (++links > MaxLinks || !FollowLink(FPath))
        RaiseOSError(ELOOP, QStringLiteral("Cannot write file"), AHostPath);
      continue;
    }
    if (!FHandle)
      RaiseOSError(errno, QStringLiteral("Cannot write file"), AHostPath);
    struct stat file {};
    if (::fstat(FHandle.Get(), &file) != 0 || !S_ISREG(file.st_mode) || (file.st_mode & 0222) == 0) {
      // Not a file, or one without write permission, which stays as it is
      // (also for root, who could write it).
      RaiseOSError(S_ISREG(file.st_mode) ? EACCES : EINVAL, QStringLiteral("Cannot write file"), AHostPath);
    }
    int error = 0;
    const TTaken taken = Take(file, backoff, error);
    if (taken != TTaken::Held)
      Release();
    if (taken == TTaken::Replaced)
      continue;
    if (taken == TTaken::TimedOut)
      RaiseTimedOut(AHostPath);
    if (taken == TTaken::Failed)
      RaiseOSError(error, QStringLiteral("Cannot write file"), AHostPath);
    try {
      Settle(file, backoff, AHostPath);
    } catch (const EZvOSError &E) {
      Release();
      if (E.Code() == 0)
        throw;
      RaiseOSError(int(E.Code()), QStringLiteral("Cannot write file"), AHostPath);
    }
    return;
  }
}

void TZvIniLock::Settle(struct stat &AFile, TZvBackoff &ABackoff, const QString &AHostPath) {
  // A writer that rewrites the file in place from its journal has let the
  // lock file go: its end is waited for.
  while (JournalLive(FPath, AFile)) {
    if (!ABackoff.Wait())
      RaiseTimedOut(AHostPath);
  }
  if (::fstat(FHandle.Get(), &AFile) != 0)
    RaiseOSError(errno, QStringLiteral("Cannot write file"), AHostPath);
  FSize = AFile.st_size;
  FMode = quint32(AFile.st_mode & 07777);
  FUser = AFile.st_uid;
  FGroup = AFile.st_gid;
  FIdentity = FileIdentity(AFile);
  FKeepsIdentity = AFile.st_nlink == 1 && CanGiveOwner(AFile, FPath);
  FinishJournal(AFile);
}

TZvIniLock::TTaken TZvIniLock::Take(const struct stat &AFile, TZvBackoff &ABackoff, int &AError) {
  // Without a lock file only writers can open, the file's own exclusive
  // lock shuts writers out (and readers, who may hold it off). Holders of
  // the lock file take a shared one, so that they and writers without it
  // shut each other out.
  FLockName = LockFileOf(FPath, FileIdentity(AFile));
  FLock = OpenLockFile(FPath, AFile);
  struct stat lock {};
  AError = FLock ? WaitForLock(FLock.Get(), F_WRLCK, ABackoff) : 0;
  if (AError == 0 && FLock && ::fstat(FLock.Get(), &lock) != 0)
    AError = errno;
  if (AError != 0)
    FLock = TZvHandle();
  // The locks count only while the names lead to what was locked: a writer
  // ends by removing the lock file's name, and a rename may have replaced
  // the file (one of a writer killed before it removed the lock file's
  // name: the lock file goes with it).
  FLockIdentity = FileIdentity(lock);
  if (AError == 0 && FLock && !Names(FLockName, FLockIdentity)) {
    FLock = TZvHandle();
    return TTaken::Replaced;
  }
  if (AError == 0)
    AError = WaitForLock(FHandle.Get(), FLock ? F_RDLCK : F_WRLCK, ABackoff);
  if (AError != 0)
    return AError == EAGAIN ? TTaken::TimedOut : TTaken::Failed;
  if (!Names(FPath, FileIdentity(AFile)))
    return TTaken::Replaced;
  // A second name is one that a writer killed at its rename left.
  if (FLock && lock.st_nlink > 1)
    RemoveOtherLockNames();
  return TTaken::Held;
}

void TZvIniLock::RemoveOtherLockNames() {
  const QString folder = HostFolderOf(FLockName);
  QList<TZvDirectoryEntry> entries;
  if (!ReadDirectory(folder, entries))
    return;
  for (const TZvDirectoryEntry &entry : std::as_const(entries)) {
    const QString name = JoinHostPath(folder, QFile::decodeName(entry.Name));
    if (HostNameOf(name).startsWith(HiddenSettingsLockKind) && name != FLockName && Names(name, FLockIdentity))
      ::unlink(QFile::encodeName(name).constData());
  }
}

void TZvIniLock::DropLockFile() {
  if (!FLock)
    return;
  // Removed by its holder only, so its names are still its own: a writer
  // waiting for it finds its name gone.
  for (const QString &name : {FLockName, FLockAhead}) {
    if (!name.isEmpty())
      ::unlink(QFile::encodeName(name).constData());
  }
  FLock = TZvHandle();
}

void TZvIniLock::Release() {
  DropLockFile();
  FJournal = TZvHandle();
  FHandle = TZvHandle();
}

TZvIniLock::~TZvIniLock() { DropLockFile(); }

TZvIniText TZvIniLock::Read() const {
  return FMissing ? TZvIniText() : DecodeIniText(ReadFrom(FHandle.Get(), FSize, FPath, MaxChangedFileBytes));
}

void TZvIniLock::FinishJournal(const struct stat &AFile) {
  // The common case costs one look-up, not a read of the file.
  struct stat journal {};
  if (::lstat(QFile::encodeName(JournalOf(FPath, FIdentity)).constData(), &journal) != 0 && errno == ENOENT)
    return;
  QByteArray content;
  switch (ReadJournal(FPath, AFile, Read().Bytes, content)) {
  case TJournalState::None:
  case TJournalState::Live: // waited for before: not met here
    return;
  case TJournalState::Replay:
    CopyInPlace(content);
    return;
  case TJournalState::Finished:
  case TJournalState::Stale:
    // One this user may not remove (another user's, in a sticky folder)
    // stays: a rewrite in place then goes without a journal.
    ::unlink(QFile::encodeName(JournalOf(FPath, FIdentity)).constData());
    return;
  }
}

void TZvIniLock::Replace(QByteArrayView ABytes) {
  // What no reader would read is not written, unless it shrinks a file
  // that is too large already.
  if (ABytes.size() > MaxIniFileBytes && ABytes.size() >= FSize)
    throw EZvOSError(EFBIG, QStringLiteral("Cannot write file \"%1\": too large for a settings file").arg(FPath));
  if (FMissing) {
    TZvReplacingFile file(FPath);
    file.SetDurable();
    file.Write(ABytes.data(), ABytes.size());
    file.CommitNew();
    return;
  }
  if (FKeepsIdentity) {
    try {
      TZvReplacingFile file(FPath);
      file.SetDurable();
      file.SetOwner(FUser, FGroup);
      file.SetPermissions(FMode);
      // Access lists and other attributes go with the content; a file
      // whose attributes cannot be carried over is written in place.
      if (!CopyExtendedAttributes(FHandle.Get(), file.Handle()))
        throw EZvOSError(EPERM, QStringLiteral("Cannot carry over the attributes of \"%1\"").arg(FPath));
      file.Write(ABytes.data(), ABytes.size());
      NameLockFileAfter(file.Handle());
      file.Commit();
      return;
    } catch (const EZvOSError &E) {
      if (!RenameImpossible(E.Code()))
        throw;
    }
  }
  WriteInPlace(ABytes);
}

void TZvIniLock::NameLockFileAfter(int ANewFile) {
  // The lock file takes the new file's name too before the rename: a
  // writer killed after it leaves a lock file that the new file's next
  // writer finds and removes.
  struct stat st {};
  if (!FLock || ::fstat(ANewFile, &st) != 0)
    return;
  const QString name = LockFileOf(FPath, FileIdentity(st));
  if (::link(QFile::encodeName(FLockName).constData(), QFile::encodeName(name).constData()) == 0)
    FLockAhead = name;
}

void TZvIniLock::WriteInPlace(QByteArrayView ABytes) {
  // The new content is first made whole and durable in the journal: a
  // rewrite cut short at any point is finished from it by the next reader
  // or writer. Until the journal is complete the file is untouched.
  const QString journalPath = JournalOf(FPath, FIdentity);
  const QByteArray journalName = QFile::encodeName(journalPath);
  // Made new: whatever stood under the name (a leftover, a planted link) is
  // never written through.
  ::unlink(journalName.constData());
  FJournal = OpenHandle(journalName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!FJournal) {
    // No right in the folder, or another user's file under the name in a
    // sticky one: the file is still written, without a journal.
    if (errno == EACCES || errno == EPERM || errno == EEXIST)
      return WriteUnjournalled(ABytes);
    RaiseOSError(errno, QStringLiteral("Cannot write the journal of"), FPath);
  }
  const int journal = FJournal.Get();
  // Its exclusive lock, taken while only this user can open it, tells
  // readers and writers that the rewrite is alive.
  LockFile(journal, F_WRLCK);
  // It holds the file's content: readable by no one the file keeps out (its
  // group and access list go with it, else only its writer reads it). It
  // takes the file's owner where it can (root can) and group, so that those
  // who read the file read it too, and trust it.
  mode_t mode = mode_t(FMode & 0666);
  if (::fchown(journal, uid_t(FUser), gid_t(FGroup)) != 0 && ::fchown(journal, uid_t(-1), gid_t(FGroup)) != 0)
    mode &= ~mode_t(0060);
  if (!CopyExtendedAttributes(FHandle.Get(), journal))
    mode = 0600;
  int error = ::fchmod(journal, mode) == 0 ? 0 : errno;
  struct stat file {};
  if (error == 0 && ::fstat(FHandle.Get(), &file) != 0)
    error = errno;
  if (error == 0)
    error = WriteAll(journal, 0, JournalOfRewrite(file, ReadFrom(FHandle.Get(), FSize, FPath, MaxChangedFileBytes), ABytes));
  if (error == 0 && ::fsync(journal) != 0)
    error = errno;
  if (error == 0)
    error = SyncFolderOf(journalPath);
  if (error != 0) {
    ::unlink(journalName.constData());
    RaiseOSError(error, QStringLiteral("Cannot write the journal of"), FPath);
  }
  // From here the journal's lock shuts other writers out, so that a kill
  // leaves the journal alone beside the file. Readers wait for the file's
  // exclusive lock where none of them holds the file; else they read again.
  DropLockFile();
  LockFile(FHandle.Get(), F_WRLCK);
  CopyInPlace(ABytes);
  FJournal = TZvHandle();
}

void TZvIniLock::WriteUnjournalled(QByteArrayView ABytes) {
  // A shorter content is padded with line ends to the old end in the same
  // write: cut short before the file is shortened, it reads as the new one.
  QByteArray bytes = ABytes.toByteArray();
  if (bytes.size() < FSize) {
    const QByteArray lineEnd = bytes.startsWith("\xFF\xFE")   ? QByteArray("\n\0", 2)
                               : bytes.startsWith("\xFE\xFF") ? QByteArray("\0\n", 2)
                                                              : QByteArray("\n");
    while (bytes.size() < FSize)
      bytes.append(lineEnd);
    bytes.truncate(FSize);
  }
  // Nothing but the file's exclusive lock keeps readers from the rewrite,
  // and they may hold it off.
  TZvBackoff backoff(FTimeoutMs);
  if (FLock) {
    if (const int error = WaitForLock(FHandle.Get(), F_WRLCK, backoff); error != 0)
      RaiseOSError(error, QStringLiteral("Cannot lock file"), FPath);
    DropLockFile();
  }
  // The room is taken first: a full disk stops the rewrite untouched.
  if (const int error = TakeRoom(bytes.size()); error != 0)
    RaiseOSError(error, QStringLiteral("Cannot write file"), FPath);
  Overwrite(bytes, ABytes.size());
}

// Makes the file at least ASize bytes long before it is written, so that a
// full disk shows before anything changed; the file is then cut back to its
// old end. Returns 0 or the errno.
int TZvIniLock::TakeRoom(qint64 ASize) {
  if (ASize <= FSize)
    return 0;
  const int error = ::posix_fallocate(FHandle.Get(), off_t(FSize), off_t(ASize - FSize));
  if (error != 0) {
    // A caller that must know whether the file is back at its old end reads its size.
    [[maybe_unused]] const int cut = ::ftruncate(FHandle.Get(), off_t(FSize));
  }
  return error;
}

// Writes ABytes from the start, cuts the file at AEnd and syncs it; raises.
void TZvIniLock::Overwrite(QByteArrayView ABytes, qint64 AEnd) {
  int error = WriteAll(FHandle.Get(), 0, ABytes);
  if (error == 0 && AEnd < FSize && ::ftruncate(FHandle.Get(), off_t(AEnd)) != 0)
    error = errno;
  if (error == 0 && ::fdatasync(FHandle.Get()) != 0)
    error = errno;
  if (error != 0)
    RaiseOSError(error, QStringLiteral("Cannot write file"), FPath);
  FSize = AEnd;
}

void TZvIniLock::CopyInPlace(QByteArrayView ABytes) {
  // The room is taken first, so that a full disk stops the rewrite before
  // it has changed anything: the file is cut back to its old end and the
  // journal goes, so that readers and the next writer keep the old content.
  const QByteArray journal = QFile::encodeName(JournalOf(FPath, FIdentity));
  if (const int error = TakeRoom(ABytes.size()); error != 0) {
    struct stat st {};
    if (::fstat(FHandle.Get(), &st) == 0 && st.st_size == FSize) // back at its old end
      ::unlink(journal.constData());
    RaiseOSError(error, QStringLiteral("Cannot write file"), FPath);
  }
  Overwrite(ABytes, ABytes.size());
  if (::unlink(journal.constData()) != 0 && errno != ENOENT)
    RaiseOSError(errno, QStringLiteral("Cannot remove the journal of"), FPath);
}
