#include "platform/profile/ZvIniText.h"

#include "platform/machine/ZvAnsiCodePage.h"
#include "platform/machine/ZvError.h"
#include "platform/machine/ZvUnixCalls.h"
#include "platform/disk/ZvReplacingFile.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <vector>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {
QString Decode(QStringConverter::Encoding AEncoding, QByteArrayView ABytes, bool &AClean) {
  QStringDecoder decoder(AEncoding, QStringConverter::Flag::Stateless);
  QString text = decoder.decode(ABytes);
  AClean = !decoder.hasError();
  return text;
}

[[noreturn]] void RaiseFileError(int AError, const QString &AWhat, const QString &AHostPath) {
  throw EZvOSError(quint32(AError), QStringLiteral("%1 \"%2\": %3")
                                        .arg(AWhat, AHostPath, QString::fromLocal8Bit(std::strerror(AError))));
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
// How long a reader waits for a change of the file to end.
constexpr int ReadLockTimeoutMs = 10000;
constexpr int MaxLinks = 40; // as the kernel allows

void Pause() {
  const struct timespec pause = {0, 200'000};
  ::nanosleep(&pause, nullptr);
}

// Everything from the start of an open file: straight into the buffer, and
// read on when the file grows meanwhile.
QByteArray ReadFrom(int AHandle, qint64 ASizeHint, const QString &AHostPath) {
  if (ASizeHint > MaxIniFileBytes)
    throw EZvOSError(EFBIG, QStringLiteral("Cannot read file \"%1\": too large for a settings file").arg(AHostPath));
  QByteArray bytes(qsizetype(ASizeHint) + 1, Qt::Uninitialized);
  qsizetype size = 0;
  for (;;) {
    if (size == bytes.size()) {
      if (size > MaxIniFileBytes)
        throw EZvOSError(EFBIG, QStringLiteral("Cannot read file \"%1\": too large for a settings file").arg(AHostPath));
      bytes.resize(bytes.size() * 2);
    }
    const ssize_t n = ReadFullAt(AHandle, bytes.data() + size, size_t(bytes.size() - size), off_t(size));
    if (n < 0)
      RaiseFileError(errno, QStringLiteral("Cannot read file"), AHostPath);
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
  APath = decoded.startsWith(QLatin1Char('/')) ? decoded : APath.left(APath.lastIndexOf(QLatin1Char('/')) + 1) + decoded;
  return true;
}

// An in-place rewrite first puts the whole new content, with its size and
// hash, in a journal beside the file and syncs it. A complete journal is the
// file's true content until the rewrite that made it is finished; an
// incomplete one means the file was not touched yet.
const QByteArray JournalMagic("ZVJOURNAL1\n");
constexpr qsizetype JournalHeaderSize = 11 + 8 + 32;

QString JournalOf(const QString &AHostPath) {
  const qsizetype slash = AHostPath.lastIndexOf(QLatin1Char('/'));
  return AHostPath.left(slash + 1) + QLatin1Char('.') + AHostPath.mid(slash + 1) + QStringLiteral(".zvjournal");
}

QByteArray JournalHeader(QByteArrayView AContent) {
  QByteArray header = JournalMagic;
  const quint64 size = quint64(AContent.size());
  for (int i = 0; i < 8; ++i)
    header.append(char((size >> (8 * i)) & 0xFF));
  return header + QCryptographicHash::hash(AContent, QCryptographicHash::Sha256);
}

// The content of a complete journal of the file AHostPath (whose status is
// AFile); false when there is none, only a broken one, or one its owner
// could not have written as the file's writer.
bool ReadJournal(const QString &AHostPath, const struct stat &AFile, QByteArray &AContent) {
  const int handle = ::open(QFile::encodeName(JournalOf(AHostPath)).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (handle < 0)
    return false;
  struct stat st {};
  QByteArray bytes;
  try {
    const bool trusted = ::fstat(handle, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                         (st.st_uid == AFile.st_uid || st.st_uid == 0 || (AFile.st_mode & S_IWOTH) ||
                          ((AFile.st_mode & S_IWGRP) && st.st_gid == AFile.st_gid));
    if (trusted)
      bytes = ReadFrom(handle, st.st_size, AHostPath);
  } catch (const EZvError &) {
  }
  ::close(handle);
  if (bytes.size() < JournalHeaderSize || !bytes.startsWith(JournalMagic))
    return false;
  const QByteArrayView content = QByteArrayView(bytes).sliced(JournalHeaderSize);
  if (JournalHeader(content) != bytes.first(JournalHeaderSize))
    return false;
  AContent = content.toByteArray();
  return true;
}

int WriteAll(int AHandle, qint64 APos, QByteArrayView ABytes) {
  return WriteFullAt(AHandle, ABytes.data(), size_t(ABytes.size()), off_t(APos)) ? 0 : errno;
}

} // namespace

TZvIniText ReadIniText(const QString &AHostPath) {
  // Links are followed here as the writer follows them, so that the
  // journal beside the file itself is found.
  QString path = AHostPath;
  int handle = -1;
  for (int links = 0;; ++links) {
    // Without blocking: a pipe or device in its place must not stop us.
    handle = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (handle >= 0)
      break;
    if (errno == ELOOP && links < MaxLinks && FollowLink(path))
      continue;
    if (errno == ENOENT || errno == ENOTDIR)
      return TZvIniText();
    RaiseFileError(errno, QStringLiteral("Cannot open file"), AHostPath);
  }
  const auto closeHandle = qScopeGuard([handle] { ::close(handle); });
  struct stat st;
  if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode))
    throw EZvOSError(EINVAL, QStringLiteral("Cannot read file \"%1\": not a regular file").arg(AHostPath));
  // A change holds the file's exclusive lock to its end: the shared one
  // waits for it, so that an in-place rewrite is never seen half done.
  QElapsedTimer waited;
  waited.start();
  while (::flock(handle, LOCK_SH | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
         waited.elapsed() < ReadLockTimeoutMs)
    Pause();
  // A writer that died in an in-place rewrite left the new content whole
  // in its journal.
  if (::fstat(handle, &st) != 0)
    RaiseFileError(errno, QStringLiteral("Cannot read file"), AHostPath);
  QByteArray bytes;
  if (!ReadJournal(path, st, bytes))
    bytes = ReadFrom(handle, st.st_size, AHostPath);
  return DecodeIniText(bytes);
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
} // namespace

TZvIniLock::TZvIniLock(const QString &AHostPath, int ATimeoutMs) : FPath(AHostPath) {
  int links = 0;
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    const QByteArray name = QFile::encodeName(FPath);
    bool created = false;
    int handle = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (handle < 0 && errno == ENOENT) {
      handle = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
      if (handle < 0 && errno == EEXIST)
        continue; // made meanwhile, by another writer or as a link
      created = handle >= 0;
    }
    if (handle < 0 && errno == ELOOP) {
      if (++links > MaxLinks || !FollowLink(FPath)) {
        FError = ELOOP;
        return;
      }
      continue;
    }
    if (handle < 0) {
      FError = errno;
      return;
    }
    if (::flock(handle, LOCK_EX | LOCK_NB) == 0) {
      struct stat locked {};
      if (::fstat(handle, &locked) != 0 || !S_ISREG(locked.st_mode) || (locked.st_mode & 0222) == 0) {
        // Not a file, or one without write permission, which stays as it
        // is (also for root, who could write it).
        FError = S_ISREG(locked.st_mode) ? EACCES : EINVAL;
        ::close(handle);
        return;
      }
      // The lock counts only when no rename replaced the file meanwhile: a
      // file is renamed over only when it has one name, which it then lost.
      if (locked.st_nlink > 0) {
        FHandle = handle;
        FCreated = created;
        FSize = locked.st_size;
        FMode = quint32(locked.st_mode & 07777);
        FUser = locked.st_uid;
        FGroup = locked.st_gid;
        FKeepsIdentity = locked.st_nlink == 1 && CanGiveOwner(locked, FPath);
        try {
          FinishJournal(locked);
        } catch (const EZvOSError &E) {
          FError = int(E.Code());
          ::close(FHandle);
          FHandle = -1;
        }
        return;
      }
      ::close(handle);
      continue;
    }
    const int error = errno;
    ::close(handle);
    if (error != EWOULDBLOCK && error != EINTR) {
      FError = error;
      return;
    }
    if (waited.elapsed() >= ATimeoutMs)
      return;
    Pause();
  }
}

TZvIniLock::~TZvIniLock() {
  if (FHandle < 0)
    return;
  // A file made only for the lock goes again; the lock is still held, so
  // no other writer uses it.
  struct stat mine, current;
  const QByteArray name = QFile::encodeName(FPath);
  if (FCreated && !FWritten && ::fstat(FHandle, &mine) == 0 && ::lstat(name.constData(), &current) == 0 &&
      FileIdentity(mine) == FileIdentity(current))
    ::unlink(name.constData());
  ::close(FHandle);
}

TZvIniText TZvIniLock::Read() const { return DecodeIniText(ReadFrom(FHandle, FSize, FPath)); }

void TZvIniLock::FinishJournal(const struct stat &AFile) {
  QByteArray content;
  if (ReadJournal(FPath, AFile, content))
    CopyInPlace(content);
  else
    // A broken journal (its rewrite never began) or one no writer of the
    // file made: no reader takes it. One this user may not remove (another
    // user's, in a sticky folder) stays and stops only a rewrite in place.
    ::unlink(QFile::encodeName(JournalOf(FPath)).constData());
}

void TZvIniLock::Replace(QByteArrayView ABytes) {
  if (FKeepsIdentity) {
    try {
      TZvReplacingFile file(FPath);
      file.SetDurable();
      file.SetOwner(FUser, FGroup);
      file.SetPermissions(FMode);
      // Access lists and other attributes go with the content; a file
      // whose attributes cannot be carried over is written in place.
      if (!CopyExtendedAttributes(FHandle, file.Handle()))
        throw EZvOSError(EPERM, QStringLiteral("Cannot carry over the attributes of \"%1\"").arg(FPath));
      file.Write(ABytes.data(), ABytes.size());
      file.Commit();
      FWritten = true;
      return;
    } catch (const EZvOSError &E) {
      if (!RenameImpossible(E.Code()))
        throw;
    }
  }
  WriteInPlace(ABytes);
  FWritten = true;
}

void TZvIniLock::WriteInPlace(QByteArrayView ABytes) {
  // The new content is first made whole and durable in the journal: a
  // rewrite cut short at any point is finished from it by the next reader
  // or writer. Until the journal is complete the file is untouched.
  const QString journalPath = JournalOf(FPath);
  const QByteArray journalName = QFile::encodeName(journalPath);
  // Made new: whatever stood under the name (a leftover, a planted link) is
  // never written through.
  ::unlink(journalName.constData());
  const int journal = ::open(journalName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (journal < 0)
    RaiseFileError(errno, QStringLiteral("Cannot write the journal of"), FPath);
  // It holds the file's content: readable by no one the file keeps out (its
  // group and access list go with it, else only its writer reads it). It
  // takes the file's owner where it can (root can) and group, so that those
  // who read the file read it too, and trust it.
  mode_t mode = mode_t(FMode & 0666);
  if (::fchown(journal, uid_t(FUser), gid_t(FGroup)) != 0 && ::fchown(journal, uid_t(-1), gid_t(FGroup)) != 0)
    mode &= ~mode_t(0060);
  if (!CopyExtendedAttributes(FHandle, journal))
    mode = 0600;
  int error = ::fchmod(journal, mode) == 0 ? 0 : errno;
  const QByteArray header = JournalHeader(ABytes);
  if (error == 0)
    error = WriteAll(journal, 0, header);
  if (error == 0)
    error = WriteAll(journal, header.size(), ABytes);
  if (error == 0 && ::fsync(journal) != 0)
    error = errno;
  ::close(journal);
  if (error == 0)
    error = SyncFolderOf(journalPath);
  if (error != 0) {
    ::unlink(journalName.constData());
    RaiseFileError(error, QStringLiteral("Cannot write the journal of"), FPath);
  }
  CopyInPlace(ABytes);
}

void TZvIniLock::CopyInPlace(QByteArrayView ABytes) {
  // The room is taken first, so that a full disk stops the rewrite before
  // it has changed anything: the file is cut back to its old end and the
  // journal goes, so that readers and the next writer keep the old content.
  const QByteArray journal = QFile::encodeName(JournalOf(FPath));
  if (ABytes.size() > FSize) {
    const int error = ::posix_fallocate(FHandle, off_t(FSize), off_t(ABytes.size() - FSize));
    if (error != 0) {
      if (::ftruncate(FHandle, off_t(FSize)) == 0)
        ::unlink(journal.constData());
      RaiseFileError(error, QStringLiteral("Cannot write file"), FPath);
    }
  }
  int error = WriteAll(FHandle, 0, ABytes);
  if (error == 0 && ABytes.size() < FSize && ::ftruncate(FHandle, off_t(ABytes.size())) != 0)
    error = errno;
  if (error == 0 && ::fdatasync(FHandle) != 0)
    error = errno;
  if (error != 0)
    RaiseFileError(error, QStringLiteral("Cannot write file"), FPath);
  FSize = ABytes.size();
  if (::unlink(journal.constData()) != 0 && errno != ENOENT)
    RaiseFileError(errno, QStringLiteral("Cannot remove the journal of"), FPath);
}
