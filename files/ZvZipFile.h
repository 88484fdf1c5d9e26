#pragma once
// A zip archive over zlib: opened to read, to edit an existing archive or to
// write a new one. Stored and Deflate entries are read; files are added with
// Deflate. Offsets and sizes are 32-bit: archives of 4 GiB or more and Zip64
// records are refused with an error. Data before the archive (a
// self-extracting stub) is skipped by the offset shift the end record shows.
// The central directory is read by its size: an archive of more than 65,535
// entries written without Zip64 (its count stored modulo 65,536) is read
// whole, but an edit that would leave more than 65,535 entries is refused,
// and so is any edit of an archive whose count does not match its records.
//
// Edits never touch the archive's file: the write modes hold an exclusive
// lock on a hidden file beside the archive and keep the new entries' data
// in an unnamed file of their own; Close builds the edited archive beside
// the old one and replaces it whole (synced first, when there is an old
// one), so a killed process, a power cut or a full disk leaves the old
// archive or the new one. The price is a copy of the archive and the room
// for it, as with Info-ZIP's zip. An archive reached through a symbolic
// link is edited where it lies; another hard link to it keeps the old one.
//
// The copy of the kept entries goes through copy_file_range: inside the
// kernel, and on file systems that share blocks (btrfs, XFS with reflinks)
// the entries before the first one removed keep their offsets and share
// the old archive's blocks, so that the sync writes little more than the
// new entries. The sync stays on every file system. Info-ZIP's zip renames
// its copy over the archive unsynced: ext4 in its default mode writes a
// file renamed over another before the rename, so there a power cut loses
// the edit but not the archive; XFS, and ext4 with data=writeback or
// noauto_da_alloc, make no such promise and may leave an empty archive.
// And Close reports an edit that a power cut no longer undoes. On ext4,
// which shares no blocks, the price is writing the whole archive out
// before the rename.
#include "ZvZipFormat.h"
#include "platform/disk/ZvFileIO.h"

class TZvFileLock;
class TZvReplacingFile;
struct stat;

#include <QStringList>
#include <atomic>
#include <memory>
#include <vector>

enum TZipMode { zmClosed, zmRead, zmReadWrite, zmWrite };

class TZipFile {
public:
  TZipFile();
  ~TZipFile(); // closes, writing the central directory in a write mode
  TZipFile(const TZipFile &) = delete;
  TZipFile &operator=(const TZipFile &) = delete;

  // True when the file can be opened and holds an end-of-central-directory record.
  static bool IsValid(const QString &AFileName);

  // The write modes wait a few seconds for another editor of the archive,
  // then raise; they raise too, naming the archive, when it cannot be made
  // where it is named. zmReadWrite on a missing file opens zmWrite.
  void Open(const QString &AFileName, TZipMode AOpenMode);
  // In zmWrite, and in zmReadWrite after an edit, writes the archive with
  // its central directory and puts it in place of the old one; raises with
  // the old archive untouched when it cannot (the limits of the format are
  // checked on that result). When only the sync of the folder fails after
  // the replacement, the raised text says the edit is in place but may not
  // survive a power cut.
  void Close();
  TZipMode Mode() const { return FMode; }

  int FileCount() const { return int(FFiles.size()); }
  QStringList FileNames() const;
  QString FileName(int AIndex) const;
  // Index of the entry named AName (ASCII letters compared without case), or -1.
  int IndexOf(const QString &AName) const;

  // Writes the entry below APath: "/" in its name becomes a folder step, its
  // folders are created and an existing file is replaced. Unsafe names (that
  // would leave APath, or hold a NUL) are refused before anything is written.
  void Extract(int AIndex, const QString &APath);
  void Extract(const QString &AName, const QString &APath);
  // All entries in archive order; on an error APath holds exactly what an
  // extraction one entry after the other would have left.
  void ExtractAll(const QString &APath);

  // Adds the file AFileName as AArchiveName, compressed with Deflate, in
  // place of the entry AReplaced when that is not -1 (the new entry goes to
  // the end). Refused when the file is the archive itself, and when the
  // entries, an entry, an offset or the archive would reach the format's
  // limits in the archive that results, and when it is no plain file (a
  // device, a FIFO). On any failure the edit is as it was.
  void Add(const QString &AFileName, const QString &AArchiveName, int AReplaced = -1);
  // Raises when one of ASources is the file AArchive under any name (the
  // check Add makes, for a caller about to create AArchive over them).
  static void CheckNotArchive(const QStringList &ASources, const QString &AArchive);
  // Removes the entry; Close writes the archive without its block (local
  // header, data, descriptor), the later entries moved down. Needs a write
  // mode.
  void Remove(int AIndex);

  // Size of the buffers for reading, inflating and deflating; a small size
  // lets a fuzzer cross their boundaries with small archives.
  static constexpr qsizetype DefaultBufferSize = qsizetype(256) << 10;
  void SetBufferSize(qsizetype ABytes) { FBufferSize = ABytes; }
  // When set, an extraction stops soon after the flag turns true (between
  // pieces of an entry's data) and raises EZvError; what was settled stays.
  void SetStopFlag(const std::atomic<bool> *AStop) { FStop = AStop; }

private:
  class TExtraction;
  struct TDeflater;
  // Where an entry's block (local header, data, descriptor) lies: archive
  // offsets in the old archive, or positions in the file of added data.
  struct TBlock {
    qint64 Start = 0;
    qint64 End = 0;
    bool Added = false;
    qint64 Size() const { return End - Start; }
  };

  // Raises naming the archive when it cannot be locked or made.
  void LockForEditing();
  [[noreturn]] void RaiseCannotEdit(int AError) const;
  void ReadCentralDirectory();
  void CheckEndRecord(const TZipEndRecord &AEnd, qint64 AEndPos);
  void ReadEntries(const TZipEndRecord &AEnd);
  // Raises when the end record's count does not match the records read
  // (modulo 65,536, as writers without Zip64 store it).
  void CheckCountForEditing() const;
  // Raises when an archive of AEntries entries, entry data up to ADataEnd
  // and central records of ACentralSize bytes would pass the format's limits.
  void CheckLimits(size_t AEntries, qint64 ADataEnd, qint64 ACentralSize) const;
  // Writes the edited archive and puts it in place of the old one.
  void WriteEdited();
  void CopyBlocks(TZvReplacingFile &AOut, bool AAdded, qint64 AStart, qint64 AEnd) const;
  void Erase(int AIndex);
  void Reset();
  void CheckIndex(int AIndex) const;
  // Steps of Add: the header for the source file as it was when opened,
  // then its local header and data deflated into the file of added data at
  // FAddedEnd (CRC-32 and sizes filled in).
  TZipHeader NewEntryHeader(const struct stat &ASource, const QString &AArchiveName) const;
  // The added entries' data goes out a buffer at a time: a small entry
  // costs no write of its own.
  void AppendAdded(const char *AData, qint64 ACount);
  void FlushAdded();
  // Forgets what an add that failed left unwritten past FAddedEnd.
  void DropPending();
  // ASize is the source's size as last seen. False when the data would pass
  // ADataLimit bytes or the source reach 4 GiB.
  bool DeflateEntry(const TZvFile &ASource, qint64 ASize, const QByteArray &ALocal, qint64 ADataLimit,
                    TZipHeader &AHeader);

  TZipMode FMode = zmClosed;
  QString FFileName;
  QString FHostName;
  TZvFile FStream; // the archive as opened; never written
  std::vector<TZipHeader> FFiles;
  std::vector<TBlock> FBlocks; // one per entry of FFiles
  QByteArray FComment;
  qint64 FCentralSize = 0; // of the central records of FFiles
  quint16 FCounted = 0;    // entries the end record counts
  qint64 FShift = 0;       // bytes in the file before the archive
  qint64 FPrefixEnd = 0;   // archive offset where the first block starts
  qint64 FDataEnd = 0;     // end of the entry data of the archive Close writes
  bool FEdited = false;
  bool FReplacing = false; // an archive of that name was there at Open
  std::unique_ptr<TZvFileLock> FLock;
  TZvFile FAdded;        // the data of added entries, unnamed
  qint64 FAddedEnd = 0;
  qsizetype FBufferSize = DefaultBufferSize;
  const std::atomic<bool> *FStop = nullptr;
  std::unique_ptr<TDeflater> FDeflater; // made by the first Add
  QByteArray FBuffer;
  QByteArray FPending;      // added data from FPendingStart on, not yet written
  qint64 FPendingStart = 0;
};
