/*
 * Sets up the fixed screen and the language module for the progress window tests in the
 * constructor and stops the module in the destructor.
 */
#include "ZvProgressTestMachine.h"

#include "lang/ZvLangGlobalDataModule.h"
#include "settings/_ZvDisplayUtils.h"

TZvProgressTestMachine::TZvProgressTestMachine() {
  FMachine.Settings().Screen.Size = QSize(1280, 800);
  FMachine.Settings().Screen.PixelsPerInch = 96;
  FMachine.Settings().Screen.Taskbar = QRect();
  // The three screen settings take effect together, before the language module and the look are
  // set.
  FMachine.Apply();
  InitializeZvLangGlobalDataModule();
  SetFullWidthProgressStyle(true);
}

// Only the language module is stopped; the ZvTestMachine member is destroyed after it.
TZvProgressTestMachine::~TZvProgressTestMachine() { FinalizeZvLangGlobalDataModule(); }
