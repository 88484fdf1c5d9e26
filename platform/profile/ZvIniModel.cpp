#include "platform/profile/ZvIniModel.h"

#include "platform/machine/ZvError.h"

#include <cstring>

namespace {
constexpr int ChangeLockTimeoutMs = 10000;

QString Folded(const QString &AName) { return AName.toCaseFolded(); }

int IndexOfKey(const TZvIniSection &ASection, const QString &AKey) {
  for (int i = 0; i < ASection.Lines.size(); ++i) {
    const QString &line = ASection.Lines[i];
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals >= 0 && QStringView(line).left(equals).compare(AKey, Qt::CaseInsensitive) == 0)
      return i;
  }
  return -1;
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
    const QStringView trimmed = TrimIni(NextIniLine(text, pos));
    QStringView name;
    if (trimmed.isEmpty() || trimmed.front() == QLatin1Char(';'))
      continue;
    if (IsSectionLine(trimmed, name)) {
      model.FSections.append(TZvIniSection{name.toString(), {}});
      continue;
    }
    if (model.FSections.isEmpty())
      continue;
    const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
    model.FSections.last().Lines.append(
        equals < 0 ? trimmed.toString()
                   : TrimIni(trimmed.left(equals)).toString() + QLatin1Char('=') + TrimIni(trimmed.mid(equals + 1)).toString());
  }
  model.Reindex();
  return model;
}

void TZvIniModel::Reindex() {
  FFirstSection.clear();
  // Backwards, so that the first of equal names wins.
  for (int i = int(FSections.size()) - 1; i >= 0; --i)
    FFirstSection.insert(Folded(FSections[i].Name), i);
}

int TZvIniModel::IndexOf(const QString &AName) const { return FFirstSection.value(Folded(AName), -1); }

const TZvIniSection *TZvIniModel::Section(const QString &AName) const {
  const int index = IndexOf(AName);
  return index < 0 ? nullptr : &FSections[index];
}

QString TZvIniModel::Value(const TZvIniSection &ASection, const QString &AKey) {
  const int index = IndexOfKey(ASection, AKey);
  return index < 0 ? QString() : ASection.Lines[index].mid(ASection.Lines[index].indexOf(QLatin1Char('=')) + 1);
}

QString TZvIniModel::KeyOf(const QString &ALine) {
  const qsizetype equals = ALine.indexOf(QLatin1Char('='));
  return equals < 0 ? QString() : ALine.left(equals);
}

void TZvIniModel::SetValue(const QString &ASection, const QString &AKey, const QString &AValue) {
  int index = IndexOf(ASection);
  if (index < 0) {
    FSections.append(TZvIniSection{ASection, {}});
    index = int(FSections.size() - 1);
    FFirstSection.insert(Folded(ASection), index);
  }
  TZvIniSection &section = FSections[index];
  const QString line = AKey + QLatin1Char('=') + AValue;
  const int key = IndexOfKey(section, AKey);
  if (key < 0)
    section.Lines.append(line);
  else
    section.Lines[key] = line;
}

void TZvIniModel::DeleteKey(const QString &ASection, const QString &AKey) {
  const int index = IndexOf(ASection);
  if (index < 0)
    return;
  const int key = IndexOfKey(FSections[index], AKey);
  if (key >= 0)
    FSections[index].Lines.removeAt(key);
}

void TZvIniModel::DeleteSection(const QString &ASection) {
  const int index = IndexOf(ASection);
  if (index < 0)
    return;
  FSections.removeAt(index);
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
  TZvIniLock lock(AHostPath, ChangeLockTimeoutMs);
  if (!lock.Locked())
    throw EZvOSError(quint32(lock.Error()),
                     lock.Error() == 0 ? QStringLiteral("Cannot lock file \"%1\": another change takes too long").arg(AHostPath)
                                       : QStringLiteral("Cannot write file \"%1\": %2")
                                             .arg(AHostPath, QString::fromLocal8Bit(std::strerror(lock.Error()))));
  TZvIniModel model = TZvIniModel::FromText(lock.Read());
  if (!model.Clean())
    throw EZvError(QStringLiteral("Cannot rewrite file \"%1\": it holds bytes its encoding cannot decode")
                       .arg(lock.Path()));
  if (AChange(model))
    lock.Replace(model.Save());
}
