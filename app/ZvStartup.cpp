#include "ZvStartup.h"

#include "files/ZvProgressbarForm.h"
#include "lang/ZvLangGlobalDataModule.h"
#include "settings/_ZvDisplayUtils.h"

#include <QtGlobal>

void InitOrvaltoResources() { Q_INIT_RESOURCE(OrvaltoResources); }

TZvStartup::TZvStartup() {
  InitOrvaltoResources();
  InitializeZvLangGlobalDataModule();
  InitializeZvProgressbarForm();
  SetFullWidthProgressStyle(true);
}

TZvStartup::~TZvStartup() {
  FinalizeZvProgressbarForm();
  FinalizeZvLangGlobalDataModule();
}
