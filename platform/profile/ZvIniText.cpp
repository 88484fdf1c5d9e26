#include "platform/profile/ZvIniText.h"

#include "platform/machine/ZvAnsiCodePage.h"
#include "platform/machine/ZvError.h"
#include "platform/files/ZvReplacingFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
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
  // Read straight into the buffer; a file that grows meanwhile is read on.
  QByteArray bytes(qsizetype(st.st_size) + 1, Qt::Uninitialized);
  qsizetype size = 0;
  for (;;) {
    if (size == bytes.size())
      bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(handle, bytes.data() + size, size_t(bytes.size() - size));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      const int error = errno;
      ::close(handle);
      RaiseFileError(error, QStringLiteral("Cannot read file"), AHostPath);
    }
    if (n == 0)
      break;
    size += n;
  }
  bytes.truncate(size);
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

TZvIniLock::TZvIniLock(const QString &AHostPath, int ATimeoutMs) {
  const QByteArray name = QFile::encodeName(AHostPath);
  // Renaming would replace a read-only file: it stays as it is (also for
  // root, who may write anything, when no write permission is set).
  struct stat existing;
  if (::stat(name.constData(), &existing) == 0 &&
      (::access(name.constData(), W_OK) != 0 || (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)) {
    FError = EACCES;
    return;
  }
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    const int handle = ::open(name.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (handle < 0) {
      FError = errno;
      return;
    }
    if (::flock(handle, LOCK_EX | LOCK_NB) == 0) {
      // The lock counts only when no rename replaced the file meanwhile.
      struct stat locked, current;
      if (::fstat(handle, &locked) == 0 && ::stat(name.constData(), &current) == 0 &&
          locked.st_dev == current.st_dev && locked.st_ino == current.st_ino) {
        FHandle = handle;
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
  if (FHandle >= 0)
    ::close(FHandle);
}

void ReplaceIniFile(const QString &AHostPath, std::initializer_list<QByteArrayView> APieces) {
  TZvReplacingFile file(AHostPath);
  for (const QByteArrayView piece : APieces)
    file.Write(piece.data(), piece.size());
  file.Commit();
}
