#pragma once
// The process's start-up and shut-down: the shared units start in a fixed
// order before the main window exists and stop in the reverse order, on
// every way out of main.
#include <QList>

// One row of the sequence: Stop undoes Start and may be empty. A Start that
// raises has released what it made; its Stop is then not run.
struct TZvStartupStep {
  const char *Name;
  void (*Start)();
  void (*Stop)();
};

// The shared units' steps, in start order.
const QList<TZvStartupStep> &StartupSteps();

class TZvStartup {
public:
  // Runs the steps forwards. An error a step raises goes to the generic
  // error report and start-up goes on with the next step.
  explicit TZvStartup(const QList<TZvStartupStep> &ASteps = StartupSteps());
  // Stops the started steps backwards; an error a stop raises is reported
  // the same way and the next one still runs.
  ~TZvStartup();
  TZvStartup(const TZvStartup &) = delete;
  TZvStartup &operator=(const TZvStartup &) = delete;

private:
  QList<TZvStartupStep> FStarted;
};

// Makes the program's own resources (style, pictures) reachable.
void InitOrvaltoResources();
