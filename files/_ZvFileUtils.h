#pragma once
// File utilities of the suite. Zip archives: TZvZipManager and the free
// routines built on it.
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <vector>

class TZipFile;

class TZvZipManager {
public:
  TZvZipManager();
  ~TZvZipManager(); // closes an archive still open
  TZvZipManager(const TZvZipManager &) = delete;
  TZvZipManager &operator=(const TZvZipManager &) = delete;

  // Opens an existing archive for editing, or creates a new, empty one.
  void Open(const QString &AZipFile);
  void Close();
  // Adds AFileName under its bare file name, replacing an entry of that name
  // once the new one is complete; does nothing unless the archive is open
  // for writing. The archive's own file is refused.
  void AddFile(const QString &AFileName);
  // Removes the entry named like AFileName's bare name (what follows its
  // last backslash or colon: "sub/b.txt" names an entry in a folder).
  void DeleteFile(const QString &AFileName);
  // Extracts the entry named like AFileName's bare name, as DeleteFile takes it.
  void ExtractFile(const QString &AFileName, const QString &ADestDir);

  // False when AZipFile is not a zip archive; errors while reading one raise.
  // AStop, when given, stops the extraction with an error once it turns true.
  bool ExtractFiles(const QString &AZipFile, const QString &ADestDir, bool AShowProgress,
                    const std::atomic<bool> *AStop = nullptr);
  bool GetFileList(const QString &AZipFile, QStringList &AFileList);
  // Writes a new archive of the files, each under its bare file name; false
  // for an empty list. ABaseDir does not change the stored names. A list
  // that holds the output archive itself is refused before anything is written.
  bool SaveFiles(const QStringList &AFileList, const QString &ABaseDir, const QString &AOutZipFile,
                 bool AShowProgress);

private:
  void RemoveZipEntry(const QString &AName);
  // Runs AWork and closes the archive afterwards, also when AWork raises.
  template <class TWork> void WithArchive(TWork AWork);

  std::unique_ptr<TZipFile> FZipFile;
};

bool ExtractZipFile(const QString &AZipFile, const QString &ADestDir, bool AShowProgress,
                    const std::atomic<bool> *AStop = nullptr);
bool GetZipFileList(const QString &AZipFile, QStringList &AFileList);
// The first name of the archive's central directory, or "" when there is none.
QString GetZipFirstFileName(const QString &AZipFile);

// ---- Plain file routines, the open-file registry and the unit's start-up ----

// Bare names of the files (never folders; hidden ones too) in AFolder that
// match AMask, in the order the file system gives them.
void ListFiles(const QString &AFolder, const QString &AMask, QStringList &AList);
// False when ADest exists and AFailIfExists, or when ASource is missing (an
// existing ADest is then kept). Errors while copying raise EZvOSError; ADest
// is replaced only once every byte is written, so it is never left half-made.
// The copy is a new plain file: what the umask allows, never more than the
// source had (its access list included); its holes stay holes.
bool CopyFileWithProgress(const QString &ASource, const QString &ADest, bool AFailIfExists,
                          bool AShowProgress);
// Copies every file matching ASourceMask ("folder\mask") to ADestDir + name;
// false when any single copy was false, the others still being made. A file
// whose name the host's encoding cannot carry counts as one not copied. Each
// folder is listed once, whatever the number of files.
bool CopyFiles(const QString &ASourceMask, const QString &ADestDir, bool AFailIfExists);
// The same, but a file whose copy raises is skipped (the result is then
// false) and the others are still copied.
bool CopyFilesSkippingErrors(const QString &ASourceMask, const QString &ADestDir, bool AFailIfExists);
// Copies the folder with everything below it through the shell; false for a
// missing source folder or any failure of the shell. Never raises.
bool CopyFolder(const QString &ASourceDir, const QString &ADestDir, bool AShowProgress,
                const QString &AProgressTitle);
bool CopyFolder(const QString &ASourceDir, const QString &ADestDir);

// One entry of the open-file registry.
class TzvHandleFileObject {
public:
  quint32 HFileRes = 0;
  QString FileName;
};

// The open-file registry: entries in the order added; owns them.
class TzvHandleFileObjectList {
public:
  void AddFileItem(quint32 AHFileRes, const QString &AFilename);
  // None when AIndex is outside 0 ... Count() - 1.
  TzvHandleFileObject *GetFileItem(qint32 AIndex) const;
  // The first entry whose name equals AFilename without regard to letter case.
  TzvHandleFileObject *GetFileItemByName(const QString &AFilename) const;
  TzvHandleFileObject *GetFileItemByHandle(quint32 AHFileRes) const;
  void DeleteFileItemByName(const QString &AFilename);
  qint32 Count() const { return qint32(FItems.size()); }

private:
  std::vector<std::unique_ptr<TzvHandleFileObject>> FItems;
};

extern TzvHandleFileObjectList *HandleFileObjectList;
// The identifier of the registered window message "ZVAPPLYSHOWED".
extern quint32 ZvApplyShowedMessage;

// Start-up: registers the message and creates the registry; shut-down frees it.
void InitializeZvFileUtils();
void FinalizeZvFileUtils();
