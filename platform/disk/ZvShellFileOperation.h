#pragma once
// Stand-in for the shell's file operation, copy only: a folder or file is
// copied with everything below it. A missing destination is made as the
// copy; an existing destination folder receives the source as a sub-folder;
// files of the same name (letter case aside) are replaced without asking.
// Files are copied as what links point to, with their mode (less setuid,
// setgid and sticky), access list and last-write time; a folder reached by several names
// is copied under each, but no link is followed into a folder the walk is
// inside nor into the destination. Of names that differ only in letter
// case, the one listed later wins. Each file appears whole or not at
// all. An entry that cannot be copied (not readable, a name the host's
// encoding cannot carry) fails the job with the first such code once the
// rest is copied; a dangling link is nothing to copy.
#include "platform/machine/ZvWindowsErrors.h"

#include <QString>

class QWidget;

inline constexpr quint32 FO_MOVE = 1;
inline constexpr quint32 FO_COPY = 2;
inline constexpr quint32 FO_DELETE = 3;
inline constexpr quint32 FO_RENAME = 4;

inline constexpr quint16 FOF_SILENT = 0x0004;
inline constexpr quint16 FOF_NOCONFIRMATION = 0x0010;
inline constexpr quint16 FOF_ALLOWUNDO = 0x0040;
inline constexpr quint16 FOF_SIMPLEPROGRESS = 0x0100;
inline constexpr quint16 FOF_NOCONFIRMMKDIR = 0x0200;

// Results besides 0 (success) and the Windows error codes of failed calls
// (ZvWindowsErrors.h).
inline constexpr int DE_SAMEFILE = 0x71;
inline constexpr int DE_DESTSUBTREE = 0x76;
inline constexpr int DE_UNKNOWN_ERROR = 0x402;

struct SHFILEOPSTRUCTW {
  QWidget *hwnd = nullptr;
  quint32 wFunc = 0;
  QString pFrom; // Windows paths, each ended by a NUL, the list by a second NUL
  QString pTo;   // the destination, ended the same way
  quint16 fFlags = 0;
  bool fAnyOperationsAborted = false;
  QString lpszProgressTitle; // shown with FOF_SIMPLEPROGRESS
};

// 0 on success, else a non-zero code; never raises. With FOF_SIMPLEPROGRESS
// (and without FOF_SILENT) a progress window titled lpszProgressTitle shows
// while it works, whose cancel button ends the copy with ERROR_CANCELLED and
// sets fAnyOperationsAborted.
int SHFileOperationW(SHFILEOPSTRUCTW &AFileOp);
