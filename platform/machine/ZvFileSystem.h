#pragma once
// Windows paths of the stand-in machine mapped onto the host, and the file
// system calls the system makes with them.
#include "platform/machine/ZvMachine.h"

#include <QString>

// Host path of a Windows path; empty when its drive does not exist or the
// path cannot name a file (a UNC name). A name that does not exist with its
// exact letter case is looked up without regard to case.
QString HostPath(const QString &AWinPath);
// Windows path of a host path, through the drive whose folder holds it.
QString WindowsPathFromHost(const QString &AHostPath);

bool DirectoryExists(const QString &AWinPath); // links followed
bool FileExists(const QString &AWinPath);      // a file, not a folder
// Makes the folder with all missing parents; true when it exists afterwards.
bool ForceDirectories(const QString &AWinPath);
// Makes only the last folder of the path; false when it cannot (a name
// Windows refuses among them).
bool CreateDir(const QString &AWinPath);
bool DeleteFile(const QString &AWinPath);
// True when the host can hold a file at AWinPath: its drive exists and its
// name and whole path are within the host's length limits.
bool HostCanHoldFile(const QString &AWinPath);
// The Windows folder, empty when it cannot be obtained.
QString GetWindowsDirectory();
