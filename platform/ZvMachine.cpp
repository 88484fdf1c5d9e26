/*
 * Holds the one machine description the process sees, built from the host on first use: home
 * becomes C:, the root becomes Z:, and the current and Documents folders are derived through those
 * drives. Machine() fills it lazily, and SetMachine replaces it for every later call.
 */
#include "ZvMachine.h"

#include "ZvDrives.h"
#include "ZvWindowMessages.h"
#include "ZvFileSystem.h"

#include <QDir>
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
  // Any architecture name containing "64", such as x86_64 or arm64, answers Yes.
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
  // An unset or relative XDG_DATA_HOME falls back to ~/.local/share under the home folder.
  if (data.isEmpty() || !QDir::isAbsolutePath(data))
    data = QDir::homePath() + QStringLiteral("/.local/share");
  return data + QStringLiteral("/Zarvex/registry.sqlite3");
}

const TZvMachine &Machine() {
  if (!CurrentMachine())
    SetMachine(DefaultMachine());
  return *CurrentMachine();
}

void SetMachine(const TZvMachine &AMachine) { CurrentMachine() = AMachine; }
