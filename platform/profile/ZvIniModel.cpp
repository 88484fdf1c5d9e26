/*
 * Parses ini text into sections of trimmed lines, answers look-ups by folded name, edits the model
 * and writes it back in the encoding found at load. FromText fills FSections and calls Reindex,
 * which maps each folded section name to its first index. KeysOf builds a section's
 * folded-key-to-line map on first use and caches it in FFirstSection's companion FKeys. SetValue
 * keeps that cache exact, DeleteKey drops it, and DeleteSection rebuilds everything. ChangeIniFile
 * runs one edit under the file's lock, from read to replace.
 */
#include "platform/profile/ZvIniModel.h"

#include "platform/machine/ZvError.h"
#include "platform/machine/ZvPath.h"


namespace {
// Passed to TZvIniLock as its time-out in milliseconds.
constexpr int ChangeLockTimeoutMs = 10000;
// Caps how often ChangeIniFile starts over after it found the file missing and then lost the race
// to create it.
constexpr int MissingFileAttempts = 100;

// Names compare trimmed and without regard to case.
QString Folded(QStringView AName) { return UpperName(TrimIni(AName)); }

// The key of a stored line: the text before its first "="; false for a line
// without one.
bool KeyOfLine(const QString &ALine, QStringView &AKey) {
  const qsizetype equals = ALine.indexOf(QLatin1Char('='));
  if (equals < 0)
    return false;
  AKey = QStringView(ALine).left(equals);
  return true;
}

// Folded key -> index of its first line in ALines.
QHash<QString, int> IndexKeys(const QStringList &ALines) {
  QHash<QString, int> keys;
  keys.reserve(ALines.size());
  QStringView key;
  // Backwards, so that the first of equal keys wins.
  for (int i = int(ALines.size()) - 1; i >= 0; --i)
    if (KeyOfLine(ALines[i], key))
      keys.insert(Folded(key), i);
  return keys;
}
} // namespace

TZvIniModel TZvIniModel::Load(const QString &AHostPath) { return FromText(ReadIniText(AHostPath)); }

TZvIniModel TZvIniModel::FromText(const TZvIniText &AText) {
  TZvIniModel model;
  model.FEncoding = AText.Encoding;
  model.FClean = AText.Clean;
  const QStringView text = AText.Text;
  qsizetype pos = 0;
  while (pos < text.size()) {
    // NextIniLine moves pos past a CR, LF or CR LF, so each pass advances and the loop ends.
    const QStringView trimmed = TrimIni(NextIniLine(text, pos));
    QStringView name;
    if (trimmed.isEmpty() || trimmed.front() == QLatin1Char(';'))
      continue;
    if (IsSectionLine(trimmed, name)) {
      model.FSections.append(TZvIniSection{name.toString(), {}});
      continue;
    }
    // Lines before the first section header are dropped.
    if (model.FSections.isEmpty())
      continue;
    const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
    // Example: " key = v " is stored as "key=v"; a line without "=" is kept trimmed.
    model.FSections.last().Lines.append(
        equals < 0 ? trimmed.toString()
                   : TrimIni(trimmed.left(equals)).toString() + QLatin1Char('=') + TrimIni(trimmed.mid(equals + 1)).toString());
  }
  model.Reindex();
  return model;
}

// FKeys is keyed by section index, which a removal shifts, so it is cleared here too.
void TZvIniModel::Reindex() {
  FFirstSection.clear();
  FKeys.clear();
  // Backwards, so that the first of equal names wins.
  for (int i = int(FSections.size()) - 1; i >= 0; --i)
    FFirstSection.insert(Folded(FSections[i].Name), i);
}

int TZvIniModel::IndexOf(QStringView AName) const { return FFirstSection.value(Folded(AName), -1); }

// The reference stays valid only until FKeys gains or loses an entry.
QHash<QString, int> &TZvIniModel::KeysOf(int ASection) {
  auto keys = FKeys.find(ASection);
  if (keys == FKeys.end())
    keys = FKeys.insert(ASection, IndexKeys(FSections[ASection].Lines));
  return *keys;
}

const TZvIniSection *TZvIniModel::Section(const QString &AName) const {
  const int index = IndexOf(AName);
  return index < 0 ? nullptr : &FSections[index];
}

QString TZvIniModel::Value(const TZvIniSection &ASection, const QString &AKey) {
  const QString key = Folded(AKey);
  QStringView name;
  for (const QString &line : ASection.Lines)
    if (KeyOfLine(line, name) && Folded(name) == key)
      return line.mid(name.size() + 1);
  return QString();
}

QList<std::pair<QString, QString>> TZvIniModel::Entries(const TZvIniSection &ASection) {
  const QHash<QString, int> first = IndexKeys(ASection.Lines);
  QList<std::pair<QString, QString>> entries;
  entries.reserve(ASection.Lines.size());
  QStringView key;
  for (const QString &line : ASection.Lines)
    if (KeyOfLine(line, key)) {
      // Duplicates all show the first line's value: "a=1", "A=2" gives ("a","1") and ("A","1").
      const QString &value = ASection.Lines[first.value(Folded(key))];
      entries.append({key.toString(), value.mid(value.indexOf(QLatin1Char('=')) + 1)});
    }
  return entries;
}

QString TZvIniModel::KeyOf(const QString &ALine) {
  const qsizetype equals = ALine.indexOf(QLatin1Char('='));
  return equals < 0 ? QString() : ALine.left(equals);
}

void TZvIniModel::SetValue(const QString &ASection, const QString &AKey, const QString &AValue) {
  int index = IndexOf(ASection);
  if (index < 0) {
    FSections.append(TZvIniSection{TrimIni(ASection).toString(), {}});
    index = int(FSections.size() - 1);
    // Appending shifts no index, so the existing entries stay valid.
    FFirstSection.insert(Folded(ASection), index);
  }
  TZvIniSection &section = FSections[index];
  const QString line = TrimIni(AKey).toString() + QLatin1Char('=') + AValue;
  QHash<QString, int> &keys = KeysOf(index);
  const auto key = keys.constFind(Folded(AKey));
  if (key != keys.constEnd()) {
    section.Lines[*key] = line;
    return;
  }
  // The index is the size before the append, which is where the line lands.
  keys.insert(Folded(AKey), int(section.Lines.size()));
  section.Lines.append(line);
}

void TZvIniModel::DeleteKey(const QString &ASection, const QString &AKey) {
  const int index = IndexOf(ASection);
  if (index < 0)
    return;
  const int key = KeysOf(index).value(Folded(AKey), -1);
  if (key < 0)
    return;
  FSections[index].Lines.removeAt(key);
  // The map is rebuilt on the next KeysOf call.
  FKeys.remove(index); // the lines after it moved
}

void TZvIniModel::DeleteSection(const QString &ASection) {
  const int index = IndexOf(ASection);
  if (index < 0)
    return;
  FSections.removeAt(index);
  // Every section after the removed one moves down by one index.
  Reindex();
}

QByteArray TZvIniModel::Save() const {
  QString text;
  for (const TZvIniSection &section : FSections) {
    text += QLatin1Char('[') + section.Name + QLatin1String("]\r\n");
    for (const QString &line : section.Lines)
      text += line + QLatin1String("\r\n");
    text += QLatin1String("\r\n");
  }
  return EncodeIniText(text, FEncoding);
}

void ChangeIniFile(const QString &AHostPath, const std::function<bool(TZvIniModel &)> &AChange) {
  // A missing file that another writer makes meanwhile is changed as that
  // writer made it.
  for (int attempt = 1;; ++attempt) {
    // Each attempt takes a fresh lock and reloads, so the edit sees what is on disk now.
    TZvIniLock lock(AHostPath, ChangeLockTimeoutMs);
    TZvIniModel model = TZvIniModel::FromText(lock.Read());
    if (!model.Clean())
      throw EZvError(QStringLiteral("Cannot rewrite file \"%1\": it holds bytes its encoding cannot decode")
                         .arg(lock.Path()));
    // Returning false leaves the file untouched.
    if (!AChange(model))
      return;
    try {
      lock.Replace(model.Save());
      return;
    } catch (const EZvOSError &E) {
      // A retry happens only when the lock found no file and the new file's creation met EEXIST.
      // Any other error, or the last attempt, propagates.
      if (!lock.Missing() || E.Code() != EEXIST || attempt == MissingFileAttempts)
        throw;
    }
  }
}
