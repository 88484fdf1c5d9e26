#pragma once
// Whether two names or handles lead to one file on the host: the same
// device and inode, so hard links and letter-case variants count as one.
#include <QString>
#include <QStringList>

class TZvFile;

bool SameFile(const TZvFile &AFile1, const TZvFile &AFile2);
// The first of AWinPaths that names the file AWinPath, or "" when none does
// (or AWinPath names no existing file).
QString FindSameFile(const QStringList &AWinPaths, const QString &AWinPath);
