#pragma once
// File search by mask, as FindFirstFile/FindNextFile answer it: "*" and "?",
// names compared without regard to letter case, and a mask ending in ".*"
// also matching names without a dot ("*.*" matches every name).
#include <QList>
#include <QString>

struct TZvFoundFile {
  QString Name;   // bare name as on disk
  bool Directory; // links followed
};

bool MatchesMask(const QString &AName, const QString &AMask);
// Entries of the folder of APattern (a Windows path whose last part is the
// mask) that match the mask, hidden and system ones included, in the order
// the file system gives them; empty when the folder does not exist.
QList<TZvFoundFile> FindFiles(const QString &APattern);
