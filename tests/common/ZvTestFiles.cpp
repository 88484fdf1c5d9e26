#include "ZvTestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {
bool Written(const QString &AHostPath, const QByteArray &AContent, bool AExecutable, QString &AError) {
  if (!QDir().mkpath(QFileInfo(AHostPath).absolutePath())) {
    AError = QStringLiteral("cannot make its folder");
    return false;
  }
  QFile file(AHostPath);
  const bool written = file.open(QIODevice::WriteOnly) && file.write(AContent) == AContent.size() && file.flush() &&
                       (!AExecutable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
  AError = file.errorString();
  return written;
}
} // namespace

QByteArray ReadTestFile(const QString &AHostPath) {
  QFile file(AHostPath);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool WriteTestFile(const QString &AHostPath, const QByteArray &AContent, bool AExecutable,
                   std::source_location ACaller) {
  QString error;
  if (Written(AHostPath, AContent, AExecutable, error))
    return true;
  QTest::qFail(qPrintable(QStringLiteral("cannot write the test file %1: %2").arg(AHostPath, error)), ACaller.file_name(),
               int(ACaller.line()));
  return false;
}

QStringList Entries(const QString &AHostFolder) {
  return QDir(AHostFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
