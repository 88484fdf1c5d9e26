#pragma once
// Small helpers for the settings-file tests: raw bytes in and out of host files.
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
