/*
 * Helpers that work on host files for tests. Written creates the parent folders, writes, flushes
 * and may add the owner execute bit; WriteTestFile turns a failure into a QTest failure at the
 * caller's line, which the default source_location argument captures. The mode, owner and link
 * helpers return only whether the system call succeeded. AccessListValue serializes access-list
 * entries after a version header.
 */
#include "ZvTestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

namespace {
bool Written(const QString &AHostPath, const QByteArray &AContent, bool AExecutable, QString &AError) {
  if (!QDir().mkpath(QFileInfo(AHostPath).absolutePath())) {
    AError = QStringLiteral("cannot make its folder");
    return false;
  }
  QFile file(AHostPath);
  const bool written = file.open(QIODevice::WriteOnly) && file.write(AContent) == AContent.size() && file.flush() &&
                       (!AExecutable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
  // Read after the whole chain, so the text describes whichever step failed.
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
  // qFail only records the failure, so the false return lets the caller stop.
  QTest::qFail(qPrintable(QStringLiteral("cannot write the test file %1: %2").arg(AHostPath, error)), ACaller.file_name(),
               int(ACaller.line()));
  return false;
}

QStringList Entries(const QString &AHostFolder) {
  // Sorted by name, with "." and ".." left out.
  return QDir(AHostFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool SetMode(const QString &AHostPath, mode_t AMode) { return ::chmod(QFile::encodeName(AHostPath).constData(), AMode) == 0; }

bool SetOwner(const QString &AHostPath, uid_t AUser, gid_t AGroup) {
  return ::chown(QFile::encodeName(AHostPath).constData(), AUser, AGroup) == 0;
}

bool HardLink(const QString &AHostPath, const QString &ANewName) {
  return ::link(QFile::encodeName(AHostPath).constData(), QFile::encodeName(ANewName).constData()) == 0;
}

bool SymLink(const QString &ATarget, const QString &ALinkName) {
  return ::symlink(QFile::encodeName(ATarget).constData(), QFile::encodeName(ALinkName).constData()) == 0;
}

QByteArray AccessListValue(std::initializer_list<TAccessListEntry> AEntries) {
  QByteArray value("\x02\0\0\0", 4); // the format's version
  for (const TAccessListEntry &entry : AEntries) {
    char raw[8];
    // Each entry takes 8 little-endian bytes: tag at 0, permissions at 2, id at 4. Two entries
    // give 4 + 16 = 20 bytes.
    qToLittleEndian(entry.Tag, raw);
    qToLittleEndian(entry.Permissions, raw + 2);
    qToLittleEndian(entry.Id, raw + 4);
    value.append(raw, sizeof raw);
  }
  return value;
}
