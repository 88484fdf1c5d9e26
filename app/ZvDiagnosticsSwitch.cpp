/*
 * Holds the suite's diagnostics switch in one file-level value. ReadDiagnosticsSwitch fills it
 * from the registry and swallows any EZvError. DiagnosticsSwitch hands out a reference to it, and
 * ClearDiagnosticsSwitch resets it to defaults.
 */
#include "ZvDiagnosticsSwitch.h"

#include "platform/profile/ZvRegistry.h"

namespace {
TZvDiagnosticsSwitch GSwitch;

const QString CommonKey = QStringLiteral("SOFTWARE\\ZARVEX\\Common");
const QString SwitchKey = QStringLiteral("SOFTWARE\\ZARVEX\\Common\\ASCCOMDBG");

// Raises ERegistryException for a value of another type or a bad "Action".
TZvDiagnosticsSwitch ReadSwitch(TRegistry &ARegistry) {
  TZvDiagnosticsSwitch result;
  if (!ARegistry.OpenKeyReadOnly(SwitchKey))
    return result;
  // Only an "Activate" string of exactly "1" turns the switch on. A missing value reads as "0".
  if (ARegistry.ReadString(QStringLiteral("Activate"), QStringLiteral("0")) != QLatin1String("1"))
    return result;
  result.CreateFileName = ARegistry.ReadString(QStringLiteral("CreateFileName"));
  result.DestroyFileName = ARegistry.ReadString(QStringLiteral("DestroyFileName"));
  const QString action = ARegistry.ReadString(QStringLiteral("Action"), QStringLiteral("0"));
  bool ok = false;
  // The value is parsed in base 10, so "12" gives 12 while "0x1" fails. The throw below is caught
  // in ReadDiagnosticsSwitch.
  result.Action = action.toInt(&ok, 10);
  if (!ok)
    throw ERegistryException(QStringLiteral("'%1' is not a valid integer value").arg(action));
  result.Active = true;
  return result;
}
} // namespace

const TZvDiagnosticsSwitch &DiagnosticsSwitch() { return GSwitch; }

void ReadDiagnosticsSwitch() {
  // The switch is reset first, so an early return or a caught error leaves it off.
  GSwitch = {};
  try {
    TRegistry registry(HKEY_CURRENT_USER);
    if (!registry.OpenKey(CommonKey, true))
      return;
    // The writable open only ensures that Common exists. It is closed before ReadSwitch opens the
    // switch key read-only.
    registry.CloseKey();
    GSwitch = ReadSwitch(registry);
  } catch (const EZvError &) {
    GSwitch = {}; // the switch stays off; nothing in this program uses it
  }
}

void ClearDiagnosticsSwitch() { GSwitch = {}; }
