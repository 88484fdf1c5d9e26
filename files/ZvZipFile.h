#pragma once
// A zip archive over zlib: opened to read, to edit an existing archive or to
// write a new one. Stored and Deflate entries are read; files are added with
// Deflate. Offsets and sizes are 32-bit: archives of 4 GiB or more and Zip64
// records are refused with an error.
#include "ZvZipFormat.h"
#include "platform/ZvFileIO.h"
#include "platform/ZvReplacingFile.h"

#include <QStringList>
#include <memory>
#include <vector>

enum TZipMode { zmClosed, zmRead, zmReadWrite, zmWrite };

class TZvDestFolder;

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
  // folders are created and an existing file is replaced. Names that would
  // leave APath are refused before anything is written.
  void Extract(int AIndex, const QString &APath);
  void Extract(const QString &AName, const QString &APath);
  void ExtractAll(const QString &APath);

  // Adds the file AFileName as AArchiveName, compressed with Deflate.
  void Add(const QString &AFileName, const QString &AArchiveName);

  // For editing the archive in place.
  std::vector<TZipHeader> &FileInfos() { return FFiles; }
  TZvFile &Stream() { return FStream; }
  qint64 EndFileData() const { return FEndFileData; }
  void SetEndFileData(qint64 AValue) { FEndFileData = AValue; }
  const QByteArray &Comment() const { return FComment; }

private:
  void ReadCentralDirectory();
  void WriteCentralDirectory();
  void Reset();
  void CheckIndex(int AIndex) const;
  // Offset past which the entry's data may not reach: the next local header
  // or the end of the entry data.
  qint64 DataLimit(quint32 AOffset) const;
  // Where an entry goes: a file in a folder, or only its folder.
  struct TEntryTarget {
    bool IsFile = false;
    QString Folder; // host folder
    QString Name;
  };
  TEntryTarget PlaceEntry(const TZipHeader &AHeader, const QStringList &ASteps, TZvDestFolder &ADest) const;
  // Decompresses and checks one entry into a new file that is not yet in
  // place; safe to run on several threads at once.
  std::unique_ptr<TZvReplacingFile> WriteEntry(const TZipHeader &AHeader, qint64 ALimit, const TEntryTarget &ATarget,
                                         QByteArray &ABuffer) const;

  TZipMode FMode = zmClosed;
  QString FFileName;
  TZvFile FStream;
  std::vector<TZipHeader> FFiles;
  QByteArray FComment;
  qint64 FEndFileData = 0;
  QByteArray FBuffer;
};
