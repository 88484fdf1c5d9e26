/*
 * Builds the global language module. Its constructor loads the global table from the application's
 * resources into the global translator, attaches that translator to the global dispatcher and
 * makes language 1 active. Each language change then updates GlobalLanguage. Start-up registers
 * the resource, creates the module and routes the application's dialog texts through the table's
 * dialog captions section. Shut-down clears that hook before deleting the module, so no dialog
 * reads a deleted table.
 */
#include "ZvLangGlobalDataModule.h"

#include "platform/forms/ZvApplication.h"
#include "platform/forms/siLang.h"
#include "platform/machine/ZvError.h"

#include <QFile>

TDataModuleZvLangGlobal *DataModuleZvLangGlobal = nullptr;
qint32 GlobalLanguage = 1;

namespace {
const QStringList LangNames = {QStringLiteral("Italiano"), QStringLiteral("Inglese"),
                               QStringLiteral("Francese")};

[[noreturn]] void RaiseUnreadableTable(const QString &AFileName, const QString &AReason) {
  throw EZvError(QStringLiteral("Cannot read the translation table \"%1\": %2").arg(AFileName, AReason));
}
} // namespace

TDataModuleZvLangGlobal::TDataModuleZvLangGlobal(QObject *AOwner)
    : QObject(AOwner), siLangGlobal(new TsiLang(this)),
      siLangDispatcherGlobal(new TsiLangDispatcher(this)) {
  siLangGlobal->LangNames = LangNames;
  siLangGlobal->UseDefaultLanguage = true;
  LoadGlobalTable(siLangGlobal, QStringLiteral(":/lang/ZvLangGlobalDataModule.sil"));
  siLangDispatcherGlobal->LangNames = LangNames;
  siLangDispatcherGlobal->OnLanguageChanged = [this](QObject *Sender) {
    siLangDispatcherGlobalLanguageChanged(Sender);
  };
  siLangDispatcherGlobal->Attach(siLangGlobal);
  DataModuleCreate(this);
}

TDataModuleZvLangGlobal::~TDataModuleZvLangGlobal() { DataModuleDestroy(this); }

void TDataModuleZvLangGlobal::DataModuleCreate(QObject *) {
  siLangSearchStringList = std::make_unique<QList<TsiLang *>>();
  siLangDispatcherGlobal->DefaultLanguage = 1;
  siLangDispatcherGlobal->UseDefaultLanguage = true;
  siLangDispatcherGlobal->SetActiveLanguage(1);
  SetDispatcher(siLangGlobal, true);
}

void TDataModuleZvLangGlobal::DataModuleDestroy(QObject *) { siLangSearchStringList.reset(); }

void TDataModuleZvLangGlobal::SetDispatcher(TsiLang *ASiLang, bool AFlagAddForSearchString) {
  if (!ASiLang)
    return;
  // Translators are kept for string searches only when the flag asks for it. They are also kept
  // only while the list exists, that is, between DataModuleCreate and DataModuleDestroy.
  if (AFlagAddForSearchString && siLangSearchStringList)
    siLangSearchStringList->append(ASiLang);
  siLangDispatcherGlobal->Attach(ASiLang);
}

void TDataModuleZvLangGlobal::siLangDispatcherGlobalLanguageChanged(QObject *) {
  // Language 1 and anything below it give 1; active language 3, for example, gives 2.
  GlobalLanguage = siLangDispatcherGlobal->ActiveLanguage() <= 1 ? 1 : 2;
}

void LoadGlobalTable(TsiLang *ASiLang, const QString &AFileName) {
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly))
    RaiseUnreadableTable(AFileName, file.errorString());
  const QByteArray data = file.readAll();
  // readAll reports a failed read only through error(), so the check has to come after the read.
  if (file.error() != QFileDevice::NoError)
    RaiseUnreadableTable(AFileName, file.errorString());
  if (!ASiLang->LoadTranslationData(data))
    RaiseUnreadableTable(AFileName, QStringLiteral("not a UTF-16 table with sections"));
}

void SetGlobalDispatcher(TsiLang *ASiLang) {
  // Windows may be built where the module was never started (tools, tests
  // of other units); they then simply stay untranslated.
  if (DataModuleZvLangGlobal)
    DataModuleZvLangGlobal->SetDispatcher(ASiLang, false);
}

void InitializeZvLangGlobalDataModule() {
  // The resource has to be registered before the module is built, because the module's constructor
  // reads the table from it.
  Q_INIT_RESOURCE(ZvLangGlobalDataModule);
  GlobalLanguage = 1;
  DataModuleZvLangGlobal = new TDataModuleZvLangGlobal(nullptr);
  Application().DialogText = [](const QString &AKey) {
    return DataModuleZvLangGlobal->siLangGlobal->GetText(siLangSection::DlgsCaptions, AKey);
  };
}

void FinalizeZvLangGlobalDataModule() {
  Application().DialogText = nullptr;
  delete DataModuleZvLangGlobal;
  DataModuleZvLangGlobal = nullptr;
}
