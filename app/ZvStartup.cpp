/*
 * Defines the ordered shared-unit steps and runs them. The TZvStartup constructor starts each step
 * through RunReporting and records only those whose Start returned. The destructor stops the
 * recorded steps in reverse order, so a step whose Start raised never has its Stop run.
 */
#include "ZvStartup.h"

#include "ZvDiagnosticsSwitch.h"

#include "files/ZvProgressbarForm.h"
#include "files/ZvSharedFoldersStartup.h"
#include "files/_ZvFileUtils.h"
#include "lang/ZvLangGlobalDataModule.h"
#include "platform/forms/ZvApplication.h"
#include "platform/machine/ZvFormatSettings.h"
#include "platform/machine/ZvMachine.h"
#include "settings/_ZvProductManager.h"
#include "web/_ZvWebUtils.h"

#include <QtGlobal>

namespace {
// Runs one start or stop; an error it raises goes to the generic error report.
bool RunReporting(void (*AWork)()) {
  // Only std::exception is caught. The bool tells the constructor whether to record the step.
  try {
    AWork();
    return true;
  } catch (const std::exception &E) {
    Application().ShowException(E);
    return false;
  }
}
} // namespace

void InitOrvaltoResources() { Q_INIT_RESOURCE(OrvaltoResources); }

const QList<TZvStartupStep> &StartupSteps() {
  // A function-local static builds the list once, on the first call. The capture-less lambda
  // converts to the plain function pointer the struct holds.
  static const QList<TZvStartupStep> steps = {
      {"language module", InitializeZvLangGlobalDataModule, FinalizeZvLangGlobalDataModule},
      {"progress state", InitializeZvProgressbarForm, FinalizeZvProgressbarForm},
      {"file utilities", InitializeZvFileUtils, FinalizeZvFileUtils},
      {"product catalogue", InitializeZvProductManager, FinalizeZvProductManager},
      {"shared folders", InitializeZvSharedFolders, FinalizeZvSharedFolders},
      {"catalogue entries and progress style", InitializeZarvexProducts, FinalizeZarvexProducts},
      {"diagnostics switch", ReadDiagnosticsSwitch, ClearDiagnosticsSwitch},
      // After every step that reads settings: from here on numbers use ".".
      {"decimal separator", [] { FormatSettings().DecimalSeparator = QLatin1Char('.'); }, nullptr},
      {"script request manager", InitializeGlobalHttpManager, FinalizeGlobalHttpManager},
  };
  return steps;
}

TZvStartup::TZvStartup(const QList<TZvStartupStep> &ASteps) {
  InitOrvaltoResources();
  Machine(); // made before any thread can ask for it
  // A failed Start does not halt the sequence, so later steps still start.
  for (const TZvStartupStep &step : ASteps)
    if (RunReporting(step.Start))
      FStarted.append(step);
}

TZvStartup::~TZvStartup() {
  // Walking from crbegin, the last started step stops first. A null Stop, such as the decimal
  // separator's, is skipped.
  for (auto step = FStarted.crbegin(); step != FStarted.crend(); ++step)
    if (step->Stop)
      RunReporting(step->Stop);
}
