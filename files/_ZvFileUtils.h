#pragma once
// File utilities of the suite. Zip archives: TZvZipManager and the free
// routines built on it.
#include <QString>
#include <QStringList>
#include <memory>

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
  // Adds AFileName under its bare file name, replacing an entry of that name;
  // does nothing unless the archive is open for writing.
  void AddFile(const QString &AFileName);
  // Removes the entry named like AFileName's bare file name, in place.
  void DeleteFile(const QString &AFileName);
  void ExtractFile(const QString &AFileName, const QString &ADestDir);

  // False when AZipFile is not a zip archive; errors while reading one raise.
  bool ExtractFiles(const QString &AZipFile, const QString &ADestDir, bool AShowProgress);
  bool GetFileList(const QString &AZipFile, QStringList &AFileList);
  // Writes a new archive of the files, each under its bare file name; false
  // for an empty list. ABaseDir does not change the stored names.
  bool SaveFiles(const QStringList &AFileList, const QString &ABaseDir, const QString &AOutZipFile,
                 bool AShowProgress);

private:
  void RemoveZipEntry(const QString &AName);
  // Runs AWork and closes the archive afterwards, also when AWork raises.
  template <class TWork> void WithArchive(TWork AWork);

  std::unique_ptr<TZipFile> FZipFile;
};

bool ExtractZipFile(const QString &AZipFile, const QString &ADestDir, bool AShowProgress);
bool GetZipFileList(const QString &AZipFile, QStringList &AFileList);
// The first name of the archive's central directory, or "" when there is none.
QString GetZipFirstFileName(const QString &AZipFile);
