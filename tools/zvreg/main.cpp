// zvreg: the registry stand-in from the command line, on the same database
// as the program (the user's default).
//   zvreg list KEY | get KEY NAME | set KEY NAME TYPE DATA|- | delete KEY [NAME]
//   | export KEY [FILE] | import FILE
// Exit status: 0 done, 1 key or value not found, 2 wrong usage, a database
// error, input that could not be read or output that could not be written.
#include "ZvRegFile.h"
#include "platform/disk/ZvReplacingFile.h"
#include "platform/machine/ZvError.h"
#include "platform/machine/ZvPath.h"
#include "platform/machine/ZvUnixCalls.h"
#include "platform/profile/ZvRegistry.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
enum { Done = 0, NotFound = 1, Failed = 2 };

const char *const Usage =
    "usage: zvreg list KEY | get KEY NAME | set KEY NAME TYPE DATA|- | delete KEY [NAME]\n"
    "       | export KEY [FILE] | import FILE\n"
    "KEY starts with HKCU\\, HKEY_CURRENT_USER\\, HKLM\\ or HKEY_LOCAL_MACHINE\\";

const struct {
  quint32 Type;
  const char *Name;
} TypeNames[] = {{REG_NONE, "REG_NONE"},   {REG_SZ, "REG_SZ"},         {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
                 {REG_BINARY, "REG_BINARY"}, {REG_DWORD, "REG_DWORD"}, {REG_MULTI_SZ, "REG_MULTI_SZ"},
                 {REG_QWORD, "REG_QWORD"}};

struct TUsageError {
  QString Message;
};

void Print(FILE *AStream, const QString &AText) {
  const QByteArray bytes = AText.toUtf8();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), AStream);
}

int Fail(int AStatus, const QString &AMessage) {
  Print(stderr, QStringLiteral("zvreg: %1\n").arg(AMessage));
  return AStatus;
}

// A key that could not be opened: missing, or the database failed.
int NotOpened(const TRegistry &ARegistry, const QString &AKeyText) {
  if (!ARegistry.LastError().isEmpty())
    return Fail(Failed, ARegistry.LastError());
  return Fail(NotFound, QStringLiteral("key not found: %1").arg(AKeyText));
}

// Output that did not reach its place (a full disk, a closed pipe) fails;
// raises EZvOSError.
int Flushed() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    RaiseOSError(errno, QStringLiteral("cannot write the output"));
  return Done;
}

// One line of the listing for a name or data: a backslash, a line break or
// a tab is written as \\, \n, \r or \t.
QString Escaped(const QString &AText) {
  QString text;
  text.reserve(AText.size());
  for (const QChar c : AText) {
    switch (c.unicode()) {
    case '\\':
      text += QLatin1String("\\\\");
      break;
    case '\n':
      text += QLatin1String("\\n");
      break;
    case '\r':
      text += QLatin1String("\\r");
      break;
    case '\t':
      text += QLatin1String("\\t");
      break;
    default:
      text += c;
    }
  }
  return text;
}

// Far more than any registry file or value holds; an endless input (a
// device, a wrong file) stops here instead of taking all memory.
constexpr qsizetype MaxInputBytes = qsizetype(64) << 20;

// Everything of a descriptor; raises when it cannot be read to its end (a
// folder, a closed descriptor) or is too large.
QByteArray ReadAll(int AHandle, const QString &AName) {
  QByteArray bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = RetryInterrupted([&] { return ::read(AHandle, buffer, sizeof buffer); });
    if (n < 0)
      RaiseOSError(errno, QStringLiteral("cannot read %1").arg(AName));
    if (n == 0)
      return bytes;
    if (bytes.size() + n > MaxInputBytes)
      throw EZvError(QStringLiteral("cannot read %1: larger than 64 MiB").arg(AName));
    bytes.append(buffer, n);
  }
}

// DATA of "set": "-" takes it from standard input, less one final line end.
QString SetData(const QString &AData) {
  if (AData != QLatin1String("-"))
    return AData;
  QByteArray bytes = ReadAll(STDIN_FILENO, QStringLiteral("standard input"));
  if (bytes.endsWith('\n'))
    bytes.chop(bytes.endsWith("\r\n") ? 2 : 1);
  return QString::fromUtf8(bytes);
}

QString TypeName(quint32 AType) {
  for (const auto &entry : TypeNames)
    if (entry.Type == AType)
      return QLatin1String(entry.Name);
  return QString::number(AType);
}

quint32 ParseType(const QString &AName) {
  for (const auto &entry : TypeNames)
    if (AName.compare(QLatin1String(entry.Name), Qt::CaseInsensitive) == 0)
      return entry.Type;
  throw TUsageError{QStringLiteral("unknown type: %1").arg(AName)};
}

// The root and the path below it.
struct TKeyName {
  HKEY Root;
  QString Path;
  const char *RootName;
};

TKeyName ParseKey(const QString &AKey) {
  static const struct {
    const char *Prefix;
    HKEY Root;
    const char *Name;
  } Roots[] = {{"HKCU", HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
               {"HKEY_CURRENT_USER", HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
               {"HKLM", HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
               {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"}};
  const QString root = AKey.section(QLatin1Char('\\'), 0, 0);
  for (const auto &entry : Roots)
    if (root.compare(QLatin1String(entry.Prefix), Qt::CaseInsensitive) == 0)
      return TKeyName{entry.Root, AKey.mid(root.size() + 1), entry.Name};
  throw TUsageError{QStringLiteral("a key starts with HKCU\\ or HKLM\\: %1").arg(AKey)};
}

QString Hex(const QByteArray &AData) { return QString::fromLatin1(AData.toHex().toUpper()); }

// The data as "get" prints it; AOneLine joins the texts of a REG_MULTI_SZ
// with "\0" and escapes it as the listing does.
QString DataText(const TZvRegValue &AValue, bool AOneLine) {
  if (AOneLine && AValue.Type == REG_MULTI_SZ) {
    QStringList texts = RegMultiText(AValue.Data);
    for (QString &text : texts)
      text = Escaped(text);
    return texts.join(QStringLiteral("\\0"));
  }
  if (AOneLine)
    return Escaped(DataText(AValue, false));
  switch (AValue.Type) {
  case REG_SZ:
  case REG_EXPAND_SZ:
    return RegText(AValue.Data);
  case REG_DWORD:
  case REG_QWORD:
    return QString::number(RegNumber(AValue));
  case REG_MULTI_SZ:
    return RegMultiText(AValue.Data).join(QLatin1Char('\n'));
  default:
    return Hex(AValue.Data);
  }
}

TZvRegValue ParseValue(const QString &AName, quint32 AType, const QString &AData) {
  bool ok = true;
  switch (AType) {
  case REG_SZ:
  case REG_EXPAND_SZ:
    return RegTextValue(AName, AType, AData);
  case REG_MULTI_SZ: {
    QStringList lines = AData.split(QLatin1Char('\n'));
    if (lines.last().isEmpty())
      lines.removeLast();
    return RegMultiTextValue(AName, lines);
  }
  case REG_DWORD:
  case REG_QWORD: {
    const bool dword = AType == REG_DWORD;
    quint64 number = AData.toULongLong(&ok);
    if (!ok) {
      const qint64 negative = AData.toLongLong(&ok);
      ok = ok && negative < 0 && (!dword || negative >= INT32_MIN);
      number = dword ? quint32(qint32(negative)) : quint64(negative);
    }
    if (ok && dword && number > 0xFFFFFFFFull)
      ok = false;
    if (!ok)
      throw TUsageError{QStringLiteral("not a %1 number: %2").arg(TypeName(AType), AData)};
    return RegNumberValue(AName, AType, number);
  }
  default: {
    QString hex = AData;
    hex.remove(QRegularExpression(QStringLiteral("\\s")));
    for (const QChar c : hex)
      ok = ok && isxdigit(c.unicode()) && c.unicode() < 128;
    if (!ok || hex.size() % 2 != 0)
      throw TUsageError{QStringLiteral("not hexadecimal byte pairs: %1").arg(AData)};
    return TZvRegValue{AName, AType, QByteArray::fromHex(hex.toLatin1())};
  }
  }
}

// Export: to standard output, or to a file that appears whole and durable.
int Export(const TKeyName &AKey, const QString &AKeyText, const QStringList &AArgs) {
  TRegistry registry(AKey.Root);
  if (!registry.OpenKeyReadOnly(AKey.Path))
    return NotOpened(registry, AKeyText);
  const QByteArray text = ExportRegText(AKey.Root, QLatin1String(AKey.RootName), AKey.Path);
  if (AArgs.size() == 2) {
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    return Flushed();
  }
  TZvReplacingFile file(QFileInfo(AArgs[2]).absoluteFilePath());
  file.SetDurable();
  file.Write(text.constData(), text.size());
  file.Commit();
  return Done;
}

// Import: the whole file is read and checked before anything changes, and
// lands as one change.
int Import(const QString &AFile) {
  QByteArray bytes;
  {
    const TZvHandle handle = OpenHandle(AFile, O_RDONLY);
    if (!handle)
      RaiseOSError(errno, QStringLiteral("cannot open %1").arg(AFile));
    bytes = ReadAll(handle.Get(), AFile);
  }
  const QList<TZvRegFileKey> keys = ParseRegText(bytes);
  // All of it or nothing: a failure (a full disk) takes back what went before.
  TRegistry registry;
  registry.BeginChanges();
  for (const TZvRegFileKey &key : keys) {
    registry.SetRootKey(key.Root);
    if (key.Delete) {
      if (!key.Path.isEmpty())
        registry.DeleteKey(key.Path);
      continue;
    }
    if (!registry.OpenKey(key.Path, true))
      return Fail(Failed, registry.LastError().isEmpty() ? QStringLiteral("cannot open or create key: %1").arg(key.Path)
                                                         : registry.LastError());
    for (const TZvRegFileChange &change : key.Changes) {
      if (change.Delete)
        registry.DeleteValue(change.Value.Name);
      else
        registry.WriteValue(change.Value);
    }
  }
  registry.CommitChanges();
  return Done;
}

int Run(const QStringList &AArgs) {
  if (AArgs.size() == 2 && AArgs[0] == QLatin1String("import"))
    return Import(AArgs[1]);
  if (AArgs.size() < 2)
    throw TUsageError{QString()};
  const QString command = AArgs[0];
  const QString keyText = ExcludeTrailingPathDelimiter(AArgs[1]);
  const TKeyName key = ParseKey(keyText);
  TRegistry registry(key.Root);
  if (command == QLatin1String("list") && AArgs.size() == 2) {
    if (!registry.OpenKeyReadOnly(key.Path))
      return NotOpened(registry, keyText);
    for (const QString &name : registry.GetKeyNames())
      Print(stdout, keyText + QLatin1Char('\\') + Escaped(name) + QLatin1Char('\n'));
    for (const TZvRegValue &value : registry.GetValues())
      Print(stdout, Escaped(value.Name) + QLatin1Char('\t') + TypeName(value.Type) + QLatin1Char('\t') +
                        DataText(value, true) + QLatin1Char('\n'));
    return Flushed();
  }
  if (command == QLatin1String("get") && AArgs.size() == 3) {
    if (!registry.OpenKeyReadOnly(key.Path))
      return NotOpened(registry, keyText);
    const auto value = registry.ReadValue(AArgs[2]);
    if (!value)
      return Fail(NotFound, QStringLiteral("value not found: %1 in %2").arg(AArgs[2], keyText));
    Print(stdout, DataText(*value, false) + QLatin1Char('\n'));
    return Flushed();
  }
  if (command == QLatin1String("set") && AArgs.size() == 5) {
    const quint32 type = ParseType(AArgs[3]);
    const TZvRegValue value = ParseValue(AArgs[2], type, SetData(AArgs[4]));
    if (!registry.OpenKey(key.Path, true))
      return Fail(Failed, registry.LastError().isEmpty()
                              ? QStringLiteral("cannot open or create key: %1").arg(keyText)
                              : registry.LastError());
    registry.WriteValue(value);
    return Done;
  }
  if (command == QLatin1String("export") && (AArgs.size() == 2 || AArgs.size() == 3))
    return Export(key, keyText, AArgs);
  if (command == QLatin1String("delete") && (AArgs.size() == 2 || AArgs.size() == 3)) {
    if (AArgs.size() == 3) {
      if (!registry.OpenKey(key.Path, false))
        return NotOpened(registry, keyText);
      if (!registry.DeleteValue(AArgs[2]))
        return Fail(NotFound, QStringLiteral("value not found: %1 in %2").arg(AArgs[2], keyText));
      return Done;
    }
    if (key.Path.split(QLatin1Char('\\'), Qt::SkipEmptyParts).isEmpty())
      throw TUsageError{QStringLiteral("a root key cannot be deleted")};
    if (!registry.DeleteKey(key.Path))
      return Fail(NotFound, QStringLiteral("key not found: %1").arg(keyText));
    return Done;
  }
  throw TUsageError{QString()};
}
} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  try {
    return Run(app.arguments().mid(1));
  } catch (const TUsageError &E) {
    return Fail(Failed, E.Message.isEmpty() ? QString::fromLatin1(Usage) : E.Message);
  } catch (const ERegFileError &E) {
    return Fail(Failed, E.Message);
  } catch (const EZvError &E) {
    return Fail(Failed, E.Message());
  }
}
