#include "ZvZipFile.h"

#include "ZvZipNames.h"
#include "platform/disk/ZvFileCopy.h"
#include "platform/disk/ZvFileLock.h"
#include "platform/disk/ZvReplacingFile.h"
#include "platform/disk/ZvSameFile.h"
#include "platform/machine/ZvError.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvHostPath.h"
#include "platform/machine/ZvPath.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <numeric>
#include <zlib.h>

namespace {
constexpr qint64 MaxZipOffset = 0xFFFFFFFFLL;
constexpr qint64 MaxEndSearch = ZipEndSize + 0xFFFF; // end record plus the longest comment
constexpr int Zip64LocatorSize = 20;
constexpr size_t MaxEntries = 0xFFFF; // what the end record can count
constexpr int EditWaitMilliseconds = 3000;

[[noreturn]] void RaiseZip64() {
  throw EZvError(QStringLiteral("Zip64 archives and archives of 4 GiB or more are not supported"));
}

[[noreturn]] void RaiseTooManyEntries(const QString &AFileName) {
  throw EZvError(QStringLiteral("Cannot write the zip archive \"%1\": archives of more than 65535 entries are "
                                "Zip64 archives, which are not supported")
                     .arg(AFileName));
}

[[noreturn]] void RaiseTooLarge(const QString &AFileName) {
  throw EZvError(QStringLiteral("Cannot add \"%1\" to the zip archive: entries, offsets and archives of "
                                "4 GiB or more need Zip64, which is not supported")
                     .arg(AFileName));
}

[[noreturn]] void RaiseArchiveItself(const QString &ASource, const QString &AArchive) {
  throw EZvError(QStringLiteral("Cannot add \"%1\" to the zip archive \"%2\": it is the archive itself")
                     .arg(ASource, AArchive));
}

qint64 CentralRecordSize(const TZipHeader &AHeader) {
  return ZipCentralHeaderSize + AHeader.FileName.size() + AHeader.ExtraField.size() + AHeader.FileComment.size();
}

[[noreturn]] void RaiseDamaged(const QString &AFileName, const QString &AWhat) {
  throw EZvError(QStringLiteral("Invalid zip file \"%1\": %2").arg(AFileName, AWhat));
}

// The end record of AFile and the file position where it starts; false when
// the file holds none.
bool FindEnd(const TZvFile &AFile, qint64 &AEndPos, TZipEndRecord &AEnd) {
  const qint64 size = AFile.Size();
  const qint64 tailLen = qMin(size, MaxEndSearch);
  QByteArray tail(tailLen, Qt::Uninitialized);
  AFile.ReadExactAt(size - tailLen, tail.data(), tailLen);
  const qsizetype endAt = FindEndRecord(tail);
  if (endAt < 0)
    return false;
  AEndPos = size - tailLen + endAt;
  AEnd = ParseEndRecord(tail.constData() + endAt, tail.constData() + tail.size());
  return true;
}

bool SignatureAt(const TZvFile &AFile, qint64 APos, quint32 ASignature) {
  char bytes[4];
  return APos >= 0 && AFile.ReadAt(APos, bytes, 4) == 4 && GetU32(bytes) == ASignature;
}

} // namespace

// One per archive, reset for each entry: its state (about 256 KiB) is
// allocated once, not once per file.
struct TZipFile::TDeflater {
  z_stream Stream{};
  TDeflater() {
    if (deflateInit2(&Stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw EZvError(QStringLiteral("Cannot start Deflate compression"));
  }
  ~TDeflater() { deflateEnd(&Stream); }
  TDeflater(const TDeflater &) = delete;
  TDeflater &operator=(const TDeflater &) = delete;
  z_stream &Reset() {
    deflateReset(&Stream);
    return Stream;
  }
};

namespace {
// The hidden file beside the archive that a write mode locks; named after
// the archive, so every editor of it meets the same one.
QString LockFileName(const QString &AHostArchive) {
  return HostSiblingOf(AHostArchive, HiddenNameFor(AHostArchive, HiddenZipLockKind));
}
} // namespace

TZipFile::TZipFile() = default;

TZipFile::~TZipFile() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the archive is released all the same.
  }
}

bool TZipFile::IsValid(const QString &AFileName) {
  try {
    qint64 endPos = 0;
    TZipEndRecord end;
    return FindEnd(TZvFile(AFileName, TZvFile::fmRead), endPos, end);
  } catch (const EZvError &) {
    return false;
  }
}

void TZipFile::Open(const QString &AFileName, TZipMode AOpenMode) {
  Close();
  if (AOpenMode == zmClosed)
    return;
  auto resetOnFailure = qScopeGuard([this] { Reset(); });
  FFileName = AFileName;
  // Locked before it is read, so an editor that waited reads what the
  // one before it wrote.
  if (AOpenMode != zmRead) {
    LockForEditing();
    FReplacing = FileExists(AFileName);
    if (AOpenMode == zmReadWrite && !FReplacing)
      AOpenMode = zmWrite;
    if (AOpenMode == zmWrite && DirectoryExists(AFileName))
      throw EZvOSError(EISDIR, QStringLiteral("Cannot create file \"%1\": it is a folder").arg(AFileName));
  }
  if (AOpenMode != zmWrite) {
    FStream = TZvFile(AFileName, TZvFile::fmRead);
    ReadCentralDirectory();
    if (AOpenMode == zmReadWrite)
      CheckCountForEditing();
  }
  FMode = AOpenMode;
  resetOnFailure.dismiss();
}

void TZipFile::LockForEditing() {
  if (!IsValidWindowsPath(FFileName))
    RaiseCannotEdit(EINVAL);
  FHostName = HostPath(FFileName);
  if (FHostName.isEmpty() || FHostName.endsWith(QLatin1Char('/')))
    RaiseCannotEdit(ENOENT);
  // Through a symbolic link the archive it names is edited, as Info-ZIP's
  // zip does; the link stays.
  const QString real = QFileInfo(FHostName).canonicalFilePath();
  if (!real.isEmpty())
    FHostName = real;
  if (QFile::encodeName(HostNameOf(FHostName)).size() > NAME_MAX)
    RaiseCannotEdit(ENAMETOOLONG);
  bool locked = false;
  try {
    FLock = std::make_unique<TZvFileLock>(LockFileName(FHostName));
    locked = FLock->Lock(EditWaitMilliseconds);
    // The added entries' data, this editor's own.
    FAdded = TZvFile::Unnamed(HostFolderOf(FHostName));
  } catch (const EZvOSError &E) {
    RaiseCannotEdit(int(E.Code()));
  }
  if (!locked)
    throw EZvError(QStringLiteral("The zip archive \"%1\" is being changed by another program; try again later")
                       .arg(FFileName));
}

void TZipFile::RaiseCannotEdit(int AError) const {
  RaiseOSError(AError, QStringLiteral("Cannot open for writing the zip archive"), FFileName);
}

void TZipFile::CheckCountForEditing() const {
  // The entries are read all the same; an edit written from such a
  // directory would be a guess at which count was meant.
  if (FFiles.size() % (MaxEntries + 1) != FCounted)
    throw EZvError(QStringLiteral("Cannot edit the zip archive \"%1\": its end record counts %2 entries, its "
                                  "central directory holds %3")
                       .arg(FFileName)
                       .arg(FCounted)
                       .arg(FFiles.size()));
}

void TZipFile::ReadCentralDirectory() {
  if (FStream.Size() > MaxZipOffset)
    RaiseZip64();
  qint64 endPos = 0;
  TZipEndRecord end;
  if (!FindEnd(FStream, endPos, end))
    RaiseDamaged(FFileName, QStringLiteral("no end of central directory"));
  if (SignatureAt(FStream, endPos - Zip64LocatorSize, Zip64LocatorSignature))
    RaiseZip64();
  CheckEndRecord(end, endPos);
  ReadEntries(end);
  FComment = end.Comment;
}

// Sets FShift: the central directory ends where the end record starts, so
// data before the archive shows as the gap between that place and the
// recorded one (as unzip finds it). A directory found at its recorded place
// wins over the shift, for archives with bytes between the two records.
void TZipFile::CheckEndRecord(const TZipEndRecord &AEnd, qint64 AEndPos) {
  // A count of 0xFFFF is a real count without a Zip64 locator.
  if (AEnd.CentralDirSize == 0xFFFFFFFF || AEnd.CentralDirOffset == 0xFFFFFFFF)
    RaiseZip64();
  if (AEnd.DiskNumber != 0 || AEnd.CentralDirDisk != 0 || AEnd.EntriesOnDisk != AEnd.Entries)
    RaiseDamaged(FFileName, QStringLiteral("multi-volume archives are not supported"));
  FShift = AEndPos - qint64(AEnd.CentralDirSize) - qint64(AEnd.CentralDirOffset);
  if (FShift < 0)
    RaiseDamaged(FFileName, QStringLiteral("the central directory lies outside the file"));
  if (FShift > 0 && AEnd.CentralDirSize > 0 && !SignatureAt(FStream, FShift + AEnd.CentralDirOffset, ZipCentralSignature) &&
      SignatureAt(FStream, AEnd.CentralDirOffset, ZipCentralSignature))
    FShift = 0;
}

void TZipFile::ReadEntries(const TZipEndRecord &AEnd) {
  QByteArray dir(AEnd.CentralDirSize, Qt::Uninitialized);
  if (FStream.ReadAt(FShift + AEnd.CentralDirOffset, dir.data(), dir.size()) != dir.size())
    RaiseDamaged(FFileName, QStringLiteral("the central directory lies outside the file"));
  // The records are read until the directory's size is used up, as unzip
  // and Python do: writers without Zip64 store the count of more than
  // 65,535 entries modulo 65,536.
  const char *p = dir.constData();
  const char *dirEnd = p + dir.size();
  std::vector<quint32> offsets;
  FFiles.reserve(AEnd.Entries);
  offsets.reserve(AEnd.Entries);
  while (p < dirEnd) {
    TZipHeader header;
    const qsizetype len = ParseCentralHeader(p, dirEnd, header);
    if (len == 0)
      RaiseDamaged(FFileName, QStringLiteral("the central directory is damaged"));
    p += len;
    FCentralSize += len;
    if (header.CompressedSize == 0xFFFFFFFF || header.UncompressedSize == 0xFFFFFFFF ||
        header.LocalHeaderOffset == 0xFFFFFFFF || header.DiskNumberStart == 0xFFFF)
      RaiseZip64();
    if (header.LocalHeaderOffset >= AEnd.CentralDirOffset)
      RaiseDamaged(FFileName, QStringLiteral("an entry lies outside the entry data"));
    header.Name = DecodeEntryName(header);
    offsets.push_back(header.LocalHeaderOffset);
    FFiles.push_back(std::move(header));
  }
  // Fewer records than counted: the directory was cut short.
  if (FFiles.size() < AEnd.Entries)
    RaiseDamaged(FFileName, QStringLiteral("the central directory is damaged"));
  FCounted = AEnd.Entries;
  std::sort(offsets.begin(), offsets.end());
  if (std::adjacent_find(offsets.begin(), offsets.end()) != offsets.end())
    RaiseDamaged(FFileName, QStringLiteral("entries overlap"));
  // An entry's block reaches the next local header or the central directory.
  FBlocks.reserve(FFiles.size());
  for (const TZipHeader &header : FFiles) {
    const auto next = std::upper_bound(offsets.begin(), offsets.end(), header.LocalHeaderOffset);
    FBlocks.push_back({header.LocalHeaderOffset, next == offsets.end() ? qint64(AEnd.CentralDirOffset) : qint64(*next)});
  }
  FPrefixEnd = offsets.empty() ? qint64(AEnd.CentralDirOffset) : qint64(offsets.front());
  FDataEnd = AEnd.CentralDirOffset;
}

void TZipFile::Close() {
  if (FMode == zmClosed)
    return;
  const auto reset = qScopeGuard([this] { Reset(); });
  if (FMode == zmWrite || FEdited)
    WriteEdited();
}

void TZipFile::CheckLimits(size_t AEntries, qint64 ADataEnd, qint64 ACentralSize) const {
  if (AEntries > MaxEntries)
    RaiseTooManyEntries(FFileName);
  if (FShift + ADataEnd + ACentralSize + ZipEndSize + FComment.size() > MaxZipOffset)
    RaiseZip64();
}

void TZipFile::WriteEdited() {
  CheckLimits(FFiles.size(), FDataEnd, FCentralSize);
  FlushAdded();
  TZvReplacingFile out(FHostName);
  // Synced when it takes the place of an archive, whose content may be
  // found nowhere else; a new one can be made again from its sources.
  if (FReplacing)
    out.SetDurable();
  // What lies before the first entry stays; the blocks follow in the order
  // they lie in, the old ones first, side by side ones copied in one go.
  CopyBlocks(out, false, -FShift, FPrefixEnd);
  std::vector<size_t> order(FFiles.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::sort(order.begin(), order.end(), [&](size_t A, size_t B) {
    return std::pair(FBlocks[A].Added, FBlocks[A].Start) < std::pair(FBlocks[B].Added, FBlocks[B].Start);
  });
  std::vector<quint32> offsets(FFiles.size());
  qint64 pos = FPrefixEnd;
  TBlock run;
  for (const size_t index : order) {
    const TBlock &block = FBlocks[index];
    if (block.Added != run.Added || block.Start != run.End) {
      CopyBlocks(out, run.Added, run.Start, run.End);
      run = block;
    }
    run.End = block.End;
    offsets[index] = quint32(pos);
    pos += block.Size();
  }
  CopyBlocks(out, run.Added, run.Start, run.End);

  QByteArray directory;
  directory.reserve(FCentralSize + ZipEndSize + FComment.size());
  for (size_t i = 0; i < FFiles.size(); ++i) {
    TZipHeader header = FFiles[i];
    header.LocalHeaderOffset = offsets[i];
    AppendCentralHeader(directory, header);
  }
  TZipEndRecord end;
  end.Entries = end.EntriesOnDisk = quint16(FFiles.size());
  end.CentralDirSize = quint32(FCentralSize);
  end.CentralDirOffset = quint32(pos);
  end.Comment = FComment;
  AppendEndRecord(directory, end);
  out.Write(directory.constData(), directory.size());
  out.Commit();
}

void TZipFile::CopyBlocks(TZvReplacingFile &AOut, bool AAdded, qint64 AStart, qint64 AEnd) const {
  const TZvFile &from = AAdded ? FAdded : FStream;
  const qint64 shift = AAdded ? 0 : FShift;
  const qint64 size = AStart < AEnd ? from.Size() : 0;
  for (qint64 pos = shift + AStart; pos < shift + AEnd;) {
    const qint64 n = AOut.CopyFrom(from, pos, shift + AEnd - pos, size);
    if (n == 0)
      RaiseDamaged(FFileName, QStringLiteral("the file ends inside an entry"));
    pos += n;
  }
}

void TZipFile::Reset() {
  FStream.Close();
  FAdded.Close();
  FLock.reset(); // removes the lock's file
  FDeflater.reset();
  FFiles.clear();
  FBlocks.clear();
  FComment.clear();
  FCentralSize = 0;
  FCounted = 0;
  FShift = 0;
  FPrefixEnd = 0;
  FDataEnd = 0;
  FAddedEnd = 0;
  FPendingStart = 0;
  FPending.resize(0);
  FEdited = false;
  FReplacing = false;
  FMode = zmClosed;
}

QStringList TZipFile::FileNames() const {
  QStringList names;
  names.reserve(qsizetype(FFiles.size()));
  for (const TZipHeader &header : FFiles)
    names.append(header.Name);
  return names;
}

void TZipFile::CheckIndex(int AIndex) const {
  if (AIndex < 0 || AIndex >= FileCount())
    throw EZvError(QStringLiteral("Zip entry index out of range (%1)").arg(AIndex));
}

QString TZipFile::FileName(int AIndex) const {
  CheckIndex(AIndex);
  return FFiles[size_t(AIndex)].Name;
}

int TZipFile::IndexOf(const QString &AName) const {
  for (size_t i = 0; i < FFiles.size(); ++i)
    if (SameText(FFiles[i].Name, AName))
      return int(i);
  return -1;
}

void TZipFile::Remove(int AIndex) {
  if (FMode != zmWrite && FMode != zmReadWrite)
    throw EZvError(QStringLiteral("The zip archive \"%1\" is not open for writing").arg(FFileName));
  CheckIndex(AIndex);
  Erase(AIndex);
  FEdited = true;
}

void TZipFile::Erase(int AIndex) {
  FDataEnd -= FBlocks[size_t(AIndex)].Size();
  FCentralSize -= CentralRecordSize(FFiles[size_t(AIndex)]);
  FFiles.erase(FFiles.begin() + AIndex);
  FBlocks.erase(FBlocks.begin() + AIndex);
}

void TZipFile::CheckNotArchive(const QStringList &ASources, const QString &AArchive) {
  const QString source = FindSameFile(ASources, AArchive);
  if (!source.isEmpty())
    RaiseArchiveItself(source, AArchive);
}

void TZipFile::Add(const QString &AFileName, const QString &AArchiveName, int AReplaced) {
  if (FMode != zmWrite && FMode != zmReadWrite)
    throw EZvError(QStringLiteral("The zip archive is not open for writing"));
  const bool replacing = AReplaced >= 0;
  if (replacing)
    CheckIndex(AReplaced);
  if (FFiles.size() + (replacing ? 0 : 1) > MaxEntries)
    RaiseTooManyEntries(FFileName);
  const TZvFile source(AFileName, TZvFile::fmRead);
  // A device has no end: /dev/zero would be read up to the 4 GiB limit.
  struct stat atOpen;
  if (!RegularSource(source, atOpen))
    throw EZvError(QStringLiteral("Cannot add \"%1\" to the zip archive: it is not a plain file").arg(AFileName));
  // Its old content would be read back as the new one.
  if (FStream.IsOpen() && SameFile(source, FStream))
    RaiseArchiveItself(AFileName, FFileName);
  TZipHeader header = NewEntryHeader(atOpen, AArchiveName);
  const QByteArray local = LocalHeaderBytes(header);
  // The limits of the archive that results: the replaced entry gone, the
  // new one at the end of the data.
  const qint64 dataStart = FDataEnd - (replacing ? FBlocks[size_t(AReplaced)].Size() : 0);
  const qint64 centralSize =
      FCentralSize - (replacing ? CentralRecordSize(FFiles[size_t(AReplaced)]) : 0) + CentralRecordSize(header);
  const qint64 dataLimit = MaxZipOffset - FShift - centralSize - ZipEndSize - FComment.size() - dataStart;
  const qint64 sourceSize = atOpen.st_size;
  if (sourceSize >= MaxZipOffset || local.size() > dataLimit)
    RaiseTooLarge(AFileName);
  auto dropOnFailure = qScopeGuard([this] { DropPending(); });
  if (!DeflateEntry(source, sourceSize, local, dataLimit, header))
    RaiseTooLarge(AFileName);
  dropOnFailure.dismiss();
  const TBlock block{FAddedEnd, FAddedEnd + local.size() + header.CompressedSize, true};
  FAddedEnd = block.End;
  if (replacing)
    Erase(AReplaced);
  FDataEnd += block.Size();
  FCentralSize += CentralRecordSize(header);
  FFiles.push_back(std::move(header));
  FBlocks.push_back(block);
  FEdited = true;
}

TZipHeader TZipFile::NewEntryHeader(const struct stat &ASource, const QString &AArchiveName) const {
  TZipHeader header;
  bool utf8 = false;
  header.FileName = EncodeEntryName(AArchiveName, utf8);
  if (header.FileName.size() > 0xFFFF)
    throw EZvError(QStringLiteral("Zip entry name too long: %1").arg(AArchiveName));
  header.Name = AArchiveName;
  header.MadeByVersion = ZipHostUnix << 8 | 20;
  header.RequiredVersion = 20;
  header.Flag = utf8 ? ZipFlagUtf8 : 0;
  header.CompressionMethod = ZipMethodDeflate;
  DateTimeToDos(QDateTime::fromSecsSinceEpoch(ASource.st_mtim.tv_sec), header.ModifiedDate, header.ModifiedTime);
  // Unix mode in the high half, as Info-ZIP does, with the MS-DOS read-only bit.
  const quint32 mode = ASource.st_mode & 07777;
  header.ExternalAttributes = (0100000 | mode) << 16 | ((mode & 0222) == 0 ? 1 : 0);
  return header; // its offset is given when the archive is written
}

void TZipFile::AppendAdded(const char *AData, qint64 ACount) {
  FPending.append(AData, ACount);
  if (FPending.size() >= FBufferSize)
    FlushAdded();
}

void TZipFile::FlushAdded() {
  if (FPending.isEmpty())
    return;
  FAdded.WriteAt(FPendingStart, FPending.constData(), FPending.size());
  FPendingStart += FPending.size();
  FPending.resize(0);
}

void TZipFile::DropPending() {
  // What was written past the last added entry is overwritten by the next.
  if (FPendingStart <= FAddedEnd) {
    FPending.truncate(FAddedEnd - FPendingStart);
  } else {
    FPending.resize(0);
    FPendingStart = FAddedEnd;
  }
}

bool TZipFile::DeflateEntry(const TZvFile &ASource, qint64 ASize, const QByteArray &ALocal, qint64 ADataLimit,
                            TZipHeader &AHeader) {
  const qint64 start = FAddedEnd;
  AppendAdded(ALocal.constData(), ALocal.size());
  qint64 inPos = 0;
  qint64 outSize = 0;
  uLong crc = crc32(0, nullptr, 0);
  FBuffer.resize(2 * FBufferSize);
  char *in = FBuffer.data();
  char *out = in + FBufferSize;
  if (!FDeflater)
    FDeflater = std::make_unique<TDeflater>();
  z_stream &zs = FDeflater->Reset();
  // Read up to the size the file had, so that the end needs no read of its
  // own; a file that shrinks meanwhile ends at a short read. Files that
  // show a size of 0 (those of /proc among them) are read to their end.
  for (int flush = Z_NO_FLUSH; flush != Z_FINISH;) {
    const qint64 want = ASize > 0 ? qBound<qint64>(0, ASize - inPos, FBufferSize) : FBufferSize;
    const qint64 got = ASource.ReadAt(inPos, in, want);
    inPos += got;
    crc = crc32(crc, reinterpret_cast<const Bytef *>(in), uInt(got));
    flush = got < FBufferSize || (ASize > 0 && inPos >= ASize) ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = reinterpret_cast<Bytef *>(in);
    zs.avail_in = uInt(got);
    do {
      zs.next_out = reinterpret_cast<Bytef *>(out);
      zs.avail_out = uInt(FBufferSize);
      deflate(&zs, flush);
      const qint64 have = FBufferSize - zs.avail_out;
      AppendAdded(out, have);
      outSize += have;
    } while (zs.avail_out == 0);
    if (inPos >= MaxZipOffset || ALocal.size() + outSize > ADataLimit)
      return false; // past what 32-bit sizes and offsets can hold
  }
  AHeader.CRC32 = quint32(crc);
  AHeader.CompressedSize = quint32(outSize);
  AHeader.UncompressedSize = quint32(inPos);
  // The local header went out before the CRC-32 and the sizes were known.
  QByteArray sizes;
  PutU32(sizes, AHeader.CRC32);
  PutU32(sizes, AHeader.CompressedSize);
  PutU32(sizes, AHeader.UncompressedSize);
  if (start >= FPendingStart)
    FPending.replace(start - FPendingStart + 14, sizes.size(), sizes);
  else
    FAdded.WriteAt(start + 14, sizes.constData(), sizes.size());
  return true;
}
