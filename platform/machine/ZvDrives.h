#pragma once
// The machine's logical drives with their kinds, and the shell's Documents
// folder, as the stand-in machine has them.
#include "platform/machine/ZvMachine.h"

#include <QString>
#include <QStringList>

inline constexpr quint32 DRIVE_UNKNOWN = 0;
inline constexpr quint32 DRIVE_NO_ROOT_DIR = 1;
inline constexpr quint32 DRIVE_REMOVABLE = 2;
inline constexpr quint32 DRIVE_FIXED = 3;
inline constexpr quint32 DRIVE_REMOTE = 4;
inline constexpr quint32 DRIVE_CDROM = 5;
inline constexpr quint32 DRIVE_RAMDISK = 6;

// The root strings of the logical drives ("C:\", "D:\", ...) in letter order,
// each followed by a NUL, the whole list by a second NUL. When that does not
// fit in ABufferLength characters, nothing is given and the result is the
// length it needs; otherwise the result is the length without the last NUL.
quint32 GetLogicalDriveStringsW(quint32 ABufferLength, QString &ABuffer);
// Kind of the drive whose root is ARootPathName ("D:\"; "D:" and "D" too).
quint32 GetDriveTypeW(const QString &ARootPathName);
// The user's Documents folder as a Windows path; empty when there is none.
QString GetPersonalFolder();
