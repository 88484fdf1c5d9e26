#include "ZvZipFile.h"

#include "ZvZipNames.h"
#include "platform/ZvError.h"
#include "platform/ZvPath.h"

#include <algorithm>
#include <zlib.h>

namespace {
constexpr qint64 MaxZipOffset = 0xFFFFFFFFLL;
constexpr qint64 MaxEndSearch = ZipEndSize + 0xFFFF; // end record plus the longest comment
constexpr qsizetype IoChunk = 1 << 20;

[[noreturn]] void RaiseZip64() {
  throw EZvError(QStringLiteral("Zip64 archives and archives of 4 GiB or more are not supported"));
}

[[noreturn]] void RaiseDamaged(const QString &AFileName, const QString &AWhat) {
  throw EZvError(QStringLiteral("Invalid zip file \"%1\": %2").arg(AFileName, AWhat));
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
    const TZvFile file(AFileName, TZvFile::fmRead);
    const qint64 size = file.Size();
    const qint64 tailLen = qMin(size, MaxEndSearch);
    QByteArray tail(tailLen, Qt::Uninitialized);
    file.ReadExactAt(size - tailLen, tail.data(), tailLen);
    return FindEndRecord(tail) >= 0;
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
  const qint64 size = FStream.Size();
  if (size > MaxZipOffset)
    RaiseZip64();
  const qint64 tailLen = qMin(size, MaxEndSearch);
  QByteArray tail(tailLen, Qt::Uninitialized);
  FStream.ReadExactAt(size - tailLen, tail.data(), tailLen);
  const qsizetype endAt = FindEndRecord(tail);
  if (endAt < 0)
    RaiseDamaged(FFileName, QStringLiteral("no end of central directory"));
  const qint64 endPos = size - tailLen + endAt;
  if (endPos >= 20) {
    char locator[4];
    FStream.ReadExactAt(endPos - 20, locator, 4);
    if (GetU32(locator) == Zip64LocatorSignature)
      RaiseZip64();
  }
  const TZipEndRecord end = ParseEndRecord(tail.constData() + endAt, tail.constData() + tail.size());
  if (end.Entries == 0xFFFF || end.CentralDirSize == 0xFFFFFFFF || end.CentralDirOffset == 0xFFFFFFFF)
    RaiseZip64();
  if (end.DiskNumber != 0 || end.CentralDirDisk != 0 || end.EntriesOnDisk != end.Entries)
    RaiseDamaged(FFileName, QStringLiteral("multi-volume archives are not supported"));
  if (qint64(end.CentralDirOffset) + end.CentralDirSize > endPos)
    RaiseDamaged(FFileName, QStringLiteral("the central directory lies outside the file"));

  QByteArray dir(end.CentralDirSize, Qt::Uninitialized);
  FStream.ReadExactAt(end.CentralDirOffset, dir.data(), dir.size());
  const char *p = dir.constData();
  const char *dirEnd = p + dir.size();
  FFiles.reserve(end.Entries);
  for (int i = 0; i < end.Entries; ++i) {
    TZipHeader header;
    const qsizetype len = ParseCentralHeader(p, dirEnd, header);
    if (len == 0)
      RaiseDamaged(FFileName, QStringLiteral("the central directory is damaged"));
    p += len;
    if (header.CompressedSize == 0xFFFFFFFF || header.UncompressedSize == 0xFFFFFFFF ||
        header.LocalHeaderOffset == 0xFFFFFFFF || header.DiskNumberStart == 0xFFFF)
      RaiseZip64();
    if (header.LocalHeaderOffset >= end.CentralDirOffset)
      RaiseDamaged(FFileName, QStringLiteral("an entry lies outside the entry data"));
    header.Name = DecodeEntryName(header);
    FFiles.push_back(std::move(header));
  }
  std::vector<quint32> offsets;
  offsets.reserve(FFiles.size());
  for (const TZipHeader &header : FFiles)
    offsets.push_back(header.LocalHeaderOffset);
  std::sort(offsets.begin(), offsets.end());
  if (std::adjacent_find(offsets.begin(), offsets.end()) != offsets.end())
    RaiseDamaged(FFileName, QStringLiteral("entries overlap"));
  FComment = end.Comment;
  FEndFileData = end.CentralDirOffset;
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
  if (FFiles.size() > 0xFFFE)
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
  if (FEndFileData + out.size() > MaxZipOffset)
    RaiseZip64();
  FStream.WriteAt(FEndFileData, out.constData(), out.size());
  FStream.Truncate(FEndFileData + out.size());
}

void TZipFile::Reset() {
  FStream.Close();
  FFiles.clear();
  FComment.clear();
  FEndFileData = 0;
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

void TZipFile::Add(const QString &AFileName, const QString &AArchiveName) {
  if (FMode != zmWrite && FMode != zmReadWrite)
    throw EZvError(QStringLiteral("The zip archive is not open for writing"));
  if (FFiles.size() >= 0xFFFE)
    RaiseZip64();
  const TZvFile source(AFileName, TZvFile::fmRead);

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
  DateTimeToDos(source.LastWriteTime(), header.ModifiedDate, header.ModifiedTime);
  // Unix mode in the high half, as Info-ZIP does, with the MS-DOS read-only bit.
  const quint32 mode = source.Permissions();
  header.ExternalAttributes = (0100000 | mode) << 16 | ((mode & 0222) == 0 ? 1 : 0);
  if (FEndFileData > MaxZipOffset)
    RaiseZip64();
  header.LocalHeaderOffset = quint32(FEndFileData);

  const QByteArray local = LocalHeaderBytes(header);
  FStream.WriteAt(FEndFileData, local.constData(), local.size());
  const qint64 dataStart = FEndFileData + local.size();
  qint64 outPos = dataStart;
  qint64 inPos = 0;
  uLong crc = crc32(0, nullptr, 0);
  FBuffer.resize(2 * IoChunk);
  char *in = FBuffer.data();
  char *out = in + IoChunk;
  TDeflater deflater;
  z_stream &zs = deflater.Stream;
  for (;;) {
    const qint64 got = source.ReadAt(inPos, in, IoChunk);
    inPos += got;
    crc = crc32(crc, reinterpret_cast<const Bytef *>(in), uInt(got));
    const int flush = got < IoChunk ? Z_FINISH : Z_NO_FLUSH; // a short read means the end
    zs.next_in = reinterpret_cast<Bytef *>(in);
    zs.avail_in = uInt(got);
    do {
      zs.next_out = reinterpret_cast<Bytef *>(out);
      zs.avail_out = uInt(IoChunk);
      deflate(&zs, flush);
      const qint64 have = IoChunk - zs.avail_out;
      FStream.WriteAt(outPos, out, have);
      outPos += have;
    } while (zs.avail_out == 0);
    if (flush == Z_FINISH)
      break;
    if (inPos > MaxZipOffset || outPos > MaxZipOffset)
      RaiseZip64();
  }
  if (inPos > MaxZipOffset || outPos > MaxZipOffset)
    RaiseZip64();
  header.CRC32 = quint32(crc);
  header.CompressedSize = quint32(outPos - dataStart);
  header.UncompressedSize = quint32(inPos);
  QByteArray sizes;
  PutU32(sizes, header.CRC32);
  PutU32(sizes, header.CompressedSize);
  PutU32(sizes, header.UncompressedSize);
  FStream.WriteAt(FEndFileData + 14, sizes.constData(), sizes.size());
  FEndFileData = outPos;
  FFiles.push_back(std::move(header));
}
