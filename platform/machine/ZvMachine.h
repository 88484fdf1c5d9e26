#pragma once
// The stand-in machine: which host folders stand for which drives and the
// system facts the program asks of Windows. Tests install a machine of their
// own; nothing else changes it.
#include "platform/forms/ZvScreen.h"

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

// The machine in force; the default one is made on first use, from any
// thread (start-up makes it before any thread starts).
const TZvMachine &Machine();
// Only while no other thread uses the machine (tests install theirs).
void SetMachine(const TZvMachine &AMachine);
TZvMachine DefaultMachine();
// $XDG_DATA_HOME/Zarvex/registry.sqlite3 (~/.local/share when unset).
QString DefaultRegistryFile();
