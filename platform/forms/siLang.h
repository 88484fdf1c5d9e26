#pragma once
// Stand-ins for the siLang translator and dispatcher. A translator holds, per
// section, rows of one text per language and sets the texts of its form's
// components; a dispatcher holds the active language for all the translators
// attached to it.
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class TsiLangDispatcher;

// Section names of a translation table.
namespace siLangSection {
inline const QString Captions = QStringLiteral("stCaptions_Unicode");
inline const QString Hints = QStringLiteral("stHints_Unicode");
inline const QString DlgsCaptions = QStringLiteral("stDlgsCaptions_Unicode");
inline const QString Strings = QStringLiteral("stStrings_Unicode");
// Every section, in the order of the table.
const QStringList &All();
} // namespace siLangSection

class TsiLang : public QObject {
public:
  // AOwner is the form whose components the rows name (by object name).
  explicit TsiLang(QObject *AOwner);
  ~TsiLang() override;

  QStringList LangNames;
  qint32 DefaultLanguage = 1;
  bool UseDefaultLanguage = true;
  QChar LangDelim = QChar(1);

  // 1 for the first language.
  qint32 ActiveLanguage() const { return FActiveLanguage; }
  void SetActiveLanguage(qint32 AValue);
  TsiLangDispatcher *Dispatcher() const { return FDispatcher; }

  // Reads a stored table: UTF-16LE without BOM, sections opened by a row
  // holding only their name, rows "key" (delimiter text)... delimiter. A row
  // ends at CR LF, LF or CR; one that lacks its final delimiter keeps its
  // last text. False, with nothing read, when AData is not such a table (an
  // odd number of bytes, or no section).
  bool LoadTranslationData(const QByteArray &AData);
  void AddRow(const QString &ASection, const QString &AKey, const QStringList &ATexts);
  // The text of a row in the active language; the default language's text
  // when that one is empty; the key itself when the row is missing.
  QString GetText(const QString &ASection, const QString &AKey) const;

  // Sets the captions and hints of the owner's components.
  void UpdateLanguage();

private:
  friend class TsiLangDispatcher;
  QHash<QString, QHash<QString, QStringList>> FRows;
  qint32 FActiveLanguage = 1;
  QPointer<TsiLangDispatcher> FDispatcher;
};

class TsiLangDispatcher : public QObject {
public:
  explicit TsiLangDispatcher(QObject *AOwner);

  QStringList LangNames;
  qint32 DefaultLanguage = 1;
  bool UseDefaultLanguage = true;
  std::function<void(QObject *Sender)> OnLanguageChanged;

  qint32 ActiveLanguage() const { return FActiveLanguage; }
  // Hands the language to every attached translator, then raises OnLanguageChanged.
  void SetActiveLanguage(qint32 AValue);

  // Hands the translator the language list, the default-language rule and
  // the active language; a translator attaches to one dispatcher at a time.
  void Attach(TsiLang *ASiLang);
  void Detach(TsiLang *ASiLang);
  qint32 AttachedCount() const { return FSiLangs.size(); }

private:
  qint32 FActiveLanguage = 1;
  QList<QPointer<TsiLang>> FSiLangs;
};
