/*
 * Provides string helpers for '/'-separated host paths, and two ways to name hidden companion
 * files: from a hash of a file's last name step, or from its device and inode numbers.
 */
#include "platform/machine/ZvHostPath.h"

#include <QCryptographicHash>
#include <QFile>

QString JoinHostPath(const QString &AFolder, const QString &AName) {
  return AFolder.endsWith(QLatin1Char('/')) ? AFolder + AName : AFolder + QLatin1Char('/') + AName;
}

QString HostFolderOf(const QString &AHostPath) {
  const qsizetype slash = AHostPath.lastIndexOf(QLatin1Char('/'));
  // For example, "a" gives ".", "/a" gives "/", and "/x/a" gives "/x".
  return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : AHostPath.left(slash);
}

QString HostNameOf(const QString &AHostPath) { return AHostPath.mid(AHostPath.lastIndexOf(QLatin1Char('/')) + 1); }

QString HostSiblingOf(const QString &AHostPath, const QString &AName) {
  return AHostPath.left(AHostPath.lastIndexOf(QLatin1Char('/')) + 1) + AName;
}

QString HiddenNameFor(const QString &AHostPath, QLatin1String AKind) {
  // SHA-1 of the last step's encoded bytes, cut to 16 hex digits. The folder is not hashed, so
  // equal names in different folders give the same hidden name, each placed beside its own file.
  const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(HostNameOf(AHostPath)), QCryptographicHash::Sha1);
  return AKind + QString::fromLatin1(hash.toHex().left(16));
}

QString HiddenNameForFile(QLatin1String AKind, quint64 ADevice, quint64 AInode) {
  // Device 2051 and inode 500 give the kind, then "803.1f4".
  return AKind + QStringLiteral("%1.%2").arg(ADevice, 0, 16).arg(AInode, 0, 16);
}
