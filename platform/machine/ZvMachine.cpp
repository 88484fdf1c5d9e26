#include "platform/machine/ZvMachine.h"

#include "platform/machine/ZvDrives.h"
#include "platform/machine/ZvWindowMessages.h"
#include "platform/machine/ZvFileSystem.h"

#include <QDir>
#include <QSysInfo>
#include <mutex>
#include <optional>

namespace {
std::mutex MachineMutex; // the first use may come from any thread

std::optional<TZvMachine> &CurrentMachine() {
  static std::optional<TZvMachine> machine;
  return machine;
}
} // namespace

TZvMachine DefaultMachine() {
  TZvMachine m;
  m.Drives.insert('C', QDir::homePath());
  m.Drives.insert('Z', QStringLiteral("/"));
  m.WindowsFolder = QStringLiteral("C:\\Windows");
  m.Wow64 = QSysInfo::currentCpuArchitecture().contains(QLatin1String("64")) ? TZvWow64Answer::Yes
                                                                            : TZvWow64Answer::No;
  AddHostRemovableMedia(m);
  // The current folder and Documents are seen through the drives just set.
  m.CurrentFolder = WindowsPathFromHost(QDir::currentPath(), m);
  m.DocumentsFolder = WindowsPathFromHost(HostDocumentsFolder(), m);
  m.MessageTableFile = HostMessageTableFile();
  m.RegistryFile = DefaultRegistryFile();
  return m;
}

QString DefaultRegistryFile() {
  QString data = qEnvironmentVariable("XDG_DATA_HOME");
  if (data.isEmpty() || !QDir::isAbsolutePath(data))
    data = QDir::homePath() + QStringLiteral("/.local/share");
  return data + QStringLiteral("/Zarvex/registry.sqlite3");
}

const TZvMachine &Machine() {
  const std::lock_guard lock(MachineMutex);
  if (!CurrentMachine())
    CurrentMachine() = DefaultMachine();
  return *CurrentMachine();
}

void SetMachine(const TZvMachine &AMachine) {
  const std::lock_guard lock(MachineMutex);
  CurrentMachine() = AMachine;
}
