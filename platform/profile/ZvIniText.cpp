#include "platform/profile/ZvIniText.h"

#include "platform/machine/ZvAnsiCodePage.h"
#include "platform/machine/ZvError.h"
#include "platform/files/ZvReplacingFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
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
// Everything from the start of an open file: straight into the buffer, and
// read on when the file grows meanwhile.
QByteArray ReadFrom(int AHandle, qint64 ASizeHint, const QString &AHostPath) {
  QByteArray bytes(qsizetype(ASizeHint) + 1, Qt::Uninitialized);
  qsizetype size = 0;
  for (;;) {
    if (size == bytes.size())
      bytes.resize(bytes.size() * 2);
    const ssize_t n = ::pread(AHandle, bytes.data() + size, size_t(bytes.size() - size), off_t(size));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      RaiseFileError(errno, QStringLiteral("Cannot read file"), AHostPath);
    size += n;
    // A short read of a regular file is its end.
    if (n == 0 || size < bytes.size())
      break;
  }
  bytes.truncate(size);
  return bytes;
}
} // namespace

TZvIniText ReadIniText(const QString &AHostPath) {
  const QByteArray name = QFile::encodeName(AHostPath);
  // Without blocking: a pipe or device in its place must not stop us.
  const int handle = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (handle < 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return TZvIniText();
    RaiseFileError(errno, QStringLiteral("Cannot open file"), AHostPath);
  }
  struct stat st;
  if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(handle);
    throw EZvOSError(EINVAL, QStringLiteral("Cannot read file \"%1\": not a regular file").arg(AHostPath));
  }
  QByteArray bytes;
  try {
    bytes = ReadFrom(handle, st.st_size, AHostPath);
  } catch (...) {
    ::close(handle);
    throw;
  }
  ::close(handle);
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
// The file a symbolic link names (relative to the link's folder); false when
// APath is no link.
bool FollowLink(QString &APath) {
  const QByteArray name = QFile::encodeName(APath);
  QByteArray target(PATH_MAX, Qt::Uninitialized);
  const ssize_t n = ::readlink(name.constData(), target.data(), size_t(target.size()));
  if (n <= 0 || n >= target.size())
    return false;
  target.truncate(n);
  const QString decoded = QFile::decodeName(target);
  APath = decoded.startsWith(QLatin1Char('/')) ? decoded : APath.left(APath.lastIndexOf(QLatin1Char('/')) + 1) + decoded;
  return true;
}

bool SameFile(const struct stat &A, const struct stat &B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// Wanting rights or room to make a new file beside the old one.
bool BesideImpossible(quint32 AError) {
  return AError == EACCES || AError == EPERM || AError == ENOSPC || AError == EDQUOT;
}
} // namespace

TZvIniLock::TZvIniLock(const QString &AHostPath, int ATimeoutMs) : FPath(AHostPath) {
  constexpr int MaxLinks = 40; // as the kernel allows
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
        FKeepsIdentity = locked.st_nlink == 1 && locked.st_uid == ::geteuid() && locked.st_gid == ::getegid();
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
    const struct timespec pause = {0, 200'000};
    ::nanosleep(&pause, nullptr);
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
      SameFile(mine, current))
    ::unlink(name.constData());
  ::close(FHandle);
}

TZvIniText TZvIniLock::Read() const { return DecodeIniText(ReadFrom(FHandle, FSize, FPath)); }

void TZvIniLock::Replace(QByteArrayView ABytes) {
  if (FKeepsIdentity) {
    try {
      TZvReplacingFile file(FPath);
      file.SetPermissions(FMode);
      file.Write(ABytes.data(), ABytes.size());
      file.Commit();
      FWritten = true;
      return;
    } catch (const EZvOSError &E) {
      if (!BesideImpossible(E.Code()))
        throw;
    }
  }
  WriteInPlace(ABytes);
  FWritten = true;
}

void TZvIniLock::WriteInPlace(QByteArrayView ABytes) {
  // The room is taken first, so that a full disk stops the write before
  // it has changed anything.
  if (ABytes.size() > FSize) {
    const int error = ::posix_fallocate(FHandle, off_t(FSize), off_t(ABytes.size() - FSize));
    if (error != 0) {
      // What a part of the room took past the old end goes; the old text
      // itself is whole either way.
      [[maybe_unused]] const int trimmed = ::ftruncate(FHandle, off_t(FSize));
      RaiseFileError(error, QStringLiteral("Cannot write file"), FPath);
    }
  }
  qsizetype done = 0;
  while (done < ABytes.size()) {
    const ssize_t n = ::pwrite(FHandle, ABytes.data() + done, size_t(ABytes.size() - done), off_t(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      RaiseFileError(errno, QStringLiteral("Cannot write file"), FPath);
    done += n;
  }
  if (ABytes.size() < FSize && ::ftruncate(FHandle, off_t(ABytes.size())) != 0)
    RaiseFileError(errno, QStringLiteral("Cannot write file"), FPath);
  FSize = ABytes.size();
}
