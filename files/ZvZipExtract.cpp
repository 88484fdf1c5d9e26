// Extraction of entries from a TZipFile.
#include "ZvZipFile.h"

#include "ZvZipNames.h"
#include "platform/ZvError.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <zlib.h>

namespace {
constexpr qsizetype IoChunk = 1 << 20;

struct TInflater {
  z_stream Stream{};
  TInflater() {
    if (inflateInit2(&Stream, -MAX_WBITS) != Z_OK)
      throw EZvError(QStringLiteral("Cannot start Deflate decompression"));
  }
  ~TInflater() { inflateEnd(&Stream); }
};

[[noreturn]] void RaiseEntry(const TZipHeader &AHeader, const QString &AWhat) {
  throw EZvError(QStringLiteral("Zip entry \"%1\": %2").arg(AHeader.Name, AWhat));
}

std::vector<quint32> SortedOffsets(const std::vector<TZipHeader> &AFiles) {
  std::vector<quint32> offsets;
  offsets.reserve(AFiles.size());
  for (const TZipHeader &header : AFiles)
    offsets.push_back(header.LocalHeaderOffset);
  std::sort(offsets.begin(), offsets.end());
  return offsets;
}

qint64 Limit(const std::vector<quint32> &ASorted, quint32 AOffset, qint64 AEndFileData) {
  const auto next = std::upper_bound(ASorted.begin(), ASorted.end(), AOffset);
  return next == ASorted.end() ? AEndFileData : qint64(*next);
}

// Permissions for the extracted file: Unix mode bits from Unix hosts (a
// symbolic link is written as a plain file holding its target), the
// read-only attribute from MS-DOS hosts.
quint32 EntryPermissions(const TZipHeader &AHeader) {
  const quint8 host = quint8(AHeader.MadeByVersion >> 8);
  if (host == ZipHostUnix) {
    const quint32 mode = AHeader.ExternalAttributes >> 16;
    const quint32 type = mode & 0170000;
    if ((type == 0100000 || type == 0) && (mode & 0777) != 0)
      return mode & 0777;
  } else if (host == ZipHostMsDos && (AHeader.ExternalAttributes & 0x01)) {
    return DefaultFilePermissions() & ~0222u;
  }
  return DefaultFilePermissions();
}
} // namespace

qint64 TZipFile::DataLimit(quint32 AOffset) const {
  return Limit(SortedOffsets(FFiles), AOffset, FEndFileData);
}

void TZipFile::Extract(int AIndex, const QString &APath) {
  CheckIndex(AIndex);
  const TZipHeader &header = FFiles[size_t(AIndex)];
  QStringList steps;
  if (!EntryPathSteps(header.Name, steps))
    RaiseEntry(header, QStringLiteral("the name leads outside the destination folder"));
  TZvDestFolder dest(APath);
  const TEntryTarget target = PlaceEntry(header, steps, dest);
  if (target.IsFile) {
    QByteArray buffer;
    WriteEntry(header, DataLimit(header.LocalHeaderOffset), target, buffer)->Commit();
  }
}

void TZipFile::Extract(const QString &AName, const QString &APath) { Extract(IndexOf(AName), APath); }

void TZipFile::ExtractAll(const QString &APath) {
  if (FMode == zmClosed)
    throw EZvError(QStringLiteral("The zip archive is not open"));
  // Every name is checked before the first file is written.
  std::vector<QStringList> steps(FFiles.size());
  for (size_t i = 0; i < FFiles.size(); ++i)
    if (!EntryPathSteps(FFiles[i].Name, steps[i]))
      RaiseEntry(FFiles[i], QStringLiteral("the name leads outside the destination folder"));
  // Folders are made and names matched here, in order, on this thread.
  TZvDestFolder dest(APath);
  std::vector<TEntryTarget> targets;
  targets.reserve(FFiles.size());
  for (size_t i = 0; i < FFiles.size(); ++i)
    targets.push_back(PlaceEntry(FFiles[i], steps[i], dest));
  const std::vector<quint32> offsets = SortedOffsets(FFiles);

  // Entries are decompressed by several threads, but each one is put in
  // place only after every entry before it: on an error the folder holds
  // exactly what an extraction in order would have left, and of two entries
  // with the same name the later one wins.
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable turn;
  size_t settled = 0;
  std::exception_ptr firstError;
  std::atomic<bool> failed{false};
  const auto work = [&] {
    QByteArray buffer;
    for (size_t i = next++; i < FFiles.size(); i = next++) {
      std::unique_ptr<TZvReplacingFile> file;
      std::exception_ptr error;
      if (targets[i].IsFile && !failed) {
        try {
          file = WriteEntry(FFiles[i], Limit(offsets, FFiles[i].LocalHeaderOffset, FEndFileData), targets[i], buffer);
        } catch (...) {
          error = std::current_exception();
        }
      }
      std::unique_lock lock(mutex);
      turn.wait(lock, [&] { return settled == i; });
      if (!firstError && error)
        firstError = error;
      if (!firstError && file) {
        try {
          file->Commit();
        } catch (...) {
          firstError = std::current_exception();
        }
      }
      failed = firstError != nullptr;
      ++settled;
      turn.notify_all();
    }
  };
  const size_t workers = std::min<size_t>(FFiles.size(), std::max(1u, std::thread::hardware_concurrency()));
  const size_t helpers = workers > 0 ? workers - 1 : 0;
  std::vector<std::thread> threads;
  for (size_t t = 0; t < helpers; ++t)
    threads.emplace_back(work);
  work();
  for (std::thread &thread : threads)
    thread.join();
  if (firstError)
    std::rethrow_exception(firstError);
}

TZipFile::TEntryTarget TZipFile::PlaceEntry(const TZipHeader &AHeader, const QStringList &ASteps,
                                            TZvDestFolder &ADest) const {
  if (IsFolderEntryName(AHeader.Name)) {
    ADest.ForceFolder(ASteps);
    return {};
  }
  QStringList folderSteps = ASteps;
  const QString name = folderSteps.takeLast();
  const QString folder = ADest.ForceFolder(folderSteps);
  return {true, folder, ADest.FileName(folder, name)};
}

std::unique_ptr<TZvReplacingFile> TZipFile::WriteEntry(const TZipHeader &AHeader, qint64 ALimit,
                                                 const TEntryTarget &ATarget, QByteArray &ABuffer) const {
  if (AHeader.Flag & ZipFlagEncrypted)
    RaiseEntry(AHeader, QStringLiteral("encrypted entries are not supported"));
  if (AHeader.CompressionMethod != ZipMethodStored && AHeader.CompressionMethod != ZipMethodDeflate)
    RaiseEntry(AHeader, QStringLiteral("unsupported compression method %1").arg(AHeader.CompressionMethod));
  if (AHeader.CompressionMethod == ZipMethodStored && AHeader.CompressedSize != AHeader.UncompressedSize)
    RaiseEntry(AHeader, QStringLiteral("damaged sizes"));

  char local[ZipLocalHeaderSize];
  if (FStream.ReadAt(AHeader.LocalHeaderOffset, local, ZipLocalHeaderSize) != ZipLocalHeaderSize ||
      GetU32(local) != ZipLocalSignature)
    RaiseEntry(AHeader, QStringLiteral("damaged local header"));
  qint64 inPos = qint64(AHeader.LocalHeaderOffset) + ZipLocalHeaderSize + GetU16(local + 26) + GetU16(local + 28);
  qint64 inLeft = AHeader.CompressedSize;
  if (inPos + inLeft > ALimit)
    RaiseEntry(AHeader, QStringLiteral("the data overlaps another entry or the central directory"));

  auto file = std::make_unique<TZvReplacingFile>(
      ATarget.Folder.endsWith(QLatin1Char('/')) ? ATarget.Folder + ATarget.Name : ATarget.Folder + QLatin1Char('/') + ATarget.Name);
  TZvReplacingFile &out = *file;
  ABuffer.resize(2 * IoChunk);
  char *in = ABuffer.data();
  char *buf = in + IoChunk;
  uLong crc = crc32(0, nullptr, 0);
  qint64 written = 0;
  if (AHeader.CompressionMethod == ZipMethodStored) {
    while (inLeft > 0) {
      const qint64 n = qMin<qint64>(inLeft, IoChunk);
      FStream.ReadExactAt(inPos, in, n);
      crc = crc32(crc, reinterpret_cast<const Bytef *>(in), uInt(n));
      out.Write(in, n);
      inPos += n;
      inLeft -= n;
      written += n;
    }
  } else {
    TInflater inflater;
    z_stream &zs = inflater.Stream;
    int status = Z_OK;
    bool outputFull = false; // zlib may still hold output without new input
    while (status != Z_STREAM_END) {
      if (zs.avail_in == 0 && !outputFull) {
        if (inLeft == 0)
          RaiseEntry(AHeader, QStringLiteral("the compressed data ends early"));
        const qint64 n = qMin<qint64>(inLeft, IoChunk);
        FStream.ReadExactAt(inPos, in, n);
        inPos += n;
        inLeft -= n;
        zs.next_in = reinterpret_cast<Bytef *>(in);
        zs.avail_in = uInt(n);
      }
      zs.next_out = reinterpret_cast<Bytef *>(buf);
      zs.avail_out = uInt(IoChunk);
      status = inflate(&zs, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END)
        RaiseEntry(AHeader, QStringLiteral("damaged compressed data"));
      outputFull = zs.avail_out == 0;
      const qint64 have = IoChunk - zs.avail_out;
      // Never write more than the entry declares.
      if (written + have > qint64(AHeader.UncompressedSize))
        RaiseEntry(AHeader, QStringLiteral("more data than its recorded size"));
      crc = crc32(crc, reinterpret_cast<const Bytef *>(buf), uInt(have));
      out.Write(buf, have);
      written += have;
    }
  }
  if (written != qint64(AHeader.UncompressedSize))
    RaiseEntry(AHeader, QStringLiteral("less data than its recorded size"));
  if (quint32(crc) != AHeader.CRC32)
    RaiseEntry(AHeader, QStringLiteral("CRC-32 mismatch"));
  out.SetPermissions(EntryPermissions(AHeader));
  out.SetLastWriteTime(DosToDateTime(AHeader.ModifiedDate, AHeader.ModifiedTime));
  return file;
}
