#pragma once
// The whole-file view of an ini file: sections in file order, each with its
// lines as "name=value" (both trimmed) or a line without "=" as it stands.
// Loading trims every line and drops blank lines, comment lines (";") and
// whatever comes before the first section. Saving writes each section's
// header, its lines and one empty line, in the encoding found at load.
#include "platform/profile/ZvIniText.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <functional>
#include <utility>

struct TZvIniSection {
  QString Name;
  QStringList Lines;
};

class TZvIniModel {
public:
  // An absent file gives an empty model (ANSI). Raises EZvOSError when the
  // file cannot be read.
  static TZvIniModel Load(const QString &AHostPath);
  static TZvIniModel FromText(const TZvIniText &AText);

  // Section and key names compare trimmed and without regard to case.
  const QList<TZvIniSection> &Sections() const { return FSections; }
  // The first section of that name, or null.
  const TZvIniSection *Section(const QString &AName) const;
  // The value of the first line of AKey in the section; empty when none.
  static QString Value(const TZvIniSection &ASection, const QString &AKey);
  // Every line with "=" in order, as its key and the value the section
  // gives for that key (that of its first line).
  static QList<std::pair<QString, QString>> Entries(const TZvIniSection &ASection);
  // The text before the first "=" (the whole line when there is none: the
  // key name is then empty).
  static QString KeyOf(const QString &ALine);

  // Replaces the first line of AKey in the first section of that name, or
  // appends it (and the section when missing).
  void SetValue(const QString &ASection, const QString &AKey, const QString &AValue);
  void DeleteKey(const QString &ASection, const QString &AKey);
  void DeleteSection(const QString &ASection);

  TZvTextEncoding Encoding() const { return FEncoding; }
  bool Clean() const { return FClean; }
  QByteArray Save() const;

private:
  int IndexOf(QStringView AName) const;
  QHash<QString, int> &KeysOf(int ASection);
  void Reindex();
  QList<TZvIniSection> FSections;
  QHash<QString, int> FFirstSection; // folded name -> index
  QHash<int, QHash<QString, int>> FKeys; // section -> folded key -> line, made when first needed
  TZvTextEncoding FEncoding = TZvTextEncoding::Ansi;
  bool FClean = true;
};

// One change of a whole file: takes the file's lock, loads it, lets AChange
// edit the model and, when it returns true, writes the result as
// TZvIniLock::Replace does. Raises EZvError with the file name when the lock
// cannot be had, the file cannot be read or decoded, or the new text cannot
// be written; the old file is then left as it was.
void ChangeIniFile(const QString &AHostPath, const std::function<bool(TZvIniModel &)> &AChange);
