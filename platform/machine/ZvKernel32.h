#pragma once
// The few kernel32 facts the program asks for, answered by the stand-in machine.
#include <QString>

// The loaded system library "kernel32.dll"; Loaded() is false when it cannot be.
class TZvKernel32 {
public:
  TZvKernel32();
  bool Loaded() const { return FLoaded; }
  bool HasIsWow64Process() const;
  // False when the call fails (see RaiseLastOSError).
  bool IsWow64Process(bool &AWow64) const;

private:
  bool FLoaded;
};

// The system's name; the stand-in keeps no last error: the two failures a
// machine can stage (no library, a failing IsWow64Process) both raise
// ERROR_ACCESS_DENIED with the system's text for it.
[[noreturn]] void RaiseLastOSError();
// The running program file as a Windows path.
QString GetModuleFileName();
