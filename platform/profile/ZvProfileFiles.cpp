#include "platform/profile/ZvProfileFiles.h"

#include "platform/machine/ZvAnsiCodePage.h"
#include "platform/machine/ZvError.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvPath.h"
#include "platform/profile/ZvIniText.h"

#include <QFileInfo>

#include <cerrno>
#include <optional>


namespace {
// As long as a change may hold the lock (a few syncs of a slow disk, and
// those of the changes queued before it).
constexpr int WriteLockTimeoutMs = 10000;
const QLatin1StringView LineEnd("\r\n");

// Where a section and one of its keys lie in the text (offsets into it).
struct TProfileSpot {
  bool SectionFound = false;
  qsizetype SectionBegin = 0; // start of the header line
  qsizetype SectionEnd = 0;   // start of the next section's header, or the end
  qsizetype AppendAt = 0;     // past the last non-blank line of the section
  bool AppendNeedsLineEnd = false;
  bool KeyFound = false;
  qsizetype KeyBegin = 0, KeyEnd = 0, KeyNext = 0; // line start, text end, next line
  QStringView Value;
};

// Names compare trimmed, as the file's lines are read.
// A key of blanks only is the empty key, as the whole-file path reads it.
TProfileSpot FindSpot(QStringView AText, QStringView ASection, QStringView AKey, bool AStopAtKey) {
  const bool wantKey = !AKey.isNull();
  ASection = TrimIni(ASection);
  AKey = TrimIni(AKey);
  TProfileSpot spot;
  spot.SectionEnd = AText.size();
  qsizetype pos = 0;
  while (pos < AText.size()) {
    const qsizetype lineStart = pos;
    const QStringView line = NextIniLine(AText, pos);
    const QStringView trimmed = TrimIni(line);
    QStringView name;
    const bool header = IsSectionLine(trimmed, name);
    if (!spot.SectionFound) {
      if (header && SameName(name, ASection)) {
        spot.SectionFound = true;
        spot.SectionBegin = lineStart;
        spot.AppendAt = pos;
        spot.AppendNeedsLineEnd = pos == lineStart + line.size();
      }
      continue;
    }
    if (header) {
      spot.SectionEnd = lineStart;
      break;
    }
    if (trimmed.isEmpty())
      continue;
    spot.AppendAt = pos;
    spot.AppendNeedsLineEnd = pos == lineStart + line.size();
    if (spot.KeyFound || !wantKey || trimmed.front() == QLatin1Char(';'))
      continue;
    const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
    if (equals < 0 || !SameName(TrimIni(trimmed.left(equals)), AKey))
      continue;
    spot.KeyFound = true;
    spot.KeyBegin = lineStart;
    spot.KeyEnd = lineStart + line.size();
    spot.KeyNext = pos;
    spot.Value = TrimIni(trimmed.mid(equals + 1));
    if (AStopAtKey)
      break;
  }
  return spot;
}

QStringView WithoutQuotes(QStringView AValue) {
  if (AValue.size() >= 2 && AValue.front() == AValue.back() &&
      (AValue.front() == QLatin1Char('"') || AValue.front() == QLatin1Char('\'')))
    return AValue.mid(1, AValue.size() - 2);
  return AValue;
}

// A change as one splice: the text from Begin to End gives way to Insert.
struct TSplice {
  qsizetype Begin = 0, End = 0;
  QString Insert;
  QString Apply(QStringView AText) const {
    QString text;
    text.reserve(AText.size() - (End - Begin) + Insert.size());
    text.append(AText.left(Begin));
    text.append(Insert);
    text.append(AText.mid(End));
    return text;
  }
};

// The splice of the change; false when the text stays as it is.
bool ChangeOf(QStringView AText, const QString &AAppName, const QString &AKeyName, const QString &AString,
              TSplice &ASplice) {
  const TProfileSpot spot = FindSpot(AText, AAppName, AKeyName, false);
  if (AKeyName.isNull()) {
    if (!spot.SectionFound)
      return false;
    ASplice = TSplice{spot.SectionBegin, spot.SectionEnd, QString()};
    return true;
  }
  const QString entry = TrimIni(AKeyName).toString() + QLatin1Char('=') + AString;
  if (spot.KeyFound) {
    ASplice = AString.isNull() ? TSplice{spot.KeyBegin, spot.KeyNext, QString()}
                               : TSplice{spot.KeyBegin, spot.KeyEnd, entry};
    return true;
  }
  if (AString.isNull())
    return false;
  if (spot.SectionFound) {
    ASplice = TSplice{spot.AppendAt, spot.AppendAt,
                      (spot.AppendNeedsLineEnd ? QString(LineEnd) : QString()) + entry + LineEnd};
    return true;
  }
  QString section;
  if (!AText.isEmpty() && !AText.endsWith(QLatin1Char('\n')) && !AText.endsWith(QLatin1Char('\r')))
    section += LineEnd;
  section += QLatin1Char('[') + TrimIni(AAppName).toString() + QLatin1Char(']') + LineEnd + entry + LineEnd;
  ASplice = TSplice{AText.size(), AText.size(), section};
  return true;
}
} // namespace

quint32 GetPrivateProfileStringW(const QString &AAppName, const QString &AKeyName, const QString &ADefault,
                                 QString &AReturnedString, quint32 ASize, const QString &AFileName) {
  AReturnedString.clear();
  if (ASize == 0)
    return 0;
  QStringView result = ADefault;
  while (!result.isEmpty() && result.back() == QLatin1Char(' '))
    result.chop(1);
  TZvIniText text;
  const QString host = HostPath(AFileName);
  if (!host.isEmpty()) {
    try {
      text = ReadIniText(host);
    } catch (const EZvError &) {
    }
  }
  const TProfileSpot spot = FindSpot(text.Text, AAppName, AKeyName, true);
  if (spot.KeyFound)
    result = WithoutQuotes(spot.Value);
  AReturnedString = result.left(qsizetype(ASize - 1)).toString();
  return quint32(AReturnedString.size());
}

TZvProfileWrite WriteProfileStrings(const QList<TZvProfileEntry> &AEntries, const QString &AFileName) {
  const QString host = HostPath(AFileName);
  if (host.isEmpty())
    return TZvProfileWrite::Failed;
  std::optional<TZvIniLock> held;
  try {
    held.emplace(host, WriteLockTimeoutMs);
  } catch (const EZvOSError &E) {
    return E.Code() == 0 ? TZvProfileWrite::Busy : TZvProfileWrite::Failed;
  }
  TZvIniLock &lock = *held;
  try {
    const TZvIniText text = lock.Read();
    if (!text.Clean)
      return TZvProfileWrite::Undecodable;
    const bool ansi = text.Encoding == TZvTextEncoding::Ansi;
    QString current = text.Text;
    QByteArray bytes = text.Bytes;
    bool changed = false;
    for (const TZvProfileEntry &entry : AEntries) {
      TSplice splice;
      if (!ChangeOf(current, entry.Section, entry.Key, entry.Value, splice))
        continue;
      changed = true;
      // In ANSI the offsets count bytes too: the bytes around the change
      // stay as they were read, and the text keeps one character a byte.
      if (ansi) {
        const QByteArray insert = EncodeIniText(splice.Insert, text.Encoding);
        bytes = bytes.first(splice.Begin) + insert + bytes.sliced(splice.End);
        splice.Insert = AnsiToUnicode(insert);
      }
      current = splice.Apply(current);
    }
    if (changed)
      lock.Replace(ansi ? QByteArrayView(bytes) : QByteArrayView(EncodeIniText(current, text.Encoding)));
    return TZvProfileWrite::Written;
  } catch (const EZvOSError &E) {
    return E.Code() == EFBIG ? TZvProfileWrite::TooLarge : TZvProfileWrite::Failed;
  } catch (const EZvError &) {
    return TZvProfileWrite::Failed;
  }
}

TZvProfileWrite WriteProfileString(const QString &AAppName, const QString &AKeyName, const QString &AString,
                                   const QString &AFileName) {
  if (AAppName.isNull())
    return AKeyName.isNull() && AString.isNull() ? TZvProfileWrite::Written // flush the cache, of which there is none
                                                 : TZvProfileWrite::Failed;
  // Removing from a missing file changes nothing: it stays missing.
  const QString host = HostPath(AFileName);
  if (!host.isEmpty() && (AKeyName.isNull() || AString.isNull()) && !QFileInfo::exists(host))
    return TZvProfileWrite::Written;
  return WriteProfileStrings({TZvProfileEntry{AAppName, AKeyName, AString}}, AFileName);
}

bool WritePrivateProfileStringW(const QString &AAppName, const QString &AKeyName, const QString &AString,
                                const QString &AFileName) {
  return WriteProfileString(AAppName, AKeyName, AString, AFileName) == TZvProfileWrite::Written;
}

QString TIniFile::ReadString(const QString &ASection, const QString &AIdent, const QString &ADefault) const {
  QString value;
  GetPrivateProfileStringW(ASection, AIdent, ADefault, value, 2048, FFileName);
  return value;
}

void TIniFile::WriteString(const QString &ASection, const QString &AIdent, const QString &AValue) {
  WriteStrings({TZvProfileEntry{ASection, AIdent, AValue}});
}

void TIniFile::WriteStrings(QList<TZvProfileEntry> AEntries) {
  // A null value would remove the key: write an empty one.
  for (TZvProfileEntry &entry : AEntries)
    if (entry.Value.isNull())
      entry.Value = QStringLiteral("");
  const TZvProfileWrite result = WriteProfileStrings(AEntries, FFileName);
  if (result != TZvProfileWrite::Written)
    throw EIniFileException(QStringLiteral("Unable to write to %1").arg(FFileName), result);
}
