#pragma once
// The facts of a stand-in machine: which host folders stand for which drives
// and what the program asks of Windows. Plain data: nothing here asks for the
// machine in force.
#include "platform/machine/ZvScreenFacts.h"

#include <QChar>
#include <QMap>
#include <QString>

enum class TZvWow64Answer {
  Yes,            // a 32-bit process on a 64-bit Windows
  No,             // a 32-bit Windows
  FunctionMissing,// kernel32 has no IsWow64Process
  CallFails,      // IsWow64Process returns an error
  LibraryMissing  // kernel32 cannot be loaded
};

// What kind of medium a drive letter stands for.
enum class TZvDriveType { Fixed, Removable, Remote, CDRom, RamDisk };

struct TZvMachine {
  QMap<QChar, QString> Drives;   // upper-case letter -> host folder
  QString WindowsFolder;         // Windows path; empty when it cannot be obtained
  QString CurrentFolder;         // Windows path the relative and rooted paths start from
  TZvWow64Answer Wow64 = TZvWow64Answer::Yes;
  TZvScreenFacts Screen;         // unset facts are asked of Qt
  QMap<QChar, TZvDriveType> DriveTypes; // drives not named here are fixed
  QString DocumentsFolder;       // Windows path of the user's Documents; empty when there is none
  QString ModuleFileName;        // Windows path of the program file; empty: the running program's
  QString MessageTableFile;      // host file of the user's registered window message names
  quint32 AnsiCodePage = 1252;   // the system ANSI code page (a single-byte one)
  QString RegistryFile;          // host path of the registry database
};

// Windows path of a host path, through the drive of AMachine whose folder
// holds it (the deepest one); empty when no drive holds it.
QString WindowsPathOnMachine(const QString &AHostPath, const TZvMachine &AMachine);
