#pragma once
// The suite's global language module: the global translation table and the
// dispatcher every translated window attaches to.
#include <QList>
#include <QObject>
#include <memory>

class TsiLang;
class TsiLangDispatcher;

class TDataModuleZvLangGlobal : public QObject {
public:
  explicit TDataModuleZvLangGlobal(QObject *AOwner);
  ~TDataModuleZvLangGlobal() override;

  TsiLang *siLangGlobal;
  TsiLangDispatcher *siLangDispatcherGlobal;
  // Translators searched for strings; not owned.
  std::unique_ptr<QList<TsiLang *>> siLangSearchStringList;

  void DataModuleCreate(QObject *Sender);
  void DataModuleDestroy(QObject *Sender);
  void SetDispatcher(TsiLang *ASiLang, bool AFlagAddForSearchString);
  void siLangDispatcherGlobalLanguageChanged(QObject *Sender);
};

extern TDataModuleZvLangGlobal *DataModuleZvLangGlobal;
// 1 while the active language is the first (Italian), 2 for any other.
extern qint32 GlobalLanguage;

// Loads the table stored in AFileName into ASiLang; raises EZvError when the
// file cannot be read or holds no table. The module's creation loads the
// global table so, and start-up reports such an error.
void LoadGlobalTable(TsiLang *ASiLang, const QString &AFileName);

// Attaches a window's translator to the global dispatcher.
void SetGlobalDispatcher(TsiLang *ASiLang);

void InitializeZvLangGlobalDataModule();
void FinalizeZvLangGlobalDataModule();
