#include "platform/disk/ZvFileIO.h"

#include "platform/machine/ZvDirectoryEntries.h"
#include "platform/machine/ZvError.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvPath.h"
#include "platform/machine/ZvUnixCalls.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString SystemMessage(int AError) { return QString::fromLocal8Bit(std::strerror(AError)); }

[[noreturn]] void RaiseOS(int AError, const QString &AWhat) {
  throw EZvOSError(quint32(AError), AWhat + QStringLiteral(": ") + SystemMessage(AError));
}

QString JoinHost(const QString &AFolder, const QString &AName) {
  return AFolder.endsWith(QLatin1Char('/')) ? AFolder + AName : AFolder + QLatin1Char('/') + AName;
}
} // namespace

// ---- TZvFile ----

TZvFile::TZvFile(const QString &AWinPath, TOpenMode AMode) : FName(AWinPath) {
  const QString host = HostPath(AWinPath);
  if (host.isEmpty())
    RaiseOS(ENOENT, QStringLiteral("Cannot open file \"%1\"").arg(AWinPath));
  Open(host, AMode);
}

TZvFile TZvFile::OpenHost(const QString &AHostPath, TOpenMode AMode) {
  TZvFile file;
  file.FName = AHostPath;
  file.Open(AHostPath, AMode);
  return file;
}

void TZvFile::Open(const QString &AHostPath, TOpenMode AMode) {
  int flags = O_CLOEXEC;
  switch (AMode) {
  case fmRead: flags |= O_RDONLY | O_NONBLOCK; break; // a FIFO must not block; files ignore it
  case fmReadWrite: flags |= O_RDWR; break;
  case fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  FHandle = ::open(QFile::encodeName(AHostPath).constData(), flags, 0666);
  if (FHandle < 0)
    RaiseOS(errno, QStringLiteral("Cannot open file \"%1\"").arg(FName));
  struct stat st;
  if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
    Close();
    RaiseOS(EISDIR, QStringLiteral("Cannot open file \"%1\"").arg(FName));
  }
}

TZvFile TZvFile::Unnamed(const QString &AHostFolder) {
  TZvFile file;
  file.FName = AHostFolder;
  const QByteArray folder = QFile::encodeName(AHostFolder);
  file.FHandle = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (file.FHandle < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a fresh name, removed at once.
    QByteArray name = folder + "/.zvtmp.XXXXXX";
    file.FHandle = ::mkostemp(name.data(), O_CLOEXEC);
    if (file.FHandle >= 0)
      ::unlink(name.constData());
  }
  if (file.FHandle < 0)
    RaiseOS(errno, QStringLiteral("Cannot create a file in \"%1\"").arg(AHostFolder));
  return file;
}

TZvFile::~TZvFile() { Close(); }

TZvFile::TZvFile(TZvFile &&AOther) noexcept : FHandle(AOther.FHandle), FName(std::move(AOther.FName)) {
  AOther.FHandle = -1;
}

TZvFile &TZvFile::operator=(TZvFile &&AOther) noexcept {
  if (this != &AOther) {
    Close();
    FHandle = AOther.FHandle;
    FName = std::move(AOther.FName);
    AOther.FHandle = -1;
  }
  return *this;
}

void TZvFile::Close() {
  if (FHandle >= 0)
    ::close(FHandle);
  FHandle = -1;
}

void TZvFile::Fail(const QString &AWhat) const {
  RaiseOS(errno, QStringLiteral("%1 \"%2\"").arg(AWhat, FName));
}

qint64 TZvFile::Size() const {
  struct stat st;
  if (::fstat(FHandle, &st) != 0)
    Fail(QStringLiteral("Cannot read the size of"));
  return st.st_size;
}

QDateTime TZvFile::LastWriteTime() const {
  struct stat st;
  if (::fstat(FHandle, &st) != 0)
    Fail(QStringLiteral("Cannot read the time of"));
  return QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
}

quint32 TZvFile::Permissions() const {
  struct stat st;
  if (::fstat(FHandle, &st) != 0)
    Fail(QStringLiteral("Cannot read the attributes of"));
  return st.st_mode & 07777;
}

qint64 TZvFile::ReadAt(qint64 APos, void *ABuffer, qint64 ACount) const {
  const ssize_t n = ReadFullAt(FHandle, ABuffer, size_t(ACount), off_t(APos));
  if (n < 0)
    Fail(QStringLiteral("Cannot read file"));
  return n;
}

void TZvFile::ReadExactAt(qint64 APos, void *ABuffer, qint64 ACount) const {
  if (ReadAt(APos, ABuffer, ACount) != ACount)
    throw EZvError(QStringLiteral("Unexpected end of file \"%1\"").arg(FName));
}

void TZvFile::WriteAt(qint64 APos, const void *ABuffer, qint64 ACount) {
  if (!WriteFullAt(FHandle, ABuffer, size_t(ACount), off_t(APos)))
    Fail(QStringLiteral("Cannot write file"));
}

void TZvFile::Truncate(qint64 ASize) {
  if (::ftruncate(FHandle, off_t(ASize)) != 0)
    Fail(QStringLiteral("Cannot truncate file"));
}

// ---- TZvFolderIndex ----

TZvFolderIndex::TZvFolderIndex(const QString &AHostFolder) {
  QList<TZvDirectoryEntry> entries;
  if (!ReadDirectory(AHostFolder, entries))
    return;
  QString name;
  for (const TZvDirectoryEntry &entry : std::as_const(entries))
    if (DecodeHostName(entry.Name, name))
      Add(name, entry.Type);
}

std::optional<TZvFolderIndex::TEntry> TZvFolderIndex::Find(const QString &AName) const {
  if (const auto exact = FTypes.constFind(AName); exact != FTypes.constEnd())
    return TEntry{AName, *exact};
  const auto folded = FFolded.constFind(UpperName(AName));
  if (folded == FFolded.constEnd())
    return std::nullopt;
  return TEntry{*folded, FTypes.value(*folded)};
}

void TZvFolderIndex::Add(const QString &AName, unsigned char AType) {
  FTypes.insert(AName, AType);
  FFolded.insert(UpperName(AName), AName);
}

// ---- TZvDestFolder ----

TZvDestFolder::TZvDestFolder(const QString &AWinFolder) : FRoot(HostPath(AWinFolder)) {
  if (FRoot.isEmpty())
    RaiseOS(ENOENT, QStringLiteral("Cannot create folder \"%1\"").arg(AWinFolder));
}

TZvFolderIndex &TZvDestFolder::Index(const QString &AHostFolder) {
  auto it = FIndexes.find(AHostFolder);
  if (it == FIndexes.end())
    it = FIndexes.insert(AHostFolder, TZvFolderIndex(AHostFolder));
  return *it;
}

QString TZvDestFolder::ForceFolder(const QStringList &ASteps) {
  if (!FRootMade && !QDir().mkpath(FRoot))
    RaiseOS(errno, QStringLiteral("Cannot create folder \"%1\"").arg(FRoot));
  FRootMade = true;
  QString folder = FRoot;
  for (const QString &step : ASteps) {
    const std::optional<TZvFolderIndex::TEntry> existing = Index(folder).Find(step);
    const QString path = JoinHost(folder, existing ? existing->Name : step);
    if (!existing) {
      if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
        FIndexes.insert(path, TZvFolderIndex()); // made by us: known to be empty
      else if (errno != EEXIST)
        RaiseOS(errno, QStringLiteral("Cannot create folder \"%1\"").arg(path));
      Index(folder).Add(step, DT_DIR);
    }
    folder = path;
  }
  return folder;
}

QString TZvDestFolder::FileName(const QString &AHostFolder, const QString &AName) {
  TZvFolderIndex &index = Index(AHostFolder);
  if (const std::optional<TZvFolderIndex::TEntry> existing = index.Find(AName))
    return existing->Name;
  index.Add(AName, DT_REG);
  return AName;
}
