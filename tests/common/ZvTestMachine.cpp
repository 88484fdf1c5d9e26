/*
 * Builds a TZvMachine from temporary folders and installs it with SetMachine, keeping the machine
 * in force before in FPrevious so the destructor can reinstall it. AddDrive reinstalls right away,
 * but edits made through Settings() take effect only after Apply. Members are destroyed after the
 * destructor body, so the temporary folders outlive the installed machine. Replacing a drive
 * letter drops its old QTemporaryDir, which by default removes that folder.
 */
#include "ZvTestMachine.h"

#include "platform/machine/ZvFileSystem.h"

ZvTestMachine::ZvTestMachine() : FPrevious(Machine()) {
  FMachine.WindowsFolder = QStringLiteral("C:\\Windows");
  FMachine.CurrentFolder = QStringLiteral("C:\\");
  FMachine.Wow64 = TZvWow64Answer::Yes;
  AddDrive('C');
  // The host's root, as on the default machine: the program file is seen through it.
  FMachine.Drives.insert('Z', QStringLiteral("/"));
  FMachine.DocumentsFolder = QStringLiteral("C:\\Documents");
  FMachine.MessageTableFile = FRegistryFolder.filePath(QStringLiteral("window-messages"));
  FMachine.RegistryFile = FRegistryFolder.filePath(QStringLiteral("registry.sqlite3"));
  Apply();
}

ZvTestMachine::~ZvTestMachine() { SetMachine(FPrevious); }

QString ZvTestMachine::AddDrive(QChar ALetter, TZvDriveType AType) {
  auto folder = std::make_unique<QTemporaryDir>();
  const QString root = folder->path();
  // The map owns each folder, which lasts until its letter is replaced or the object is destroyed.
  FFolders[ALetter] = std::move(folder);
  FMachine.Drives.insert(ALetter, root);
  FMachine.DriveTypes.insert(ALetter, AType);
  Apply();
  return root;
}

QString ZvTestMachine::DriveRoot(QChar ALetter) const { return FMachine.Drives.value(ALetter); }

QString ZvTestMachine::Host(const QString &AWinPath) const { return HostPath(AWinPath); }

void ZvTestMachine::Apply() { SetMachine(FMachine); }
