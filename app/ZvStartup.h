#pragma once
// The process's start-up and shut-down: the shared units start in a fixed
// order before the main window exists and stop in the reverse order.
class TZvStartup {
public:
  TZvStartup();
  ~TZvStartup();
  TZvStartup(const TZvStartup &) = delete;
  TZvStartup &operator=(const TZvStartup &) = delete;
};

// Makes the program's own resources (style, pictures) reachable.
void InitOrvaltoResources();
