// Extraction of entries from a TZipFile. Entries are decompressed side by
// side into staged files and put in place in archive order, folders and all,
// so that on an error the destination holds exactly what an extraction one
// entry after the other would have left, and of two entries with the same
// name the later one wins.
#include "ZvZipFile.h"

#include "ZvZipNames.h"
#include "platform/machine/ZvError.h"
#include "platform/machine/ZvHostPath.h"
#include "platform/machine/ZvInflater.h"
#include "platform/machine/ZvThreads.h"
#include "platform/disk/ZvReplacingFile.h"

#include <QHash>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <zlib.h>

namespace {
constexpr size_t MaxBatchEntries = 16; // with the lead limit, bounds the staged files held open
constexpr size_t MaxThreads = 8;

// One per thread, reset for each entry; an inflater that cannot start is
// worded as the extraction's other failures are.
TZvInflater NewInflater() {
  try {
    return TZvInflater(TZvInflater::RawDeflate);
  } catch (const std::bad_alloc &) {
    throw EZvError(QStringLiteral("Cannot start Deflate decompression"));
  }
}

[[noreturn]] void RaiseStopped() { throw EZvError(QStringLiteral("The extraction was stopped")); }

[[noreturn]] void RaiseEntry(const TZipHeader &AHeader, const QString &AWhat) {
  throw EZvError(QStringLiteral("Zip entry \"%1\": %2").arg(AHeader.Name, AWhat));
}

// Permissions for the extracted file: Unix mode bits from Unix hosts (a
// symbolic link is written as a plain file holding its target), the
// read-only attribute from MS-DOS hosts; ADefault otherwise.
quint32 EntryPermissions(const TZipHeader &AHeader, quint32 ADefault) {
  const quint8 host = quint8(AHeader.MadeByVersion >> 8);
  if (host == ZipHostUnix) {
    const quint32 mode = AHeader.ExternalAttributes >> 16;
    const quint32 type = mode & 0170000;
    if ((type == 0100000 || type == 0) && (mode & 0777) != 0)
      return mode & 0777;
  } else if (host == ZipHostMsDos && (AHeader.ExternalAttributes & 0x01)) {
    return ADefault & ~0222u;
  }
  return ADefault;
}

// A window onto the archive, or onto the data of entries added since it
// was opened: entries that lie side by side are read with one call.
class TReadWindow {
public:
  TReadWindow(const TZvFile &AArchive, qint64 AShift, const TZvFile &AAdded, qsizetype ASize)
      : FArchive(AArchive), FShift(AShift), FAddedData(AAdded), FData(ASize, Qt::Uninitialized) {}
  // Reads from now on the added entries' data, or the archive.
  void Select(bool AAdded) {
    if (AAdded != FAdded)
      FLength = 0;
    FAdded = AAdded;
  }
  // The ACount bytes at APos (ACount at most the window's size), or nullptr
  // when the file ends before them. Valid until the next call.
  const char *Bytes(qint64 APos, qint64 ACount) {
    if (APos < FPos || APos + ACount > FPos + FLength) {
      FPos = APos;
      FLength = FAdded ? FAddedData.ReadAt(APos, FData.data(), FData.size())
                       : FArchive.ReadAt(FShift + APos, FData.data(), FData.size());
      if (ACount > FLength)
        return nullptr;
    }
    return FData.constData() + (APos - FPos);
  }

private:
  const TZvFile &FArchive;
  qint64 FShift;
  const TZvFile &FAddedData;
  bool FAdded = false;
  QByteArray FData;
  qint64 FPos = 0;
  qint64 FLength = 0;
};
} // namespace

// One extraction below a destination folder: the steps of every entry, the
// folder index, and the threads that prepare entries and settle them in turn.
//
// How work is handed over. The entries are cut into batches of consecutive
// entries. Up to MaxThreads threads, the caller's among them, each claim the
// next batch under FMutex (waiting on FSettled while it lies FMaxAhead or
// more batches past FNextToSettle) and prepare it alone: read each entry at
// its position in the archive or in the added entries' data (neither is
// changed), inflate it with their own TBuffers and write it into a staged
// file in the destination's root that does not have its name yet. Preparing
// shares only what no thread changes, and the caller's atomic stop flag,
// which fails the entry being prepared. The batch goes into FReady under
// FMutex; an entry that failed carries its error, and the rest of its batch
// is left unprepared. Settling (making folders, renaming files in place) is
// done in archive order by one thread at a time: the thread that hands over
// a batch while no one settles (FSettling) becomes the settler and, with
// FMutex released, settles the ready batches from FNextToSettle on until one
// is missing; the folder index FDest is its alone. Each settled batch moves
// FNextToSettle on under FMutex and wakes the claimers. The first error in
// archive order is kept in FFirstError by the settler and sets FFailed: no
// later entry is settled, nor prepared from then on, staged files go with
// their batch, and the caller's thread raises it once all have joined.
class TZipFile::TExtraction {
public:
  TExtraction(const TZipFile &AZip, const QString &APath);
  // Refuses an unsafe name; every name is checked before anything is written.
  void CheckName(size_t AIndex);
  // Prepares and settles one entry on this thread.
  void ExtractOne(size_t AIndex);
  // All entries, in batches on several threads; raises the first error in
  // archive order.
  void ExtractAll();

private:
  // What each thread has of its own.
  struct TBuffers {
    TReadWindow Window;
    QByteArray Output;
    TZvInflater Inflater;
    QTimeZone Zone; // made from FZoneId: a zone object is not shared between threads
    // Entry times converted, by their MS-DOS date and time: entries
    // written together share one.
    QHash<quint32, QDateTime> Times;
  };
  struct TPrepared {
    std::unique_ptr<TZvReplacingFile> File; // none for a folder entry
    std::exception_ptr Error;
  };

  TBuffers NewBuffers() const;
  // Decompresses and checks the entry into a staged file in ATempFolder that
  // is not yet in place; safe on several threads, each with its own buffers.
  std::unique_ptr<TZvReplacingFile> Prepare(size_t AIndex, TBuffers &ABuffers, const QString &ATempFolder) const;
  // The entry's last-write time in the system's zone.
  QDateTime EntryTime(const TZipHeader &AHeader, TBuffers &ABuffers) const;
  // Where the entry's compressed data starts, checked against its end.
  qint64 LocateData(size_t AIndex, TReadWindow &AWindow) const;
  // Copy or inflate the data into AOut; the CRC-32 of what was written.
  uLong CopyStored(const TZipHeader &AHeader, qint64 APos, TBuffers &ABuffers, TZvReplacingFile &AOut) const;
  uLong Inflate(const TZipHeader &AHeader, qint64 APos, TBuffers &ABuffers, TZvReplacingFile &AOut) const;
  // Puts a prepared entry in place: its folders are made now, then its file
  // is renamed over the target. Only ever one thread at a time, in order.
  void Settle(size_t AIndex, TPrepared &APrepared, TBuffers &ABuffers);

  // A thread's loop: claim, prepare, hand over (settling when no one is).
  void Work();
  size_t ClaimBatch();
  std::vector<TPrepared> PrepareBatch(size_t ABatch, TBuffers &ABuffers) const;
  void HandOver(size_t ABatch, std::vector<TPrepared> APrepared, TBuffers &ABuffers);
  void SettleBatch(size_t ABatch, std::vector<TPrepared> &APrepared, TBuffers &ABuffers);
  // Batches of consecutive entries, about one buffer of data each: a thread
  // hand-off is paid per batch, not per entry.
  void SplitIntoBatches();

  const TZipFile &FZip;
  TZvDestFolder FDest;
  QString FRoot; // host folder of the destination; staged files wait there
  quint32 FDefaultPermissions;
  // The system's zone, looked up once before any thread starts: Qt's
  // look-up of it is not safe on several threads at once.
  QByteArray FZoneId;
  std::vector<QStringList> FSteps;
  std::vector<size_t> FBatchStarts; // batch b is [FBatchStarts[b], FBatchStarts[b + 1])

  std::mutex FMutex; // guards the hand-over state below
  std::condition_variable FSettled;
  size_t FNextBatch = 0;
  size_t FNextToSettle = 0;
  size_t FMaxAhead = 1;
  bool FSettling = false;
  std::map<size_t, std::vector<TPrepared>> FReady;
  std::atomic<bool> FFailed{false};
  std::exception_ptr FFirstError; // written only by the settling thread
  std::exception_ptr FSetupError;
};

TZipFile::TExtraction::TExtraction(const TZipFile &AZip, const QString &APath)
    : FZip(AZip), FDest(APath), FRoot(FDest.ForceFolder({})), FDefaultPermissions(DefaultFilePermissions()),
      FZoneId(QTimeZone::systemTimeZoneId()),
      FSteps(AZip.FFiles.size()) {}

void TZipFile::TExtraction::CheckName(size_t AIndex) {
  if (!EntryPathSteps(FZip.FFiles[AIndex].Name, FSteps[AIndex]))
    RaiseEntry(FZip.FFiles[AIndex],
               QStringLiteral("unsafe name: it leads outside the destination folder or holds a NUL character"));
}

TZipFile::TExtraction::TBuffers TZipFile::TExtraction::NewBuffers() const {
  // The window holds a local header even with the smallest buffers.
  return {TReadWindow(FZip.FStream, FZip.FShift, FZip.FAdded, qMax<qsizetype>(FZip.FBufferSize, 64)),
          QByteArray(FZip.FBufferSize, Qt::Uninitialized), NewInflater(), QTimeZone(FZoneId), {}};
}

void TZipFile::TExtraction::ExtractOne(size_t AIndex) {
  TBuffers buffers = NewBuffers();
  TPrepared prepared{Prepare(AIndex, buffers, FRoot), nullptr};
  Settle(AIndex, prepared, buffers);
}

std::unique_ptr<TZvReplacingFile> TZipFile::TExtraction::Prepare(size_t AIndex, TBuffers &ABuffers,
                                                                 const QString &ATempFolder) const {
  const TZipHeader &header = FZip.FFiles[AIndex];
  if (IsFolderEntryName(header.Name))
    return nullptr;
  if (header.Flag & ZipFlagEncrypted)
    RaiseEntry(header, QStringLiteral("encrypted entries are not supported"));
  if (header.CompressionMethod != ZipMethodStored && header.CompressionMethod != ZipMethodDeflate)
    RaiseEntry(header, QStringLiteral("unsupported compression method %1").arg(header.CompressionMethod));
  if (header.CompressionMethod == ZipMethodStored && header.CompressedSize != header.UncompressedSize)
    RaiseEntry(header, QStringLiteral("damaged sizes"));
  const qint64 dataPos = LocateData(AIndex, ABuffers.Window);

  // Named for messages as the entry's path below the root; the name it
  // finally takes is settled in its turn.
  auto file =
      std::make_unique<TZvReplacingFile>(JoinHostPath(FRoot, FSteps[AIndex].join(QLatin1Char('/'))), ATempFolder);
  const uLong crc = header.CompressionMethod == ZipMethodStored ? CopyStored(header, dataPos, ABuffers, *file)
                                                                 : Inflate(header, dataPos, ABuffers, *file);
  if (file->Size() != qint64(header.UncompressedSize))
    RaiseEntry(header, QStringLiteral("less data than its recorded size"));
  if (quint32(crc) != header.CRC32)
    RaiseEntry(header, QStringLiteral("CRC-32 mismatch"));
  file->SetPermissions(EntryPermissions(header, FDefaultPermissions));
  file->SetLastWriteTime(EntryTime(header, ABuffers));
  return file;
}

QDateTime TZipFile::TExtraction::EntryTime(const TZipHeader &AHeader, TBuffers &ABuffers) const {
  // A conversion in a zone costs more than the rest of a small entry.
  const quint32 stamp = quint32(AHeader.ModifiedDate) << 16 | AHeader.ModifiedTime;
  auto known = ABuffers.Times.constFind(stamp);
  if (known == ABuffers.Times.constEnd())
    known = ABuffers.Times.insert(stamp, DosToDateTime(AHeader.ModifiedDate, AHeader.ModifiedTime, ABuffers.Zone));
  return *known;
}

qint64 TZipFile::TExtraction::LocateData(size_t AIndex, TReadWindow &AWindow) const {
  const TZipHeader &header = FZip.FFiles[AIndex];
  const TBlock &block = FZip.FBlocks[AIndex];
  AWindow.Select(block.Added);
  const char *local = AWindow.Bytes(block.Start, ZipLocalHeaderSize);
  if (local == nullptr || GetU32(local) != ZipLocalSignature)
    RaiseEntry(header, QStringLiteral("damaged local header"));
  const qint64 pos = block.Start + ZipLocalHeaderSize + GetU16(local + 26) + GetU16(local + 28);
  if (pos + header.CompressedSize > block.End)
    RaiseEntry(header, QStringLiteral("the data overlaps another entry or the central directory"));
  return pos;
}

uLong TZipFile::TExtraction::CopyStored(const TZipHeader &AHeader, qint64 APos, TBuffers &ABuffers,
                                        TZvReplacingFile &AOut) const {
  uLong crc = crc32(0, nullptr, 0);
  for (qint64 left = AHeader.CompressedSize; left > 0;) {
    if (FZip.FStop && *FZip.FStop)
      RaiseStopped();
    const qint64 n = qMin<qint64>(left, FZip.FBufferSize);
    const char *data = ABuffers.Window.Bytes(APos, n);
    if (data == nullptr)
      RaiseEntry(AHeader, QStringLiteral("the data ends early"));
    crc = crc32(crc, reinterpret_cast<const Bytef *>(data), uInt(n));
    AOut.Write(data, n);
    APos += n;
    left -= n;
  }
  return crc;
}

uLong TZipFile::TExtraction::Inflate(const TZipHeader &AHeader, qint64 APos, TBuffers &ABuffers,
                                     TZvReplacingFile &AOut) const {
  const qint64 outSize = FZip.FBufferSize;
  char *out = ABuffers.Output.data();
  uLong crc = crc32(0, nullptr, 0);
  TZvInflater &inflater = ABuffers.Inflater;
  inflater.Reset();
  qint64 inLeft = AHeader.CompressedSize;
  for (TZvInflater::TStep step = TZvInflater::More; step != TZvInflater::End;) {
    if (FZip.FStop && *FZip.FStop)
      RaiseStopped();
    // Input is fed whenever some remains: zlib may have filled the output
    // exactly as it used up the last input it had.
    if (inflater.InputLeft() == 0 && inLeft > 0) {
      const qint64 n = qMin<qint64>(inLeft, FZip.FBufferSize);
      const char *data = ABuffers.Window.Bytes(APos, n);
      if (data == nullptr)
        RaiseEntry(AHeader, QStringLiteral("the compressed data ends early"));
      inflater.SetInput(data, n);
      APos += n;
      inLeft -= n;
    }
    qsizetype have = 0;
    step = inflater.Inflate(out, outSize, have);
    if (step == TZvInflater::Truncated)
      RaiseEntry(AHeader, QStringLiteral("the compressed data ends early"));
    if (step == TZvInflater::Damaged)
      RaiseEntry(AHeader, QStringLiteral("damaged compressed data"));
    // Never write more than the entry declares.
    if (AOut.Size() + have > qint64(AHeader.UncompressedSize))
      RaiseEntry(AHeader, QStringLiteral("more data than its recorded size"));
    crc = crc32(crc, reinterpret_cast<const Bytef *>(out), uInt(have));
    AOut.Write(out, have);
  }
  return crc;
}

void TZipFile::TExtraction::Settle(size_t AIndex, TPrepared &APrepared, TBuffers &ABuffers) {
  if (APrepared.Error)
    std::rethrow_exception(APrepared.Error);
  QStringList folderSteps = FSteps[AIndex];
  if (IsFolderEntryName(FZip.FFiles[AIndex].Name)) {
    FDest.ForceFolder(folderSteps);
    return;
  }
  const QString name = folderSteps.takeLast();
  const QString folder = FDest.ForceFolder(folderSteps);
  const QString target = JoinHostPath(folder, FDest.FileName(folder, name));
  try {
    APrepared.File->CommitAs(target);
  } catch (const EZvOSError &E) {
    if (E.Code() != EXDEV)
      throw;
    // Its folder lies on another file system: written again beside it.
    Prepare(AIndex, ABuffers, folder)->CommitAs(target);
  }
}

void TZipFile::TExtraction::ExtractAll() {
  SplitIntoBatches();
  const size_t batches = FBatchStarts.size() - 1;
  const size_t threads =
      std::max<size_t>(1, std::min({batches, size_t(std::thread::hardware_concurrency()), MaxThreads}));
  FMaxAhead = 2 * threads;
  std::vector<std::thread> helpers;
  helpers.reserve(threads);
  for (size_t t = 1; t < threads; ++t) {
    std::thread helper = StartThread([this] { Work(); });
    if (!helper.joinable())
      break; // fewer threads do the same work
    helpers.push_back(std::move(helper));
  }
  Work();
  for (std::thread &helper : helpers)
    helper.join();
  if (FFirstError)
    std::rethrow_exception(FFirstError);
  if (FNextToSettle + 1 < FBatchStarts.size())
    std::rethrow_exception(FSetupError); // no thread could start
}

void TZipFile::TExtraction::SplitIntoBatches() {
  FBatchStarts.assign(1, 0);
  qint64 bytes = 0;
  for (size_t i = 0; i < FZip.FFiles.size(); ++i) {
    bytes += FZip.FFiles[i].CompressedSize;
    if (i + 1 - FBatchStarts.back() >= MaxBatchEntries || bytes >= FZip.FBufferSize) {
      FBatchStarts.push_back(i + 1);
      bytes = 0;
    }
  }
  if (FBatchStarts.back() != FZip.FFiles.size())
    FBatchStarts.push_back(FZip.FFiles.size());
}

void TZipFile::TExtraction::Work() {
  std::optional<TBuffers> buffers;
  try {
    buffers.emplace(NewBuffers());
  } catch (...) {
    // This thread takes no batch; the others do its share.
    const std::lock_guard lock(FMutex);
    FSetupError = std::current_exception();
    return;
  }
  for (size_t batch = ClaimBatch(); batch + 1 < FBatchStarts.size(); batch = ClaimBatch()) {
    std::vector<TPrepared> prepared = PrepareBatch(batch, *buffers);
    HandOver(batch, std::move(prepared), *buffers);
  }
}

size_t TZipFile::TExtraction::ClaimBatch() {
  std::unique_lock lock(FMutex);
  const size_t batch = FNextBatch++;
  FSettled.wait(lock, [&] { return batch + 1 >= FBatchStarts.size() || batch < FNextToSettle + FMaxAhead; });
  return batch;
}

std::vector<TZipFile::TExtraction::TPrepared> TZipFile::TExtraction::PrepareBatch(size_t ABatch,
                                                                                   TBuffers &ABuffers) const {
  std::vector<TPrepared> prepared(FBatchStarts[ABatch + 1] - FBatchStarts[ABatch]);
  for (size_t i = 0; i < prepared.size() && !FFailed; ++i) {
    try {
      prepared[i].File = Prepare(FBatchStarts[ABatch] + i, ABuffers, FRoot);
    } catch (...) {
      prepared[i].Error = std::current_exception();
      break; // nothing after an error is ever settled
    }
  }
  return prepared;
}

void TZipFile::TExtraction::HandOver(size_t ABatch, std::vector<TPrepared> APrepared, TBuffers &ABuffers) {
  std::unique_lock lock(FMutex);
  FReady.emplace(ABatch, std::move(APrepared));
  if (FSettling)
    return; // the thread settling now takes it in its turn
  FSettling = true;
  for (auto next = FReady.find(FNextToSettle); next != FReady.end(); next = FReady.find(FNextToSettle)) {
    std::vector<TPrepared> batch = std::move(next->second);
    FReady.erase(next);
    lock.unlock();
    SettleBatch(FNextToSettle, batch, ABuffers);
    batch.clear(); // staged files that were not settled are removed
    lock.lock();
    ++FNextToSettle;
    FSettled.notify_all();
  }
  FSettling = false;
}

void TZipFile::TExtraction::SettleBatch(size_t ABatch, std::vector<TPrepared> &APrepared, TBuffers &ABuffers) {
  for (size_t i = 0; i < APrepared.size() && !FFailed; ++i) {
    try {
      Settle(FBatchStarts[ABatch] + i, APrepared[i], ABuffers);
    } catch (...) {
      FFirstError = std::current_exception();
      FFailed = true;
    }
  }
}

void TZipFile::Extract(int AIndex, const QString &APath) {
  CheckIndex(AIndex);
  FlushAdded();
  TExtraction extraction(*this, APath);
  extraction.CheckName(size_t(AIndex));
  extraction.ExtractOne(size_t(AIndex));
}

void TZipFile::Extract(const QString &AName, const QString &APath) { Extract(IndexOf(AName), APath); }

void TZipFile::ExtractAll(const QString &APath) {
  if (FMode == zmClosed)
    throw EZvError(QStringLiteral("The zip archive is not open"));
  FlushAdded();
  TExtraction extraction(*this, APath);
  for (size_t i = 0; i < FFiles.size(); ++i)
    extraction.CheckName(i);
  extraction.ExtractAll();
}
