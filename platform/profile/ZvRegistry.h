#pragma once
// The registry stand-in: one SQLite database per user (the machine's
// RegistryFile, readable by that user alone), shared safely by several processes (write-ahead log, busy
// time-out; every change is one transaction, so a half-done change never
// shows). Roots HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE; key and value names
// compare without regard to letter case and keep the case they were created
// with. Values keep the order they were created in; subkeys are listed in
// name order without regard to case, as the platform lists them.
#include "platform/machine/ZvError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

struct sqlite3;

using HKEY = quint32;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

enum : quint32 {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
  REG_QWORD = 11
};

// A value as the platform stores it: texts are UTF-16 LE with their
// terminating zero (a REG_MULTI_SZ ends with a second one), numbers are
// little-endian.
struct TZvRegValue {
  QString Name;
  quint32 Type = REG_NONE;
  QByteArray Data;
};

TZvRegValue RegTextValue(const QString &AName, quint32 AType, const QString &AText);
TZvRegValue RegMultiTextValue(const QString &AName, const QStringList &ATexts);
TZvRegValue RegNumberValue(const QString &AName, quint32 AType, quint64 ANumber);
// The text of a REG_SZ or REG_EXPAND_SZ (up to its first zero).
QString RegText(const QByteArray &AData);
QStringList RegMultiText(const QByteArray &AData);
// REG_DWORD (4 bytes) or REG_QWORD (8 bytes); 0 for shorter data.
quint64 RegNumber(const TZvRegValue &AValue);

// A registry error ("Invalid data type for 'X'", "Failed to set data for
// 'X'", or the database's own message with the file name).
class ERegistryException : public EZvError {
public:
  using EZvError::EZvError;
};

// One open key at a time, as the platform's registry class works. Key paths
// are relative to the root; "\" separates their steps.
class TRegistry {
public:
  explicit TRegistry(HKEY ARootKey = HKEY_CURRENT_USER);
  ~TRegistry();
  TRegistry(const TRegistry &) = delete;
  TRegistry &operator=(const TRegistry &) = delete;

  HKEY RootKey() const { return FRootKey; }
  void SetRootKey(HKEY ARootKey);

  // The changes made until CommitChanges() land together or not at all:
  // without the commit (a failure, an early end) they are all taken back.
  // Other writers wait meanwhile. Raise ERegistryException.
  void BeginChanges();
  void CommitChanges();

  // Opens the key with full access; with ACanCreate the key and its missing
  // parents are created, at most 512 levels deep with names of at most 255
  // characters. False when it is missing or cannot be made, or the database
  // cannot be used (LastError() then tells why).
  bool OpenKey(const QString &AKey, bool ACanCreate);
  bool OpenKeyReadOnly(const QString &AKey);
  void CloseKey();
  bool KeyExists(const QString &AKey);
  // The database's error behind the last false OpenKey, OpenKeyReadOnly or
  // KeyExists; empty when the key was simply missing.
  const QString &LastError() const { return FLastError; }
  // Removes the key with everything below it; false when it is missing.
  bool DeleteKey(const QString &AKey);
  QString CurrentPath() const { return FCurrentPath; }

  // Of the open key. Raise ERegistryException on a database error.
  QStringList GetKeyNames();
  QStringList GetValueNames();
  QList<TZvRegValue> GetValues();
  // Calls AVisit for the key AKey and every key below it, each before its
  // subkeys, subkeys in GetKeyNames' order, with the key's path below AKey
  // (empty for AKey itself) and its values. All is read in one read
  // transaction: a change made meanwhile shows whole or not at all. False
  // when the key is missing; the open key stays as it was.
  bool VisitTree(const QString &AKey, const std::function<void(const QString &, const QList<TZvRegValue> &)> &AVisit);
  std::optional<TZvRegValue> ReadValue(const QString &AName);
  bool ValueExists(const QString &AName) { return ReadValue(AName).has_value(); }
  // Raise ERegistryException when the key is read-only or the write fails.
  void WriteValue(const TZvRegValue &AValue);
  bool DeleteValue(const QString &AName);

  // ADefault when the value is missing; raises ERegistryException when it
  // is not a text (REG_SZ or REG_EXPAND_SZ).
  QString ReadString(const QString &AName, const QString &ADefault = QString());
  void WriteString(const QString &AName, const QString &AValue);
  void WriteExpandString(const QString &AName, const QString &AValue);
  // Raises ERegistryException when missing or not a REG_DWORD.
  qint32 ReadInteger(const QString &AName);
  void WriteInteger(const QString &AName, qint32 AValue);
  // Raises ERegistryException when missing or not a REG_BINARY.
  QByteArray ReadBinaryData(const QString &AName);
  void WriteBinaryData(const QString &AName, const QByteArray &AData);

private:
  sqlite3 *Database();
  std::optional<qint64> FindKey(const QString &AKey);
  bool Open(const QString &AKey, bool ACanCreate, bool AReadOnly);
  qint64 OpenKeyId(); // raises when no key is open

  HKEY FRootKey;
  sqlite3 *FDatabase = nullptr;
  qint64 FCurrentKey = 0;
  bool FReadOnly = false;
  QString FCurrentPath;
  QString FLastError;
};
