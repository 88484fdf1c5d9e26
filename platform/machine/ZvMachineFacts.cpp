/*
 * Maps a host path to a Windows path. It picks the drive whose cleaned folder is the longest
 * prefix of the cleaned absolute path, puts the drive letter in place of that prefix and turns
 * slashes into backslashes.
 */
#include "platform/machine/ZvMachineFacts.h"

#include "platform/machine/ZvPath.h"

#include <QDir>
#include <QFileInfo>

QString WindowsPathOnMachine(const QString &AHostPath, const TZvMachine &AMachine) {
  const QString host = QDir::cleanPath(QFileInfo(AHostPath).absoluteFilePath());
  QChar bestDrive;
  QString bestRoot;
  for (auto it = AMachine.Drives.constBegin(); it != AMachine.Drives.constEnd(); ++it) {
    const QString root = QDir::cleanPath(it.value());
    const bool holds = host == root || root == QLatin1String("/") ||
                       host.startsWith(root + QLatin1Char('/'));
    // Roots of equal length keep the first one found, which is the lowest letter in QMap order.
    if (holds && (bestRoot.isEmpty() || root.size() > bestRoot.size())) {
      bestDrive = it.key();
      bestRoot = root;
    }
  }
  if (bestRoot.isEmpty())
    return QString();
  // E.g. host /home/a/x with drive D at /home/a: the root has 7 characters, so mid(8) gives "x"
  // and the result is D:\x.
  QString rest = host.mid(bestRoot == QLatin1String("/") ? 1 : bestRoot.size() + 1);
  rest.replace(QLatin1Char('/'), PathDelim);
  if (rest.startsWith(PathDelim))
    rest.remove(0, 1);
  return QString(bestDrive) + QStringLiteral(":\\") + rest;
}
