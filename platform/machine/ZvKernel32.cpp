/*
 * Answers kernel32 questions from the machine in force, not from the running system. Its Wow64
 * answer decides whether the library loads, whether IsWow64Process exists and what that call
 * returns. RaiseLastOSError always throws EZvOSError with ERROR_ACCESS_DENIED. GetModuleFileName
 * uses the machine's configured path when it has one and otherwise converts the host program path.
 */
#include "platform/machine/ZvKernel32.h"

#include "platform/machine/ZvError.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/machine/ZvMachine.h"
#include "platform/machine/ZvWindowsErrors.h"

#include <QCoreApplication>

TZvKernel32::TZvKernel32() : FLoaded(Machine().Wow64 != TZvWow64Answer::LibraryMissing) {}

bool TZvKernel32::HasIsWow64Process() const {
  return FLoaded && Machine().Wow64 != TZvWow64Answer::FunctionMissing;
}

bool TZvKernel32::IsWow64Process(bool &AWow64) const {
  if (Machine().Wow64 == TZvWow64Answer::CallFails)
    return false;
  AWow64 = Machine().Wow64 == TZvWow64Answer::Yes;
  return true;
}

void RaiseLastOSError() {
  // The only failing calls of the stand-in are the kernel32 ones above.
  throw EZvOSError(ERROR_ACCESS_DENIED, QStringLiteral("System Error.  Code: 5.\r\nAccesso negato."));
}

QString GetModuleFileName() {
  if (!Machine().ModuleFileName.isEmpty())
    return Machine().ModuleFileName;
  return WindowsPathFromHost(QCoreApplication::applicationFilePath());
}
