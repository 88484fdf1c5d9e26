#include "ZvMachine.h"

#include "ZvFileSystem.h"

#include <QDir>
#include <QStandardPaths>
#include <QSysInfo>
#include <optional>

namespace {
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
  m.RegistryFile = QDir::homePath() + QStringLiteral("/.local/share/zarvex/registry.sqlite");
  // Documents and the current folder are seen through the drives just set.
  m.DocumentsFolder =
      WindowsPathFromHost(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), m);
  m.CurrentFolder = WindowsPathFromHost(QDir::currentPath(), m);
  return m;
}

const TZvMachine &Machine() {
  if (!CurrentMachine())
    SetMachine(DefaultMachine());
  return *CurrentMachine();
}

void SetMachine(const TZvMachine &AMachine) { CurrentMachine() = AMachine; }
