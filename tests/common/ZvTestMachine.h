#pragma once
// A stand-in machine made of temporary folders, installed for the life of
// the object; the machine in force before is put back by the destructor.
#include "platform/machine/ZvMachine.h"

#include <QString>
#include <QTemporaryDir>
#include <map>
#include <memory>

class ZvTestMachine {
public:
  // Drive C: is a fresh temporary folder, Z: the host's root; the Windows
  // folder is C:\Windows, Documents C:\Documents; the registry is a fresh
  // database of its own, beside the table of registered window messages.
  ZvTestMachine();
  ~ZvTestMachine();
  ZvTestMachine(const ZvTestMachine &) = delete;
  ZvTestMachine &operator=(const ZvTestMachine &) = delete;

  // Adds (or replaces) a drive backed by a fresh temporary folder.
  QString AddDrive(QChar ALetter, TZvDriveType AType = TZvDriveType::Fixed);
  // Host folder behind a drive.
  QString DriveRoot(QChar ALetter) const;
  // Host path of a Windows path, for checking what landed on disk.
  QString Host(const QString &AWinPath) const;

  TZvMachine &Settings() { return FMachine; }
  // Installs the changed settings.
  void Apply();

private:
  TZvMachine FPrevious;
  TZvMachine FMachine;
  std::map<QChar, std::unique_ptr<QTemporaryDir>> FFolders;
  QTemporaryDir FRegistryFolder;
};
