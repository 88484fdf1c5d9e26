#pragma once
// Stand-in for the visual style manager: a named style carried as a
// resource of type VCLSTYLE (":/VCLSTYLE/<name>"), applied to the whole
// application. A style is an ini text of palette colours.
#include <QString>

class TStyleManager {
public:
  // Applies the named style; false when it is missing or unreadable, and
  // then the look stays as it was.
  static bool TrySetStyle(const QString &AName);
  // Whether system dialogs are drawn in the style too.
  static bool DialogsHooked();
  static void SetDialogsHooked(bool AHooked);
};
