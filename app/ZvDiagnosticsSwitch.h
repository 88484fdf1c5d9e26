#pragma once
// The diagnostics switch of the suite, read once at start-up from
// HKEY_CURRENT_USER\SOFTWARE\ZARVEX\Common\ASCCOMDBG and held for the life of
// the process. Nothing in this program acts on it.
#include <QString>

struct TZvDiagnosticsSwitch {
  bool Active = false;
  QString CreateFileName;
  QString DestroyFileName;
  qint32 Action = 0;
};

const TZvDiagnosticsSwitch &DiagnosticsSwitch();
// Creates the key SOFTWARE\ZARVEX\Common when it is missing, then reads the
// switch. A value of another type, an "Action" that is not a decimal integer
// or a registry that cannot be used leaves the switch off; never raises.
void ReadDiagnosticsSwitch();
void ClearDiagnosticsSwitch();
