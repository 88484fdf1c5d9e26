#include "platform/profile/ZvRegistry.h"

#include "platform/disk/ZvFileLock.h"
#include "platform/machine/ZvError.h"
#include "platform/machine/ZvHostPath.h"
#include "platform/machine/ZvMachine.h"
#include "platform/machine/ZvPath.h"
#include "platform/machine/ZvUnixCalls.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <sqlite3.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int BusyTimeoutMs = 10000;
constexpr qint64 CurrentUserId = 1;
constexpr qint64 LocalMachineId = 2;

const char *const Schema = R"(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY,
  parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  UNIQUE(parent, folded));
CREATE TABLE IF NOT EXISTS reg_values(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, folded));
INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES
  (1, NULL, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),
  (2, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE');
)";

// Names compare as the ini files and the file names do.
QString Folded(const QString &AName) { return UpperName(AName); }

QStringList Steps(const QString &AKey) { return AKey.split(QLatin1Char('\\'), Qt::SkipEmptyParts); }

// The platform's limits for a key made: its depth and the length of a name.
constexpr qsizetype MaxKeyDepth = 512;
constexpr qsizetype MaxKeyNameLength = 255;

// Why the key path AKey cannot be made; empty when it can.
QString KeyTooLarge(const QStringList &ASteps) {
  if (ASteps.size() > MaxKeyDepth)
    return QStringLiteral("A registry key may lie at most %1 levels deep").arg(MaxKeyDepth);
  for (const QString &step : ASteps)
    if (step.size() > MaxKeyNameLength)
      return QStringLiteral("A registry key name may have at most %1 characters: %2").arg(MaxKeyNameLength).arg(step.left(40));
  return QString();
}

[[noreturn]] void RaiseDatabaseError(sqlite3 *ADatabase, const QString &AFile) {
  const QString message = ADatabase ? QString::fromUtf8(sqlite3_errmsg(ADatabase)) : QStringLiteral("out of memory");
  throw ERegistryException(QStringLiteral("Registry database \"%1\": %2").arg(AFile, message));
}

// Names are stored as UTF-8 that also carries a lone surrogate (as the
// three bytes its code would have), so that no two names become one.
QByteArray NameBytes(const QString &AName) {
  if (AName.isValidUtf16())
    return AName.toUtf8();
  QByteArray bytes;
  for (qsizetype i = 0; i < AName.size(); ++i) {
    const char16_t unit = AName[i].unicode();
    if (QChar::isHighSurrogate(unit) && i + 1 < AName.size() && QChar::isLowSurrogate(AName[i + 1].unicode())) {
      bytes += AName.mid(i, 2).toUtf8();
      ++i;
    } else if (QChar::isSurrogate(unit)) {
      bytes += char(0xE0 | (unit >> 12));
      bytes += char(0x80 | ((unit >> 6) & 0x3F));
      bytes += char(0x80 | (unit & 0x3F));
    } else {
      bytes += QString(QChar(unit)).toUtf8();
    }
  }
  return bytes;
}

QString NameFromBytes(QByteArrayView ABytes) {
  QString name;
  for (;;) {
    // A surrogate's three bytes start with ED A0 to ED BF.
    qsizetype at = ABytes.indexOf('\xED');
    while (at >= 0 && !(at + 2 < ABytes.size() && (uchar(ABytes[at + 1]) & 0xE0) == 0xA0))
      at = ABytes.indexOf('\xED', at + 1);
    if (at < 0)
      return name + QString::fromUtf8(ABytes);
    name += QString::fromUtf8(ABytes.first(at));
    name += QChar(char16_t(0xD000 | ((uchar(ABytes[at + 1]) & 0x3F) << 6) | (uchar(ABytes[at + 2]) & 0x3F)));
    ABytes = ABytes.sliced(at + 3);
  }
}

class TStatement {
public:
  TStatement(sqlite3 *ADatabase, const char *ASql) : FDatabase(ADatabase) {
    if (sqlite3_prepare_v2(ADatabase, ASql, -1, &FStatement, nullptr) != SQLITE_OK)
      Fail();
  }
  ~TStatement() { sqlite3_finalize(FStatement); }
  TStatement &Bind(int AIndex, qint64 AValue) {
    sqlite3_bind_int64(FStatement, AIndex, AValue);
    return *this;
  }
  TStatement &Bind(int AIndex, const QString &AText) {
    const QByteArray utf8 = NameBytes(AText);
    sqlite3_bind_text(FStatement, AIndex, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TStatement &BindBlob(int AIndex, const QByteArray &AData) {
    sqlite3_bind_blob(FStatement, AIndex, AData.isEmpty() ? "" : AData.constData(), int(AData.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  // True while rows come.
  bool Step() {
    const int result = sqlite3_step(FStatement);
    if (result == SQLITE_ROW)
      return true;
    if (result != SQLITE_DONE)
      Fail();
    return false;
  }
  qint64 Int(int AColumn) const { return sqlite3_column_int64(FStatement, AColumn); }
  QString Text(int AColumn) const {
    return NameFromBytes(QByteArrayView(reinterpret_cast<const char *>(sqlite3_column_text(FStatement, AColumn)),
                                        sqlite3_column_bytes(FStatement, AColumn)));
  }
  QByteArray Blob(int AColumn) const {
    const void *data = sqlite3_column_blob(FStatement, AColumn);
    return QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(FStatement, AColumn));
  }

private:
  [[noreturn]] void Fail() {
    RaiseDatabaseError(FDatabase, QString::fromUtf8(sqlite3_db_filename(FDatabase, "main")));
  }
  sqlite3 *FDatabase;
  sqlite3_stmt *FStatement = nullptr;
};

void Execute(sqlite3 *ADatabase, const char *ASql) {
  if (sqlite3_exec(ADatabase, ASql, nullptr, nullptr, nullptr) != SQLITE_OK)
    RaiseDatabaseError(ADatabase, QString::fromUtf8(sqlite3_db_filename(ADatabase, "main")));
}

// One write transaction (or, with AWrite false, one read transaction: its
// reads see one state of the database); rolled back unless committed.
// Inside a batch of changes (a transaction already open) it is part of that
// one, which commits or rolls back all.
class TTransaction {
public:
  explicit TTransaction(sqlite3 *ADatabase, bool AWrite = true)
      : FDatabase(ADatabase), FDone(sqlite3_get_autocommit(ADatabase) == 0) {
    if (!FDone)
      Execute(ADatabase, AWrite ? "BEGIN IMMEDIATE" : "BEGIN");
  }
  ~TTransaction() {
    if (!FDone)
      sqlite3_exec(FDatabase, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    if (FDone)
      return;
    Execute(FDatabase, "COMMIT");
    FDone = true;
  }

private:
  sqlite3 *FDatabase;
  bool FDone = false;
};

// Names stored by an older rule of comparison get the present one. Every
// name first gets a mark no lookup gives, so that no old form stands in the
// way of a new one; of names that the present rule makes equal, the first
// made is found and the others keep their mark: listed, but never taken
// for their neighbour.
void Refold(sqlite3 *ADatabase) {
  for (const char *table : {"keys", "reg_values"}) {
    Execute(ADatabase, (QByteArray("UPDATE ") + table + " SET folded = char(1) || id").constData());
    const QByteArray select = QByteArray("SELECT id, name FROM ") + table + " ORDER BY id";
    const QByteArray update = QByteArray("UPDATE OR IGNORE ") + table + " SET folded = ?1 WHERE id = ?2";
    TStatement rows(ADatabase, select.constData());
    while (rows.Step())
      TStatement(ADatabase, update.constData()).Bind(1, Folded(rows.Text(1))).Bind(2, rows.Int(0)).Step();
  }
}

// The user's registry is readable by the user alone: the database is made
// so (its log and shared memory take its mode), and one made wider by an
// older version is narrowed.
void KeepPrivate(const QString &AFile) {
  for (const QString &name : {AFile, AFile + QStringLiteral("-wal"), AFile + QStringLiteral("-shm")}) {
    const TZvHandle handle = OpenHandle(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | (name == AFile ? O_CREAT : 0), 0600);
    struct stat st {};
    if (handle && ::fstat(handle.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
      ::fchmod(handle.Get(), st.st_mode & 0700);
  }
}

qint64 SchemaVersion(sqlite3 *ADatabase) {
  TStatement version(ADatabase, "PRAGMA user_version");
  return version.Step() ? version.Int(0) : 0;
}

std::optional<qint64> ChildKey(sqlite3 *ADatabase, qint64 AParent, const QString &AName) {
  TStatement find(ADatabase, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
  find.Bind(1, AParent).Bind(2, Folded(AName));
  if (find.Step())
    return find.Int(0);
  return std::nullopt;
}

QByteArray Utf16Bytes(const QString &AText) {
  QByteArray bytes(reinterpret_cast<const char *>(AText.utf16()), AText.size() * 2);
  if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN)
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
      std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

QString TextFromUtf16(const QByteArray &AData) {
  QString text(AData.size() / 2, Qt::Uninitialized);
  for (qsizetype i = 0; i < text.size(); ++i)
    text[i] = QChar(qFromLittleEndian<quint16>(AData.constData() + 2 * i));
  return text;
}
} // namespace

TZvRegValue RegTextValue(const QString &AName, quint32 AType, const QString &AText) {
  return TZvRegValue{AName, AType, Utf16Bytes(AText + QChar(0))};
}

TZvRegValue RegMultiTextValue(const QString &AName, const QStringList &ATexts) {
  QString all;
  for (const QString &text : ATexts)
    all += text + QChar(0);
  return TZvRegValue{AName, REG_MULTI_SZ, Utf16Bytes(all + QChar(0))};
}

TZvRegValue RegNumberValue(const QString &AName, quint32 AType, quint64 ANumber) {
  QByteArray data(AType == REG_QWORD ? 8 : 4, Qt::Uninitialized);
  if (AType == REG_QWORD)
    qToLittleEndian<quint64>(ANumber, data.data());
  else
    qToLittleEndian<quint32>(quint32(ANumber), data.data());
  return TZvRegValue{AName, AType, data};
}

QString RegText(const QByteArray &AData) {
  const QString text = TextFromUtf16(AData);
  const qsizetype zero = text.indexOf(QChar(0));
  return zero < 0 ? text : text.left(zero);
}

QStringList RegMultiText(const QByteArray &AData) {
  QStringList texts = TextFromUtf16(AData).split(QChar(0));
  // The list ends with two zeros: drop what they leave behind.
  while (!texts.isEmpty() && texts.last().isEmpty())
    texts.removeLast();
  return texts;
}

quint64 RegNumber(const TZvRegValue &AValue) {
  if (AValue.Type == REG_QWORD && AValue.Data.size() >= 8)
    return qFromLittleEndian<quint64>(AValue.Data.constData());
  if (AValue.Data.size() >= 4)
    return qFromLittleEndian<quint32>(AValue.Data.constData());
  return 0;
}

TRegistry::TRegistry(HKEY ARootKey) : FRootKey(ARootKey) {}

TRegistry::~TRegistry() {
  // Closing rolls back a batch of changes still open.
  if (FDatabase)
    sqlite3_close_v2(FDatabase);
}

void TRegistry::BeginChanges() { Execute(Database(), "BEGIN IMMEDIATE"); }

void TRegistry::CommitChanges() { Execute(Database(), "COMMIT"); }

void TRegistry::SetRootKey(HKEY ARootKey) {
  CloseKey();
  FRootKey = ARootKey;
}

sqlite3 *TRegistry::Database() {
  if (FDatabase)
    return FDatabase;
  const QString file = Machine().RegistryFile;
  QDir().mkpath(HostFolderOf(file));
  KeepPrivate(file);
  // Two processes that make the database, switch it to its log or give it
  // its tables at the same moment get "locked" or "disk I/O error" from
  // SQLite without waiting: the opening runs one process at a time. Where
  // no lock file can be made the opening goes on unguarded.
  std::optional<TZvFileLock> opening;
  try {
    opening.emplace(file + QStringLiteral(".opening"));
    opening->Lock(BusyTimeoutMs);
  } catch (const EZvError &) {
    opening.reset();
  }
  sqlite3 *database = nullptr;
  // A failed open still gives a handle, which is closed like the others.
  auto closeOnFailure = qScopeGuard([&database] { sqlite3_close_v2(database); });
  if (sqlite3_open_v2(file.toUtf8().constData(), &database,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    RaiseDatabaseError(database, file);
  sqlite3_busy_timeout(database, BusyTimeoutMs);
  Execute(database, "PRAGMA journal_mode = WAL");
  // The log keeps every committed change safe from a crash of the process;
  // only a power cut may take the last ones.
  Execute(database, "PRAGMA synchronous = NORMAL");
  Execute(database, "PRAGMA foreign_keys = ON");
  if (SchemaVersion(database) != 3) {
    TTransaction schema(database);
    Execute(database, Schema);
    Refold(database);
    Execute(database, "PRAGMA user_version = 3");
    schema.Commit();
  }
  closeOnFailure.dismiss();
  FDatabase = database;
  return FDatabase;
}

std::optional<qint64> TRegistry::FindKey(const QString &AKey) {
  qint64 id;
  if (FRootKey == HKEY_CURRENT_USER)
    id = CurrentUserId;
  else if (FRootKey == HKEY_LOCAL_MACHINE)
    id = LocalMachineId;
  else
    return std::nullopt;
  for (const QString &step : Steps(AKey)) {
    const auto child = ChildKey(Database(), id, step);
    if (!child)
      return std::nullopt;
    id = *child;
  }
  return id;
}

bool TRegistry::Open(const QString &AKey, bool ACanCreate, bool AReadOnly) {
  CloseKey();
  FLastError.clear();
  try {
    std::optional<qint64> id = FindKey(AKey);
    if (!id && ACanCreate && (FRootKey == HKEY_CURRENT_USER || FRootKey == HKEY_LOCAL_MACHINE)) {
      const QString tooLarge = KeyTooLarge(Steps(AKey));
      if (!tooLarge.isEmpty())
        throw ERegistryException(tooLarge);
      sqlite3 *database = Database();
      TTransaction transaction(database);
      qint64 parent = FRootKey == HKEY_CURRENT_USER ? CurrentUserId : LocalMachineId;
      for (const QString &step : Steps(AKey)) {
        if (const auto child = ChildKey(database, parent, step)) {
          parent = *child;
          continue;
        }
        TStatement insert(database, "INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3)");
        insert.Bind(1, parent).Bind(2, step).Bind(3, Folded(step)).Step();
        parent = sqlite3_last_insert_rowid(database);
      }
      transaction.Commit();
      id = parent;
    }
    if (!id)
      return false;
    FCurrentKey = *id;
  } catch (const ERegistryException &E) {
    FLastError = E.Message();
    return false;
  }
  FReadOnly = AReadOnly;
  FCurrentPath = Steps(AKey).join(QLatin1Char('\\'));
  return true;
}

bool TRegistry::OpenKey(const QString &AKey, bool ACanCreate) { return Open(AKey, ACanCreate, false); }

bool TRegistry::OpenKeyReadOnly(const QString &AKey) { return Open(AKey, false, true); }

void TRegistry::CloseKey() {
  FCurrentKey = 0;
  FReadOnly = false;
  FCurrentPath.clear();
}

bool TRegistry::KeyExists(const QString &AKey) {
  FLastError.clear();
  try {
    return FindKey(AKey).has_value();
  } catch (const ERegistryException &E) {
    FLastError = E.Message();
    return false;
  }
}

bool TRegistry::DeleteKey(const QString &AKey) {
  if (Steps(AKey).isEmpty())
    return false; // a root stays
  sqlite3 *database = Database();
  TTransaction transaction(database);
  const auto id = FindKey(AKey);
  if (!id)
    return false;
  // The references cascade to every key and value below it.
  TStatement(database, "DELETE FROM keys WHERE id = ?1").Bind(1, *id).Step();
  transaction.Commit();
  return true;
}

qint64 TRegistry::OpenKeyId() {
  if (FCurrentKey == 0)
    throw ERegistryException(QStringLiteral("No registry key is open"));
  return FCurrentKey;
}

QStringList TRegistry::GetKeyNames() {
  TStatement list(Database(), "SELECT name FROM keys WHERE parent = ?1 ORDER BY id");
  list.Bind(1, OpenKeyId());
  QStringList names;
  while (list.Step())
    names.append(list.Text(0));
  // Listed in the platform's order: by the upper-case form of the names.
  std::stable_sort(names.begin(), names.end(),
                   [](const QString &A, const QString &B) { return UpperName(A) < UpperName(B); });
  return names;
}

bool TRegistry::VisitTree(const QString &AKey, const std::function<void(const QString &, const QList<TZvRegValue> &)> &AVisit) {
  sqlite3 *database = Database();
  TTransaction reading(database, false);
  const auto top = FindKey(AKey);
  if (!top)
    return false;
  // Depth first, each key found from its parent's id: time linear in the tree.
  struct TPending {
    qint64 Id;
    QString Name, Path;
  };
  QList<TPending> pending{TPending{*top, QString(), QString()}};
  while (!pending.isEmpty()) {
    const TPending key = pending.takeLast();
    TStatement values(database, "SELECT name, type, data FROM reg_values WHERE key = ?1 ORDER BY id");
    values.Bind(1, key.Id);
    QList<TZvRegValue> list;
    while (values.Step())
      list.append(TZvRegValue{values.Text(0), quint32(values.Int(1)), values.Blob(2)});
    AVisit(key.Path, list);
    TStatement subKeys(database, "SELECT id, name FROM keys WHERE parent = ?1 ORDER BY id");
    subKeys.Bind(1, key.Id);
    QList<TPending> children;
    while (subKeys.Step()) {
      const QString name = subKeys.Text(1);
      children.append(TPending{subKeys.Int(0), name, key.Path.isEmpty() ? name : key.Path + QLatin1Char('\\') + name});
    }
    // In GetKeyNames' order, the first taken next.
    std::stable_sort(children.begin(), children.end(),
                     [](const TPending &A, const TPending &B) { return UpperName(A.Name) < UpperName(B.Name); });
    std::reverse(children.begin(), children.end());
    pending.append(children);
  }
  reading.Commit();
  return true;
}

QList<TZvRegValue> TRegistry::GetValues() {
  TStatement list(Database(), "SELECT name, type, data FROM reg_values WHERE key = ?1 ORDER BY id");
  list.Bind(1, OpenKeyId());
  QList<TZvRegValue> values;
  while (list.Step())
    values.append(TZvRegValue{list.Text(0), quint32(list.Int(1)), list.Blob(2)});
  return values;
}

QStringList TRegistry::GetValueNames() {
  QStringList names;
  for (const TZvRegValue &value : GetValues())
    names.append(value.Name);
  return names;
}

std::optional<TZvRegValue> TRegistry::ReadValue(const QString &AName) {
  TStatement find(Database(), "SELECT name, type, data FROM reg_values WHERE key = ?1 AND folded = ?2");
  find.Bind(1, OpenKeyId()).Bind(2, Folded(AName));
  if (!find.Step())
    return std::nullopt;
  return TZvRegValue{find.Text(0), quint32(find.Int(1)), find.Blob(2)};
}

void TRegistry::WriteValue(const TZvRegValue &AValue) {
  if (FReadOnly || FCurrentKey == 0)
    throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(AValue.Name));
  // An existing value keeps its name and its place in the list.
  TStatement(Database(), "INSERT INTO reg_values(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                         "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data")
      .Bind(1, FCurrentKey)
      .Bind(2, AValue.Name)
      .Bind(3, Folded(AValue.Name))
      .Bind(4, qint64(AValue.Type))
      .BindBlob(5, AValue.Data)
      .Step();
}

bool TRegistry::DeleteValue(const QString &AName) {
  if (FReadOnly)
    return false;
  TStatement(Database(), "DELETE FROM reg_values WHERE key = ?1 AND folded = ?2")
      .Bind(1, OpenKeyId())
      .Bind(2, Folded(AName))
      .Step();
  return sqlite3_changes(Database()) > 0;
}

QString TRegistry::ReadString(const QString &AName, const QString &ADefault) {
  const auto value = ReadValue(AName);
  if (!value)
    return ADefault;
  if (value->Type != REG_SZ && value->Type != REG_EXPAND_SZ)
    throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(AName));
  return RegText(value->Data);
}

void TRegistry::WriteString(const QString &AName, const QString &AValue) {
  WriteValue(RegTextValue(AName, REG_SZ, AValue));
}

void TRegistry::WriteExpandString(const QString &AName, const QString &AValue) {
  WriteValue(RegTextValue(AName, REG_EXPAND_SZ, AValue));
}

qint32 TRegistry::ReadInteger(const QString &AName) {
  const auto value = ReadValue(AName);
  if (!value || value->Type != REG_DWORD || value->Data.size() != 4)
    throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(AName));
  return qint32(RegNumber(*value));
}

void TRegistry::WriteInteger(const QString &AName, qint32 AValue) {
  WriteValue(RegNumberValue(AName, REG_DWORD, quint32(AValue)));
}

QByteArray TRegistry::ReadBinaryData(const QString &AName) {
  const auto value = ReadValue(AName);
  if (!value || value->Type != REG_BINARY)
    throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(AName));
  return value->Data;
}

void TRegistry::WriteBinaryData(const QString &AName, const QByteArray &AData) {
  WriteValue(TZvRegValue{AName, REG_BINARY, AData});
}
