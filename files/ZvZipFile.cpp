#include "ZvZipFile.h"

#include "ZvSameFile.h"
#include "ZvZipNames.h"
#include "platform/machine/ZvError.h"
#include "platform/machine/ZvPath.h"

#include <algorithm>
#include <zlib.h>

namespace {
constexpr qint64 MaxZipOffset = 0xFFFFFFFFLL;
constexpr qint64 MaxEndSearch = ZipEndSize + 0xFFFF; // end record plus the longest comment
constexpr int Zip64LocatorSize = 20;
constexpr size_t MaxEntries = 0xFFFF; // what the end record can count

[[noreturn]] void RaiseZip64() {
  throw EZvError(QStringLiteral("Zip64 archives and archives of 4 GiB or more are not supported"));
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

struct TDeflater {
  z_stream Stream{};
  TDeflater() {
    if (deflateInit2(&Stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw EZvError(QStringLiteral("Cannot start Deflate compression"));
  }
  ~TDeflater() { deflateEnd(&Stream); }
};
} // namespace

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
  try {
    FFileName = AFileName;
    FStream = TZvFile(AFileName, AOpenMode == zmRead        ? TZvFile::fmRead
                                 : AOpenMode == zmReadWrite ? TZvFile::fmReadWrite
                                                            : TZvFile::fmCreate);
    if (AOpenMode != zmWrite)
      ReadCentralDirectory();
    FMode = AOpenMode;
  } catch (...) {
    Reset();
    throw;
  }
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
  FEndFileData = end.CentralDirOffset;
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
  if (FShift > 0 && AEnd.Entries > 0 && !SignatureAt(FStream, FShift + AEnd.CentralDirOffset, ZipCentralSignature) &&
      SignatureAt(FStream, AEnd.CentralDirOffset, ZipCentralSignature))
    FShift = 0;
}

void TZipFile::ReadEntries(const TZipEndRecord &AEnd) {
  QByteArray dir(AEnd.CentralDirSize, Qt::Uninitialized);
  if (ReadArchive(AEnd.CentralDirOffset, dir.data(), dir.size()) != dir.size())
    RaiseDamaged(FFileName, QStringLiteral("the central directory lies outside the file"));
  const char *p = dir.constData();
  const char *dirEnd = p + dir.size();
  FFiles.reserve(AEnd.Entries);
  for (int i = 0; i < AEnd.Entries; ++i) {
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
    FOffsets.push_back(header.LocalHeaderOffset);
    FFiles.push_back(std::move(header));
  }
  std::sort(FOffsets.begin(), FOffsets.end());
  if (std::adjacent_find(FOffsets.begin(), FOffsets.end()) != FOffsets.end())
    RaiseDamaged(FFileName, QStringLiteral("entries overlap"));
}

void TZipFile::Close() {
  if (FMode == zmClosed)
    return;
  try {
    if (FMode != zmRead)
      WriteCentralDirectory();
  } catch (...) {
    Reset();
    throw;
  }
  Reset();
}

void TZipFile::WriteCentralDirectory() {
  if (FFiles.size() > MaxEntries)
    RaiseZip64();
  QByteArray out;
  for (const TZipHeader &header : FFiles)
    AppendCentralHeader(out, header);
  TZipEndRecord end;
  end.Entries = end.EntriesOnDisk = quint16(FFiles.size());
  end.CentralDirSize = quint32(out.size());
  end.CentralDirOffset = quint32(FEndFileData);
  end.Comment = FComment;
  AppendEndRecord(out, end);
  if (FShift + FEndFileData + out.size() > MaxZipOffset)
    RaiseZip64();
  WriteArchive(FEndFileData, out.constData(), out.size());
  FStream.Truncate(FShift + FEndFileData + out.size());
}

void TZipFile::Reset() {
  FStream.Close();
  FFiles.clear();
  FOffsets.clear();
  FComment.clear();
  FCentralSize = 0;
  FShift = 0;
  FEndFileData = 0;
  FMode = zmClosed;
}

qint64 TZipFile::ReadArchive(qint64 APos, void *ABuffer, qint64 ACount) const {
  return FStream.ReadAt(FShift + APos, ABuffer, ACount);
}

void TZipFile::WriteArchive(qint64 APos, const void *ABuffer, qint64 ACount) {
  FStream.WriteAt(FShift + APos, ABuffer, ACount);
}

qint64 TZipFile::EntryEnd(quint32 AOffset) const {
  const auto next = std::upper_bound(FOffsets.begin(), FOffsets.end(), AOffset);
  return next == FOffsets.end() ? FEndFileData : qint64(*next);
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
  CheckIndex(AIndex);
  const TZipHeader &removed = FFiles[size_t(AIndex)];
  const quint32 start = removed.LocalHeaderOffset;
  const qint64 end = EntryEnd(start);
  const quint32 blockSize = quint32(end - start);
  FCentralSize -= CentralRecordSize(removed);
  FFiles.erase(FFiles.begin() + AIndex);
  FOffsets.erase(std::lower_bound(FOffsets.begin(), FOffsets.end(), start));
  for (TZipHeader &header : FFiles)
    if (header.LocalHeaderOffset > start)
      header.LocalHeaderOffset -= blockSize;
  for (quint32 &offset : FOffsets)
    if (offset > start)
      offset -= blockSize;

  // The tail moves down over the block before the file is cut: this needs
  // no free space, nor the tail in memory.
  const qint64 tailSize = FEndFileData - end;
  MoveDown(end, start, tailSize);
  FStream.Truncate(FShift + start + tailSize);
  FEndFileData = start + tailSize;
}

void TZipFile::MoveDown(qint64 AFrom, qint64 ATo, qint64 ACount) {
  FBuffer.resize(FBufferSize);
  for (qint64 done = 0; done < ACount;) {
    const qint64 chunk = qMin<qint64>(FBufferSize, ACount - done);
    FStream.ReadExactAt(FShift + AFrom + done, FBuffer.data(), chunk);
    WriteArchive(ATo + done, FBuffer.constData(), chunk);
    done += chunk;
  }
}

void TZipFile::CheckNotArchive(const QStringList &ASources, const QString &AArchive) {
  const QString source = FindSameFile(ASources, AArchive);
  if (!source.isEmpty())
    RaiseArchiveItself(source, AArchive);
}

void TZipFile::Add(const QString &AFileName, const QString &AArchiveName) {
  if (FMode != zmWrite && FMode != zmReadWrite)
    throw EZvError(QStringLiteral("The zip archive is not open for writing"));
  if (FFiles.size() >= MaxEntries)
    RaiseZip64();
  const TZvFile source(AFileName, TZvFile::fmRead);
  // Read while it is written, the archive would grow ahead of its own end.
  if (SameFile(source, FStream))
    RaiseArchiveItself(AFileName, FFileName);
  TZipHeader header = NewEntryHeader(source, AArchiveName);
  const QByteArray local = LocalHeaderBytes(header);
  // Every size and offset stays below the Zip64 marker 0xFFFFFFFF, and the
  // archive, central directory included, within 32-bit offsets.
  const qint64 directorySize = FCentralSize + CentralRecordSize(header) + ZipEndSize + FComment.size();
  const qint64 dataLimit = MaxZipOffset - FShift - directorySize;
  const qint64 dataStart = FEndFileData + local.size();
  if (source.Size() >= MaxZipOffset || dataStart > dataLimit)
    RaiseTooLarge(AFileName);
  try {
    WriteArchive(FEndFileData, local.constData(), local.size());
    if (!DeflateEntry(source, dataStart, dataLimit, header))
      RaiseTooLarge(AFileName);
    // The local header went out before the CRC-32 and the sizes were known.
    QByteArray sizes;
    PutU32(sizes, header.CRC32);
    PutU32(sizes, header.CompressedSize);
    PutU32(sizes, header.UncompressedSize);
    WriteArchive(FEndFileData + 14, sizes.constData(), sizes.size());
  } catch (...) {
    // The entry went over the central directory: put it back as it was.
    try {
      WriteCentralDirectory();
    } catch (...) {
      // The failure of the add is the one to report.
    }
    throw;
  }
  FEndFileData = dataStart + header.CompressedSize;
  FCentralSize += CentralRecordSize(header);
  FOffsets.push_back(header.LocalHeaderOffset); // the highest offset so far
  FFiles.push_back(std::move(header));
}

TZipHeader TZipFile::NewEntryHeader(const TZvFile &ASource, const QString &AArchiveName) const {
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
  DateTimeToDos(ASource.LastWriteTime(), header.ModifiedDate, header.ModifiedTime);
  // Unix mode in the high half, as Info-ZIP does, with the MS-DOS read-only bit.
  const quint32 mode = ASource.Permissions();
  header.ExternalAttributes = (0100000 | mode) << 16 | ((mode & 0222) == 0 ? 1 : 0);
  header.LocalHeaderOffset = quint32(FEndFileData);
  return header;
}

bool TZipFile::DeflateEntry(const TZvFile &ASource, qint64 ADataStart, qint64 ADataLimit, TZipHeader &AHeader) {
  qint64 outPos = ADataStart;
  qint64 inPos = 0;
  uLong crc = crc32(0, nullptr, 0);
  FBuffer.resize(2 * FBufferSize);
  char *in = FBuffer.data();
  char *out = in + FBufferSize;
  TDeflater deflater;
  z_stream &zs = deflater.Stream;
  for (int flush = Z_NO_FLUSH; flush != Z_FINISH;) {
    const qint64 got = ASource.ReadAt(inPos, in, FBufferSize);
    inPos += got;
    crc = crc32(crc, reinterpret_cast<const Bytef *>(in), uInt(got));
    flush = got < FBufferSize ? Z_FINISH : Z_NO_FLUSH; // a short read means the end
    zs.next_in = reinterpret_cast<Bytef *>(in);
    zs.avail_in = uInt(got);
    do {
      zs.next_out = reinterpret_cast<Bytef *>(out);
      zs.avail_out = uInt(FBufferSize);
      deflate(&zs, flush);
      const qint64 have = FBufferSize - zs.avail_out;
      WriteArchive(outPos, out, have);
      outPos += have;
    } while (zs.avail_out == 0);
    if (inPos >= MaxZipOffset || outPos > ADataLimit)
      return false; // past what 32-bit sizes and offsets can hold
  }
  AHeader.CRC32 = quint32(crc);
  AHeader.CompressedSize = quint32(outPos - ADataStart);
  AHeader.UncompressedSize = quint32(inPos);
  return true;
}
