#pragma once
// Whether two names or handles lead to one file on the host: the same
// device and inode, so hard links and letter-case variants count as one.
#include <QString>

class TZvFile;

bool SameFile(const TZvFile &AFile1, const TZvFile &AFile2);
// False when either Windows path names no existing file.
bool SameFile(const QString &AWinPath1, const QString &AWinPath2);
