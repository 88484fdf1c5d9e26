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

// Raises the last operating-system error of the stand-in machine.
[[noreturn]] void RaiseLastOSError();
// The running program file as a Windows path.
QString GetModuleFileName();
