#pragma once
// The suite's settings store on one ini file. Nothing is cached: every
// operation works on the file anew, so stores and programs sharing a file
// see each other's changes at once. Single values go through the platform's
// profile-file functions; the section operations load the whole file into
// a model and rewrite it. Every change holds the file's lock from its load
// to its write, and writes the new file beside the old one where a rename
// keeps the file what it is (else in place), so no change is lost.
#include "platform/profile/ZvProfileFiles.h"
#include "platform/profile/ZvRegistry.h"

#include <QString>
#include <QStringList>
#include <memory>

// The per-program settings folder; empty until the start-up sets it.
extern QString PercorsoImpostazioni;

class TZvxIniFile {
public:
  // An empty name means zvxconf.ini, and a name without "\" lies, in the
  // folder part of PercorsoImpostazioni. The file is neither read nor made here.
  explicit TZvxIniFile(const QString &ANomeFileIni);
  virtual ~TZvxIniFile();
  TZvxIniFile(const TZvxIniFile &) = delete;
  TZvxIniFile &operator=(const TZvxIniFile &) = delete;

  // Whole-file operations raise EZvError when the file cannot be read or
  // written (the file then stays as it was).
  QString EliminaChiave(const QString &Sezione, const QString &Nome); // always empty
  void EliminaSezione(const QString &Sezione);

  // Reads give DefValue when the file, section or key is missing or the
  // text does not convert. A write waits for the file's lock as long as
  // other changes may hold it (10 s); a failed write is retried 100 times,
  // 1 ms apart, and then dropped without a report. Neither a lock held
  // beyond that wait nor a file with bytes its encoding cannot decode is
  // retried; the latter gets one line on standard error.
  QString LeggiValore(const QString &Sezione, const QString &Nome, const QString &DefValue) const;
  void ScriviValore(const QString &Sezione, const QString &Nome, const QString &Valore);
  qint32 LeggiInteger(const QString &Sezione, const QString &Nome, qint32 DefValue) const;
  void ScriviInteger(const QString &Sezione, const QString &Nome, qint32 Valore);
  double LeggiFloat(const QString &Sezione, const QString &Nome, double DefValue) const;
  void ScriviFloat(const QString &Sezione, const QString &Nome, double Valore);
  bool LeggiBool(const QString &Sezione, const QString &Nome, bool DefValue) const;
  void ScriviBool(const QString &Sezione, const QString &Nome, bool Valore);

  // False when NomeFile does not exist.
  bool ImportaFileIni(const QString &NomeFile);
  // Copies the own file to NomeFile, never over an existing file; every
  // failure is a false result.
  bool EsportaFileIni(const QString &NomeFile);
  // Raise ERegistryException when the registry fails.
  void ImportaDaRegistro(HKEY Radice, const QString &ChiaveRegistro);
  void EsportaSuRegistro(HKEY Radice, const QString &ChiaveRegistro);

  void LeggiValoriSezione(const QString &Sezione, QStringList &Lista) const;
  void LeggiChiaviSezione(const QString &Sezione, QStringList &Lista) const;
  // A section without lines counts as absent.
  bool EsisteSezione(const QString &Sezione) const;
  // Moves the lines under the new name (merged into it when it exists) in
  // one change of the file.
  void RinominaSezione(const QString &VecchioNome, const QString &NuovoNome);

  const QString &NomeFileIni() const { return FNomeFileIni; }
  TIniFile *FileIni() const { return FFileIni.get(); }

private:
  QString HostFile() const; // raises when the name cannot be mapped
  // Single values written together, with the retries of ScriviValore;
  // entries with an empty section or name are dropped.
  void ScriviValori(QList<TZvProfileEntry> AValori);
  // The values of a registry key and its subkeys, as ImportaDaRegistro
  // writes them.
  static void LeggiRegistro(HKEY Radice, const QString &ChiaveRegistro, QList<TZvProfileEntry> &AValori);

  QString FNomeFileIni;
  std::unique_ptr<TIniFile> FFileIni;
};
