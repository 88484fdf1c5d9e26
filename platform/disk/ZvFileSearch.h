#pragma once
// File search by mask, as FindFirstFile/FindNextFile answer it: "*" and "?",
// names compared without regard to letter case, and a mask ending in ".*"
// also matching names without a dot ("*.*" matches every name), and one
// ending in "." matching only names without a dot ("*." as well).
#include <QList>
#include <QString>

struct TZvFoundFile {
  QString Name;   // bare name as on disk
  bool Directory; // links followed
  bool Regular;   // a plain file, links followed: not a FIFO, device or socket
};

bool MatchesMask(const QString &AName, const QString &AMask);
// Entries of the folder of APattern (a Windows path whose last part is the
// mask) that match the mask, hidden and system ones included, in the order
// the file system gives them; empty when the folder does not exist. Only
// links and entries of unknown type are stat'ed. Names the host's encoding
// cannot carry are left out; AUndecodableFiles, when given, counts those of
// them that match and are not folders.
QList<TZvFoundFile> FindFiles(const QString &APattern, qsizetype *AUndecodableFiles = nullptr);
