#pragma once
// Registry trees as text in the registry editor's export format
// ("Windows Registry Editor Version 5.00", UTF-16 LE with its byte-order
// mark, CR LF): a [ROOT\path] line opens a key, "name"=data (@ for the
// unnamed value) sets a value. Data is "text" (a REG_SZ that is plain text),
// dword:8 hex digits (a REG_DWORD of 4 bytes), or the exact bytes as
// hex:... (REG_BINARY) or hex(type):..., so that every value comes back
// byte for byte. In quoted names and texts \\ and \" stand for \ and ", and
// \r and \n for the line ends the format cannot hold otherwise.
#include "platform/profile/ZvRegistry.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Raised with a message for the user when a file cannot be read as such a
// text, or a tree cannot be written as one.
struct ERegFileError {
  QString Message;
};

// The key APath below ARoot and everything below it; ARootName is the root's
// long name (HKEY_CURRENT_USER). Raises ERegistryException on a database
// error and ERegFileError for a key name with a line end.
QByteArray ExportRegText(HKEY ARoot, const QString &ARootName, const QString &APath);

// One value line: set the value, or remove it ("name"=-).
struct TZvRegFileChange {
  TZvRegValue Value;
  bool Delete = false;
};

struct TZvRegFileKey {
  HKEY Root = HKEY_CURRENT_USER;
  QString Path;
  bool Delete = false; // [-KEY]: the key goes with everything below it
  QList<TZvRegFileChange> Changes; // in file order
};

// Parses the whole text first; raises ERegFileError naming the line.
QList<TZvRegFileKey> ParseRegText(const QByteArray &ABytes);
