#include "ZvTestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QByteArray ReadTestFile(const QString &AHostPath) {
  QFile file(AHostPath);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool WriteTestFile(const QString &AHostPath, const QByteArray &AContent, bool AExecutable) {
  if (!QDir().mkpath(QFileInfo(AHostPath).absolutePath()))
    return false;
  QFile file(AHostPath);
  if (!file.open(QIODevice::WriteOnly) || file.write(AContent) != AContent.size())
    return false;
  return !AExecutable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}
