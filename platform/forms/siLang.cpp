/*
 * Keeps translation rows per section and key, each holding one text per language. It reads them
 * from a stored table and applies the Captions and Hints rows to the owner form's components by
 * object name. A dispatcher keeps a list of translators; setting its language sets each one's
 * language, which reapplies that translator's texts at once. A translator remembers its dispatcher
 * so that its destructor takes it off the list.
 */
#include "platform/forms/siLang.h"

#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
#include <QWidget>

const QStringList &siLangSection::All() {
  static const QStringList sections = {
      Captions, Hints, QStringLiteral("stDisplayLabels_Unicode"), QStringLiteral("stFonts_Unicode"),
      QStringLiteral("stMultiLines_Unicode"), DlgsCaptions, Strings,
      QStringLiteral("stOtherStrings_Unicode"), QStringLiteral("stLocales_Unicode"),
      QStringLiteral("stCollections_Unicode"), QStringLiteral("stCharSets_Unicode")};
  return sections;
}

TsiLang::TsiLang(QObject *AOwner) : QObject(AOwner) {}

TsiLang::~TsiLang() {
  if (FDispatcher)
    FDispatcher->Detach(this);
}

void TsiLang::SetActiveLanguage(qint32 AValue) {
  FActiveLanguage = AValue;
  UpdateLanguage();
}

bool TsiLang::LoadTranslationData(const QByteArray &AData) {
  // UTF-16 takes two bytes per code unit, so an odd size cannot hold such text.
  if (AData.size() % 2 != 0)
    return false;
  const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(AData.constData()),
                                          AData.size() / 2);
  static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
  QString section;
  // A row equal to a section name switches the section; rows before the first section, or rows
  // without the delimiter, are skipped.
  for (const QString &row : text.split(lineEnd)) {
    if (siLangSection::All().contains(row)) {
      section = row;
      continue;
    }
    if (section.isEmpty() || !row.contains(LangDelim))
      continue;
    QStringList fields = row.split(LangDelim);
    const QString key = fields.takeFirst();
    // Example, writing | for the delimiter: "key|a|b|" splits into key, a, b and an empty last
    // field, which is dropped; "key|a|b" keeps b.
    if (row.endsWith(LangDelim))
      fields.removeLast();
    for (QString &field : fields)
      field.replace(QStringLiteral(u"\u0019\u001A"), QStringLiteral("\n"));
    AddRow(section, key, fields);
  }
  // Rows are taken only below a section: without one, nothing was read.
  return !section.isEmpty();
}

void TsiLang::AddRow(const QString &ASection, const QString &AKey, const QStringList &ATexts) {
  // Adding a key again replaces its earlier texts.
  FRows[ASection].insert(AKey, ATexts);
}

QString TsiLang::GetText(const QString &ASection, const QString &AKey) const {
  const auto section = FRows.constFind(ASection);
  if (section == FRows.cend() || !section->contains(AKey))
    return AKey;
  const QStringList &texts = section->value(AKey);
  // Languages count from 1, so the list index is one less. A language past the end of the list
  // gives an empty text and so falls back to the default.
  const QString text = texts.value(FActiveLanguage - 1);
  if (text.isEmpty() && UseDefaultLanguage)
    return texts.value(DefaultLanguage - 1);
  return text;
}

void TsiLang::UpdateLanguage() {
  QObject *owner = parent();
  if (!owner)
    return;
  // The owner matches its own object name; otherwise the first descendant with that name is used.
  auto component = [owner](const QString &AName) -> QObject * {
    return owner->objectName() == AName ? owner : owner->findChild<QObject *>(AName);
  };
  for (const QString &name : FRows.value(siLangSection::Captions).keys()) {
    const QString text = GetText(siLangSection::Captions, name);
    QObject *target = component(name);
    if (auto *label = qobject_cast<QLabel *>(target))
      label->setText(text);
    else if (auto *button = qobject_cast<QAbstractButton *>(target))
      button->setText(text);
    else if (auto *window = qobject_cast<QWidget *>(target))
      window->setWindowTitle(text);
  }
  for (const QString &name : FRows.value(siLangSection::Hints).keys())
    if (auto *widget = qobject_cast<QWidget *>(component(name)))
      widget->setToolTip(GetText(siLangSection::Hints, name));
}

TsiLangDispatcher::TsiLangDispatcher(QObject *AOwner) : QObject(AOwner) {}

void TsiLangDispatcher::SetActiveLanguage(qint32 AValue) {
  FActiveLanguage = AValue;
  for (const QPointer<TsiLang> &siLang : FSiLangs)
    if (siLang)
      siLang->SetActiveLanguage(AValue);
  if (OnLanguageChanged)
    OnLanguageChanged(this);
}

void TsiLangDispatcher::Attach(TsiLang *ASiLang) {
  // Attaching moves a translator off its earlier dispatcher; attaching it twice to the same one
  // lists it once.
  if (ASiLang->FDispatcher && ASiLang->FDispatcher != this)
    ASiLang->FDispatcher->Detach(ASiLang);
  ASiLang->FDispatcher = this;
  if (!FSiLangs.contains(ASiLang))
    FSiLangs.append(ASiLang);
  ASiLang->LangNames = LangNames;
  ASiLang->DefaultLanguage = DefaultLanguage;
  ASiLang->UseDefaultLanguage = UseDefaultLanguage;
  // The language is set last, so the texts are applied after the dispatcher's settings have been
  // copied.
  ASiLang->SetActiveLanguage(FActiveLanguage);
}

void TsiLangDispatcher::Detach(TsiLang *ASiLang) { FSiLangs.removeAll(ASiLang); }
