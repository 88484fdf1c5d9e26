#pragma once
// Small helpers for the settings-file tests: raw bytes in and out of host
// files, and the lines or keys of a section.
#include "settings/_ZvxIniFile.h"

#include <QByteArray>
#include <QFile>
#include <QString>

inline void WriteBytes(const QString &AHostPath, const QByteArray &ABytes) {
  QFile file(AHostPath);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    file.write(ABytes);
}

inline QByteArray ReadBytes(const QString &AHostPath) {
  QFile file(AHostPath);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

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
