/*
 * Reads a style resource as an ini file of colours into a palette, then applies it to the whole
 * application with the Fusion style. The dialog-hooking flag is kept here and read by the
 * file-open dialog.
 */
#include "platform/forms/ZvStyleManager.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QSettings>
#include <QStyleFactory>

namespace {
bool GDialogsHooked = true;

// Maps each ini key to the palette role it sets; the same table serves the Active and Disabled
// groups.
const struct {
  const char *Key;
  QPalette::ColorRole Role;
} KPaletteRoles[] = {
    {"Window", QPalette::Window},         {"WindowText", QPalette::WindowText},
    {"Base", QPalette::Base},             {"AlternateBase", QPalette::AlternateBase},
    {"Text", QPalette::Text},             {"Button", QPalette::Button},
    {"ButtonText", QPalette::ButtonText}, {"Highlight", QPalette::Highlight},
    {"HighlightedText", QPalette::HighlightedText}, {"Light", QPalette::Light},
    {"Midlight", QPalette::Midlight},     {"Mid", QPalette::Mid},
    {"Dark", QPalette::Dark},             {"Shadow", QPalette::Shadow},
    {"ToolTipBase", QPalette::ToolTipBase}, {"ToolTipText", QPalette::ToolTipText},
    {"PlaceholderText", QPalette::PlaceholderText},
};
} // namespace

bool TStyleManager::TrySetStyle(const QString &AName) {
  const QString resource = QStringLiteral(":/VCLSTYLE/") + AName;
  if (!QFile::exists(resource))
    return false;
  QSettings style(resource, QSettings::IniFormat);
  if (style.status() != QSettings::NoError)
    return false;
  QPalette palette;
  style.beginGroup(QStringLiteral("Active"));
  // setColor without a group sets the colour for every group. A missing or unparsable Active
  // colour fails the whole style before anything is applied.
  for (const auto &entry : KPaletteRoles) {
    const QColor color(style.value(QLatin1String(entry.Key)).toString());
    if (!color.isValid())
      return false;
    palette.setColor(entry.Role, color);
  }
  style.endGroup();
  style.beginGroup(QStringLiteral("Disabled"));
  // Disabled keys are optional; only keys named in the table are read, and each overrides the
  // colour set above for the disabled group.
  for (const QString &key : style.childKeys())
    for (const auto &entry : KPaletteRoles)
      if (key == QLatin1String(entry.Key))
        palette.setColor(QPalette::Disabled, entry.Role, QColor(style.value(key).toString()));
  style.endGroup();

  // Style and palette change only after the whole resource was read, so a false return leaves the
  // look as it was.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setPalette(palette);
  return true;
}

bool TStyleManager::DialogsHooked() { return GDialogsHooked; }

void TStyleManager::SetDialogsHooked(bool AHooked) { GDialogsHooked = AHooked; }
