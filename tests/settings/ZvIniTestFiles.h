#pragma once
// Small helpers for the settings-file tests: raw bytes in and out of host
// files (the shared ones), and the lines or keys of a section.
#include "settings/_ZvxIniFile.h"
#include "tests/common/ZvTestFiles.h"

#include <QString>
#include <QStringList>

// The lines of a section (its key names with AKeys); the list is filled with
// a stale entry first, which the store must clear.
inline QStringList SectionLines(const TZvxIniFile &AIni, const QString &ASection, bool AKeys = false) {
  QStringList list{QStringLiteral("stale")};
  if (AKeys)
    AIni.LeggiChiaviSezione(ASection, list);
  else
    AIni.LeggiValoriSezione(ASection, list);
  return list;
}
