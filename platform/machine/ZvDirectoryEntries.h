#pragma once
// A host folder's entries as the kernel gives them: names as bytes, in the
// file system's order, with the entry's type where the file system tells it
// (nothing is stat'ed).
#include <QByteArray>
#include <QList>
#include <QString>

struct TZvDirectoryEntry {
  QByteArray Name;    // never "." or ".."
  unsigned char Type; // DT_REG, DT_DIR, DT_LNK, ...; DT_UNKNOWN when not told
};

// False, with errno set, when the folder cannot be opened or read.
bool ReadDirectory(const QString &AHostFolder, QList<TZvDirectoryEntry> &AEntries);
// The name as text; false when the host's encoding cannot carry it back to
// the same bytes (a name that is not valid UTF-8), so that it could be
// neither opened nor made under its decoded form.
bool DecodeHostName(const QByteArray &AName, QString &AText);
