#include "ZvLangGlobalDataModule.h"

#include "platform/forms/ZvApplication.h"
#include "platform/forms/siLang.h"

#include <QFile>

TDataModuleZvLangGlobal *DataModuleZvLangGlobal = nullptr;
qint32 GlobalLanguage = 1;

namespace {
const QStringList LangNames = {QStringLiteral("Italiano"), QStringLiteral("Inglese"),
                               QStringLiteral("Francese")};

QByteArray GlobalTable() {
  QFile file(QStringLiteral(":/lang/ZvLangGlobalDataModule.sil"));
  file.open(QIODevice::ReadOnly);
  return file.readAll();
}
} // namespace

TDataModuleZvLangGlobal::TDataModuleZvLangGlobal(QObject *AOwner)
    : QObject(AOwner), siLangGlobal(new TsiLang(this)),
      siLangDispatcherGlobal(new TsiLangDispatcher(this)) {
  siLangGlobal->LangNames = LangNames;
  siLangGlobal->UseDefaultLanguage = true;
  siLangGlobal->LoadTranslationData(GlobalTable());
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
  if (AFlagAddForSearchString && siLangSearchStringList)
    siLangSearchStringList->append(ASiLang);
  siLangDispatcherGlobal->Attach(ASiLang);
}

void TDataModuleZvLangGlobal::siLangDispatcherGlobalLanguageChanged(QObject *) {
  GlobalLanguage = siLangDispatcherGlobal->ActiveLanguage() <= 1 ? 1 : 2;
}

void SetGlobalDispatcher(TsiLang *ASiLang) {
  // Windows may be built where the module was never started (tools, tests
  // of other units); they then simply stay untranslated.
  if (DataModuleZvLangGlobal)
    DataModuleZvLangGlobal->SetDispatcher(ASiLang, false);
}

void InitializeZvLangGlobalDataModule() {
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
