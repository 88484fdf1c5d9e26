#include "_ZvFileUtils.h"

#include "ZvProgressbarForm.h"
#include "ZvZipFile.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvPath.h"

#include <QScopeGuard>

namespace {
// One progress level for the life of the object, when asked for.
class TProgressLevel {
public:
  TProgressLevel(bool AShow, qint32 AMax) : FStarted(AShow) {
    if (FStarted)
      StartProgressBar(QString(), AMax, false);
  }
  ~TProgressLevel() {
    if (FStarted)
      StopProgressBar();
  }
  TProgressLevel(const TProgressLevel &) = delete;
  TProgressLevel &operator=(const TProgressLevel &) = delete;

private:
  bool FStarted;
};

// The entry a caller names: what follows the last backslash or colon; a
// forward slash belongs to the entry's stored path.
QString BareEntryName(const QString &AFileName) {
  qsizetype start = AFileName.size();
  while (start > 0 && AFileName[start - 1] != QLatin1Char('\\') && AFileName[start - 1] != QLatin1Char(':'))
    --start;
  return AFileName.mid(start);
}
} // namespace

TZvZipManager::TZvZipManager() : FZipFile(std::make_unique<TZipFile>()) {}

TZvZipManager::~TZvZipManager() = default;

template <class TWork> void TZvZipManager::WithArchive(TWork AWork) {
  auto closeOnFailure = qScopeGuard([this] {
    try {
      FZipFile->Close();
    } catch (...) {
      // The first error is the one to report.
    }
  });
  AWork();
  closeOnFailure.dismiss();
  FZipFile->Close();
}

void TZvZipManager::Open(const QString &AZipFile) {
  // Whether it exists is asked under the archive's lock: another editor
  // may be creating it.
  FZipFile->Open(AZipFile, zmReadWrite);
}

void TZvZipManager::Close() { FZipFile->Close(); }

void TZvZipManager::AddFile(const QString &AFileName) {
  if (FZipFile->Mode() != zmWrite && FZipFile->Mode() != zmReadWrite)
    return;
  // The old entry goes only once the new one is complete: a failed add (a
  // full disk) leaves the archive as it was, the old entry included.
  const QString name = ExtractFileName(AFileName);
  FZipFile->Add(AFileName, name, FZipFile->IndexOf(name));
}

void TZvZipManager::DeleteFile(const QString &AFileName) { RemoveZipEntry(BareEntryName(AFileName)); }

void TZvZipManager::RemoveZipEntry(const QString &AName) {
  const int index = FZipFile->IndexOf(AName);
  if (index >= 0)
    FZipFile->Remove(index);
}

void TZvZipManager::ExtractFile(const QString &AFileName, const QString &ADestDir) {
  FZipFile->Extract(FZipFile->IndexOf(BareEntryName(AFileName)), ADestDir);
}

bool TZvZipManager::ExtractFiles(const QString &AZipFile, const QString &ADestDir, bool AShowProgress,
                                 const std::atomic<bool> *AStop) {
  const QString dest = IncludeTrailingPathDelimiter(ADestDir);
  if (!DirectoryExists(dest))
    ForceDirectories(dest);
  if (!TZipFile::IsValid(AZipFile))
    return false;
  const TProgressLevel progress(AShowProgress, 0);
  WithArchive([&] {
    FZipFile->Open(AZipFile, zmRead);
    FZipFile->SetStopFlag(AStop);
    FZipFile->ExtractAll(dest);
  });
  return true;
}

bool TZvZipManager::GetFileList(const QString &AZipFile, QStringList &AFileList) {
  AFileList.clear();
  if (!TZipFile::IsValid(AZipFile))
    return false;
  WithArchive([&] {
    FZipFile->Open(AZipFile, zmRead);
    AFileList.append(FZipFile->FileNames());
  });
  return true;
}

bool TZvZipManager::SaveFiles(const QStringList &AFileList, const QString &ABaseDir,
                              const QString &AOutZipFile, bool AShowProgress) {
  Q_UNUSED(ABaseDir);
  // Before the archive is created, which would truncate such a source.
  TZipFile::CheckNotArchive(AFileList, AOutZipFile);
  const TProgressLevel progress(AShowProgress, qint32(AFileList.size()));
  bool result = false;
  WithArchive([&] {
    FZipFile->Open(AOutZipFile, zmWrite);
    result = !AFileList.isEmpty();
    for (const QString &name : AFileList) {
      StepProgressBar(QString());
      FZipFile->Add(name, ExtractFileName(name));
    }
  });
  return result;
}

bool ExtractZipFile(const QString &AZipFile, const QString &ADestDir, bool AShowProgress,
                    const std::atomic<bool> *AStop) {
  TZvZipManager manager;
  return manager.ExtractFiles(AZipFile, ADestDir, AShowProgress, AStop);
}

bool GetZipFileList(const QString &AZipFile, QStringList &AFileList) {
  TZvZipManager manager;
  return manager.GetFileList(AZipFile, AFileList);
}

QString GetZipFirstFileName(const QString &AZipFile) {
  QString result;
  QStringList names;
  GetZipFileList(AZipFile, names);
  if (!names.isEmpty())
    result = names.first();
  return result;
}
