#pragma once
// A zip archive over zlib: opened to read, to edit an existing archive or to
// write a new one. Stored and Deflate entries are read; files are added with
// Deflate. Offsets and sizes are 32-bit: archives of 4 GiB or more and Zip64
// records are refused with an error. Data before the archive (a
// self-extracting stub) is skipped by the offset shift the end record shows.
#include "ZvZipFormat.h"
#include "platform/files/ZvFileIO.h"

#include <QStringList>
#include <atomic>
#include <vector>

enum TZipMode { zmClosed, zmRead, zmReadWrite, zmWrite };

class TZipFile {
public:
  TZipFile() = default;
  ~TZipFile(); // closes, writing the central directory in a write mode
  TZipFile(const TZipFile &) = delete;
  TZipFile &operator=(const TZipFile &) = delete;

  // True when the file can be opened and holds an end-of-central-directory record.
  static bool IsValid(const QString &AFileName);

  void Open(const QString &AFileName, TZipMode AOpenMode);
  // In zmReadWrite and zmWrite the central directory and end record are
  // written at the end-of-data mark and the file ends there.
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

  // Adds the file AFileName as AArchiveName, compressed with Deflate. Refused
  // before anything is written when the file is the archive itself; refused
  // when an entry, an offset or the archive would reach 4 GiB. On any
  // failure the archive is left as it was, its central directory rewritten.
  void Add(const QString &AFileName, const QString &AArchiveName);
  // Raises when one of ASources is the file AArchive under any name (the
  // check Add makes, for a caller about to create AArchive over them).
  static void CheckNotArchive(const QStringList &ASources, const QString &AArchive);
  // Removes the entry's block (local header, data, descriptor) from the file
  // in place, moving the later entries down; the shortened central directory
  // is written by Close. Needs a write mode: in zmRead the truncation fails.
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

  void ReadCentralDirectory();
  void CheckEndRecord(const TZipEndRecord &AEnd, qint64 AEndPos);
  void ReadEntries(const TZipEndRecord &AEnd);
  void WriteCentralDirectory();
  void Reset();
  void CheckIndex(int AIndex) const;
  // Where the entry at AOffset ends: the next local header, or the end of
  // the entry data. Offsets here and below are those the archive stores.
  qint64 EntryEnd(quint32 AOffset) const;
  qint64 ReadArchive(qint64 APos, void *ABuffer, qint64 ACount) const;
  void WriteArchive(qint64 APos, const void *ABuffer, qint64 ACount);
  // Steps of Add: the header for the source file, then its data deflated at
  // ADataStart (CRC-32 and sizes filled in).
  TZipHeader NewEntryHeader(const TZvFile &ASource, const QString &AArchiveName) const;
  // False when the data would end past ADataLimit or the source reach 4 GiB.
  bool DeflateEntry(const TZvFile &ASource, qint64 ADataStart, qint64 ADataLimit, TZipHeader &AHeader);
  // Moves ACount bytes from AFrom down to ATo, front to back.
  void MoveDown(qint64 AFrom, qint64 ATo, qint64 ACount);

  TZipMode FMode = zmClosed;
  QString FFileName;
  TZvFile FStream;
  std::vector<TZipHeader> FFiles;
  std::vector<quint32> FOffsets; // local-header offsets, sorted
  QByteArray FComment;
  qint64 FCentralSize = 0; // of the central records of FFiles
  qint64 FShift = 0;       // bytes in the file before the archive
  qint64 FEndFileData = 0; // end-of-data mark
  qsizetype FBufferSize = DefaultBufferSize;
  const std::atomic<bool> *FStop = nullptr;
  QByteArray FBuffer;
};
