#pragma once
// Entry names: their text (code page 437 or UTF-8) and the folder steps an
// entry may be written to below a destination folder.
#include "ZvZipFormat.h"

#include <QStringList>

// The entry's name: UTF-8 when flag bit 11 is set, an Info-ZIP Unicode path
// field matches the stored name, or a Unix host stored valid UTF-8;
// otherwise code page 437.
QString DecodeEntryName(const TZipHeader &AHeader);
// Bytes to store for AName; AUtf8 tells whether flag bit 11 is needed.
QByteArray EncodeEntryName(const QString &AName, bool &AUtf8);

bool IsFolderEntryName(const QString &AName);
// The folder steps of AName below the destination ("a/./b/../c" gives a, c).
// False for a name that would leave the destination (absolute, with a drive,
// a colon or ".." steps climbing above it), a file name without steps, or a
// name holding a NUL.
bool EntryPathSteps(const QString &AName, QStringList &ASteps);
