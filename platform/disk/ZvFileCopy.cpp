#include "platform/disk/ZvFileCopy.h"

#include "platform/machine/ZvError.h"
#include "platform/disk/ZvFileIO.h"
#include "platform/disk/ZvReplacingFile.h"

#include <QtEndian>

#include <cerrno>
#include <sys/xattr.h>
#include <limits>
#include <unistd.h>

namespace {
constexpr qint64 ChunkBytes = qint64(4) << 20;

// Where the data at or after APos starts: the file's end, up to ASize,
// when only a hole follows (a file that became shorter ends where it
// ends, for the copy to find); APos where the file system cannot tell.
qint64 NextData(int AHandle, qint64 APos, qint64 ASize) {
  const off_t data = ::lseek(AHandle, off_t(APos), SEEK_DATA);
  if (data >= 0)
    return data;
  if (errno != ENXIO)
    return APos;
  const off_t end = ::lseek(AHandle, 0, SEEK_END);
  return qMax(APos, qMin(ASize, qint64(end)));
}

// Where the data at APos ends: the next hole, or the end of the file; no
// limit where the file system cannot tell.
qint64 NextHole(int AHandle, qint64 APos) {
  const off_t hole = ::lseek(AHandle, off_t(APos), SEEK_HOLE);
  return hole > APos ? qint64(hole) : std::numeric_limits<qint64>::max();
}

// Where the first hole starts: 0 where the file starts with one, the end
// of a file without any; no limit where the file system cannot tell.
qint64 FirstHole(int AHandle) {
  const off_t hole = ::lseek(AHandle, 0, SEEK_HOLE);
  return hole >= 0 ? qint64(hole) : std::numeric_limits<qint64>::max();
}

constexpr const char *AccessListName = "system.posix_acl_access";

bool NoAccessLists(int AError) { return AError == ENOTSUP || AError == EOPNOTSUPP; }
} // namespace

void CopyFileContent(const TZvFile &ASource, qint64 ASize, TZvReplacingFile &ATarget, qint64 AStep,
                     const std::function<void(qint64 ADone)> &AOnStep) {
  // One kernel call covers many steps; each step is still reported.
  const qint64 chunk = AStep * qMax<qint64>(1, ChunkBytes / AStep);
  qint64 done = 0;
  const auto advance = [&](qint64 ACount) {
    if (AOnStep)
      for (qint64 step = done + AStep; step < done + ACount; step += AStep)
        AOnStep(step);
    done += ACount;
    if (AOnStep)
      AOnStep(done);
  };
  // The source's holes stay holes; its data goes a chunk at a time. A file
  // without holes costs one look for them, and the copy stops at the size
  // seen at open: a look past it would cost each file more calls, and a
  // source that grew is not kept anyway.
  qint64 dataEnd = FirstHole(ASource.Handle());
  while (ASize == 0 || done < ASize) {
    if (done >= dataEnd) {
      const qint64 data = NextData(ASource.Handle(), done, ASize);
      if (data > done) {
        ATarget.AppendHole(data - done);
        advance(data - done);
      }
      dataEnd = NextHole(ASource.Handle(), done);
    }
    const qint64 n = ATarget.CopyFrom(ASource, done, qMin(chunk, dataEnd - done), ASize);
    if (n == 0)
      break;
    advance(n);
  }
  if (done < ASize)
    throw EZvOSError(EIO, QStringLiteral("Cannot copy into \"%1\": the source became shorter")
                              .arg(ATarget.Target()));
}

bool RegularSource(const TZvFile &ASource, struct stat &AAtOpen) {
  return ::fstat(ASource.Handle(), &AAtOpen) == 0 && S_ISREG(AAtOpen.st_mode);
}

bool SourceUnchanged(const TZvFile &ASource, const struct stat &AAtOpen) {
  struct stat now;
  return ::fstat(ASource.Handle(), &now) == 0 && now.st_size == AAtOpen.st_size &&
         now.st_mtim.tv_sec == AAtOpen.st_mtim.tv_sec && now.st_mtim.tv_nsec == AAtOpen.st_mtim.tv_nsec;
}

QByteArray SourceAccessList(const TZvFile &ASource) {
  // A 4-byte version, then 8-byte entries: tag, permissions, id.
  char small[1024];
  const ssize_t size = ::fgetxattr(ASource.Handle(), AccessListName, small, sizeof small);
  if (size > 0)
    return QByteArray(small, size);
  if (size == 0 || errno != ERANGE)
    return QByteArray();
  QByteArray list(::fgetxattr(ASource.Handle(), AccessListName, nullptr, 0), Qt::Uninitialized);
  const ssize_t read =
      list.isEmpty() ? -1 : ::fgetxattr(ASource.Handle(), AccessListName, list.data(), size_t(list.size()));
  return read > 0 ? list.first(read) : QByteArray();
}

quint32 SourceMode(const struct stat &AAtOpen, const QByteArray &AList) {
  constexpr quint16 GroupObject = 0x04, Mask = 0x10;
  quint32 group = 7, mask = 7;
  for (qsizetype at = 4; at + 8 <= AList.size(); at += 8) {
    const quint16 tag = qFromLittleEndian<quint16>(AList.constData() + at);
    const quint16 perm = qFromLittleEndian<quint16>(AList.constData() + at + 2) & 7;
    if (tag == GroupObject)
      group = perm;
    else if (tag == Mask)
      mask = perm;
  }
  const quint32 mode = quint32(AAtOpen.st_mode & 07777);
  return (mode & ~070u) | (mode & (group & mask) << 3);
}

bool CopyAccessList(const QByteArray &AList, int ATarget) {
  if (AList.isEmpty())
    return RemoveAccessList(ATarget);
  return ::fsetxattr(ATarget, AccessListName, AList.constData(), size_t(AList.size()), 0) == 0 || NoAccessLists(errno);
}
