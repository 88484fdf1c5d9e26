#pragma once
// The machine the progress window tests run on: a 1280 x 800 screen at 96
// pixels per inch without a taskbar, the language module started and the
// full-width look in force. Stops all of it when destroyed.
#include "tests/common/ZvTestMachine.h"

class TZvProgressTestMachine {
public:
  TZvProgressTestMachine();
  ~TZvProgressTestMachine();
  TZvProgressTestMachine(const TZvProgressTestMachine &) = delete;
  TZvProgressTestMachine &operator=(const TZvProgressTestMachine &) = delete;
  ZvTestMachine &Machine() { return FMachine; }

private:
  ZvTestMachine FMachine;
};
