/*
 * Puts a settings API over one ini file. Single-value reads go through the held TIniFile, and
 * writes funnel into ScriviValori, which drops entries without a section or key and retries
 * WriteStrings. Whole-section work (delete, rename, import, listing) loads the host file as a
 * TZvIniModel or rewrites it in one step through ChangeIniFile. Values also move between the file
 * and the registry: a key tree is read whole and written with one rewrite, and each section is
 * exported as string values under a key of its name.
 */
#include "_ZvxIniFile.h"

#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvFormatSettings.h"
#include "platform/profile/ZvIniModel.h"
#include "platform/profile/ZvIniText.h"
#include "platform/machine/ZvPath.h"
#include "platform/disk/ZvReplacingFile.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cstdio>

QString PercorsoImpostazioni;

namespace {
constexpr int WriteAttempts = 100;

// Every byte as two upper-case hexadecimal characters, a byte below 16
// padded with a space.
QString BytesAsText(const QByteArray &AData) {
  static const char Digits[] = "0123456789ABCDEF";
  QString text(AData.size() * 2, Qt::Uninitialized);
  for (qsizetype i = 0; i < AData.size(); ++i) {
    const uchar byte = uchar(AData[i]);
    // For example, 0x3C gives 3C, and 0x0A gives a space followed by A.
    text[2 * i] = byte < 16 ? QLatin1Char(' ') : QLatin1Char(Digits[byte >> 4]);
    text[2 * i + 1] = QLatin1Char(Digits[byte & 15]);
  }
  return text;
}

// Only texts, binaries and DWORDs get a text form; REG_QWORD, REG_MULTI_SZ and other types become
// empty texts.
QString RegistryValueAsText(const TZvRegValue &AValue) {
  switch (AValue.Type) {
  case REG_SZ:
  case REG_EXPAND_SZ:
    return RegText(AValue.Data);
  case REG_BINARY:
    return BytesAsText(AValue.Data);
  case REG_DWORD:
    // The DWORD is read as unsigned and shown signed, so 0xFFFFFFFF gives -1.
    return QString::number(qint32(quint32(RegNumber(AValue))));
  default:
    return QString();
  }
}
} // namespace

TZvxIniFile::TZvxIniFile(const QString &ANomeFileIni) : FNomeFileIni(ANomeFileIni) {
  const QString folder = PercorsoImpostazioni.left(PercorsoImpostazioni.lastIndexOf(PathDelim) + 1);
  if (FNomeFileIni.isEmpty())
    FNomeFileIni = folder + QStringLiteral("zvxconf.ini");
  if (!FNomeFileIni.contains(PathDelim))
    FNomeFileIni = folder + FNomeFileIni;
  FFileIni = std::make_unique<TIniFile>(FNomeFileIni);
}

// Flushes the held TIniFile when the store is deleted, as FreeStores does.
TZvxIniFile::~TZvxIniFile() { FFileIni->UpdateFile(); }

// Every model load and rewrite goes through this, so a path without a host file raises EZvError
// naming the ini file.
QString TZvxIniFile::HostFile() const {
  const QString host = HostPath(FNomeFileIni);
  if (host.isEmpty())
    throw EZvError(QStringLiteral("Cannot open file \"%1\"").arg(FNomeFileIni));
  return host;
}

QString TZvxIniFile::EliminaChiave(const QString &Sezione, const QString &Nome) {
  // Rewritten also when nothing is removed: a missing file is made empty.
  ChangeIniFile(HostFile(), [&](TZvIniModel &AModel) {
    AModel.DeleteKey(Sezione, Nome);
    return true;
  });
  // Always returns an empty text.
  return QString();
}

void TZvxIniFile::EliminaSezione(const QString &Sezione) {
  ChangeIniFile(HostFile(), [&](TZvIniModel &AModel) {
    AModel.DeleteSection(Sezione);
    return true;
  });
}

QString TZvxIniFile::LeggiValore(const QString &Sezione, const QString &Nome, const QString &DefValue) const {
  // An empty section or name returns the default without touching the file.
  if (Sezione.isEmpty() || Nome.isEmpty())
    return DefValue;
  return FFileIni->ReadString(Sezione, Nome, DefValue);
}

void TZvxIniFile::ScriviValore(const QString &Sezione, const QString &Nome, const QString &Valore) {
  ScriviValori({TZvProfileEntry{Sezione, Nome, Valore}});
}

void TZvxIniFile::ScriviValori(QList<TZvProfileEntry> AValori) {
  // Entries without a section or key are dropped, as LeggiValore ignores them, and when nothing is
  // left no write happens.
  AValori.removeIf([](const TZvProfileEntry &AEntry) { return AEntry.Section.isEmpty() || AEntry.Key.isEmpty(); });
  if (AValori.isEmpty())
    return;
  // Makes up to 100 attempts, 1 ms apart; after the last failure the change is lost without a
  // message. Exceptions other than EIniFileException pass through.
  for (int attempt = 1; attempt <= WriteAttempts; ++attempt) {
    try {
      FFileIni->WriteStrings(AValori);
      return;
    } catch (const EIniFileException &E) {
      // No retry mends such a file; one line tells the user why the
      // setting does not stick.
      if (E.Reason() == TZvProfileWrite::Undecodable || E.Reason() == TZvProfileWrite::TooLarge) {
        // Names a single entry as [section] key and a batch by its count, e.g. 3 values.
        const QString what = AValori.size() == 1
                                 ? QStringLiteral("[%1] %2").arg(AValori.first().Section, AValori.first().Key)
                                 : QStringLiteral("%1 values").arg(AValori.size());
        const QString why = E.Reason() == TZvProfileWrite::Undecodable
                                ? QStringLiteral("the file holds bytes its encoding cannot decode")
                                : QStringLiteral("the file would be too large for a settings file");
        std::fputs(qPrintable(QStringLiteral("%1: %2 not saved: %3\n").arg(FNomeFileIni, what, why)), stderr);
        return;
      }
      // A lock held that long is not let go within the retries.
      if (E.Reason() == TZvProfileWrite::Busy)
        return;
      if (attempt < WriteAttempts)
        QThread::msleep(1);
    }
  }
}

qint32 TZvxIniFile::LeggiInteger(const QString &Sezione, const QString &Nome, qint32 DefValue) const {
  qint32 value = DefValue;
  // The default is passed as text, so a missing value parses back to it, and a text that does not
  // parse also gives DefValue.
  return TryStrToInt(LeggiValore(Sezione, Nome, QString::number(DefValue)), value) ? value : DefValue;
}

void TZvxIniFile::ScriviInteger(const QString &Sezione, const QString &Nome, qint32 Valore) {
  ScriviValore(Sezione, Nome, QString::number(Valore));
}

double TZvxIniFile::LeggiFloat(const QString &Sezione, const QString &Nome, double DefValue) const {
  double value = DefValue;
  return TryStrToFloat(LeggiValore(Sezione, Nome, FloatToStr(DefValue)), value) ? value : DefValue;
}

void TZvxIniFile::ScriviFloat(const QString &Sezione, const QString &Nome, double Valore) {
  ScriviValore(Sezione, Nome, FloatToStr(Valore));
}

bool TZvxIniFile::LeggiBool(const QString &Sezione, const QString &Nome, bool DefValue) const {
  bool value = DefValue;
  const QString text = LeggiValore(Sezione, Nome, DefValue ? QStringLiteral("True") : QStringLiteral("False"));
  return TryStrToBool(text, value) ? value : DefValue;
}

void TZvxIniFile::ScriviBool(const QString &Sezione, const QString &Nome, bool Valore) {
  ScriviValore(Sezione, Nome, Valore ? QStringLiteral("-1") : QStringLiteral("0"));
}

bool TZvxIniFile::ImportaFileIni(const QString &NomeFile) {
  if (!FileExists(NomeFile))
    return false;
  const TZvIniModel other = TZvIniModel::Load(HostPath(NomeFile));
  // Each value of the other file is set into this one, section by section, in one rewrite; keys
  // found only here stay.
  ChangeIniFile(HostFile(), [&](TZvIniModel &AModel) {
    for (const TZvIniSection &section : other.Sections())
      for (const auto &[key, value] : TZvIniModel::Entries(section))
        AModel.SetValue(section.Name, key, value);
    return true;
  });
  return true;
}

bool TZvxIniFile::EsportaFileIni(const QString &NomeFile) {
  if (NomeFile == FNomeFileIni)
    return false;
  try {
    const QString source = HostFile();
    const QString target = HostPath(NomeFile);
    // Fails when the target has no host path, the own file is not a regular file, or the target
    // already exists.
    if (target.isEmpty() || !QFileInfo(source).isFile() || QFileInfo::exists(target))
      return false;
    // The copy carries the very bytes and the time of the own file, read
    // as every reader reads it (never half rewritten).
    const QByteArray bytes = ReadIniText(source).Bytes;
    TZvReplacingFile copy(target);
    copy.SetDurable();
    copy.Write(bytes.constData(), bytes.size());
    copy.SetLastWriteTime(QFileInfo(source).lastModified());
    // A target another process made meanwhile stays, and the export fails.
    copy.CommitNew();
    return true;
  } catch (const EZvError &) {
    // Any EZvError, HostFile's included, turns into false.
    return false;
  }
}

void TZvxIniFile::ImportaDaRegistro(HKEY Radice, const QString &ChiaveRegistro) {
  // The whole tree is read first and then written with one rewrite.
  QList<TZvProfileEntry> valori;
  LeggiRegistro(Radice, ChiaveRegistro, valori);
  ScriviValori(valori);
}

void TZvxIniFile::LeggiRegistro(HKEY Radice, const QString &ChiaveRegistro, QList<TZvProfileEntry> &AValori) {
  // Each visited key becomes a section named by its full path: with ChiaveRegistro Software\Suite
  // and subpath Opzioni, the section is Software\Suite\Opzioni. A missing key appends nothing, and
  // ScriviValori then writes nothing.
  TRegistry(Radice).VisitTree(ChiaveRegistro, [&](const QString &APath, const QList<TZvRegValue> &AValues) {
    const QString section = APath.isEmpty() ? ChiaveRegistro : ChiaveRegistro + PathDelim + APath;
    for (const TZvRegValue &value : AValues)
      AValori.append(TZvProfileEntry{section, value.Name, RegistryValueAsText(value)});
  });
}

void TZvxIniFile::EsportaSuRegistro(HKEY Radice, const QString &ChiaveRegistro) {
  // Each section goes to the subkey of ChiaveRegistro with its name, every value as REG_SZ; a key
  // that cannot be opened or created is skipped, while a failed write raises ERegistryException.
  const TZvIniModel model = TZvIniModel::Load(HostFile());
  for (const TZvIniSection &section : model.Sections()) {
    TRegistry registry(Radice);
    if (!registry.OpenKey(IncludeTrailingPathDelimiter(ChiaveRegistro) + section.Name, true))
      continue;
    for (const auto &[name, value] : TZvIniModel::Entries(section))
      registry.WriteString(name, value);
    registry.CloseKey();
  }
}

void TZvxIniFile::LeggiValoriSezione(const QString &Sezione, QStringList &Lista) const {
  const TZvIniModel model = TZvIniModel::Load(HostFile());
  Lista.clear();
  // These are the raw name=value lines, and a missing section gives an empty list.
  if (const TZvIniSection *section = model.Section(Sezione))
    Lista = section->Lines;
}

void TZvxIniFile::LeggiChiaviSezione(const QString &Sezione, QStringList &Lista) const {
  const TZvIniModel model = TZvIniModel::Load(HostFile());
  Lista.clear();
  if (const TZvIniSection *section = model.Section(Sezione))
    for (const QString &line : section->Lines)
      Lista.append(TZvIniModel::KeyOf(line));
}

bool TZvxIniFile::EsisteSezione(const QString &Sezione) const {
  const TZvIniModel model = TZvIniModel::Load(HostFile());
  const TZvIniSection *section = model.Section(Sezione);
  // A section without lines counts as missing.
  return section && !section->Lines.isEmpty();
}

void TZvxIniFile::RinominaSezione(const QString &VecchioNome, const QString &NuovoNome) {
  if (!EsisteSezione(VecchioNome))
    return;
  // The file can change after the check, so the rewrite checks again on its own load.
  ChangeIniFile(HostFile(), [&](TZvIniModel &AModel) {
    const TZvIniSection *old = AModel.Section(VecchioNome);
    if (!old || old->Lines.isEmpty())
      return false; // gone meanwhile
    const QStringList lines = old->Lines;
    // The old section is removed before its values are written under NuovoNome; a line Lingua=IT
    // gives the name Lingua and the value IT.
    AModel.DeleteSection(VecchioNome);
    for (const QString &line : lines) {
      // A line without "=" has an empty name, and an empty new name takes
      // no writes: both are dropped.
      const QString name = TZvIniModel::KeyOf(line);
      if (!name.isEmpty() && !NuovoNome.isEmpty())
        AModel.SetValue(NuovoNome, name, line.mid(name.size() + 1));
    }
    return true;
  });
}
