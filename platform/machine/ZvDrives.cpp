#include "platform/machine/ZvDrives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

namespace {
QString UserName() {
  if (const passwd *pw = ::getpwuid(::getuid()))
    return QString::fromLocal8Bit(pw->pw_name);
  return qEnvironmentVariable("USER");
}

// Spaces and the like in mount points are written as "\ooo" octal escapes.
QByteArray Unescaped(const QByteArray &AText) {
  QByteArray result;
  for (qsizetype i = 0; i < AText.size(); ++i) {
    if (AText[i] == '\\' && i + 3 < AText.size()) {
      bool ok = false;
      const int code = AText.mid(i + 1, 3).toInt(&ok, 8);
      if (ok) {
        result.append(char(code));
        i += 3;
        continue;
      }
    }
    result.append(AText[i]);
  }
  return result;
}

// Mount points of /proc/self/mountinfo with their "major:minor" devices.
QMap<QString, QString> MountedDevices() {
  QMap<QString, QString> result;
  QFile info(QStringLiteral("/proc/self/mountinfo"));
  if (!info.open(QIODevice::ReadOnly))
    return result;
  for (const QByteArray &line : info.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() < 5)
      continue;
    result.insert(QFile::decodeName(Unescaped(fields[4])), QString::fromLatin1(fields[2]));
  }
  return result;
}

// A partition's "removable" flag lives with its whole disk.
bool DeviceIsRemovable(const QString &AMajorMinor) {
  const QString device = QFileInfo(QStringLiteral("/sys/dev/block/") + AMajorMinor).canonicalFilePath();
  if (device.isEmpty())
    return false;
  for (const QString &folder : {device, QFileInfo(device).path()}) {
    QFile flag(folder + QStringLiteral("/removable"));
    if (flag.open(QIODevice::ReadOnly))
      return flag.readAll().trimmed() == "1";
  }
  return false;
}

QChar NextFreeLetter(const TZvMachine &AMachine) {
  for (char letter = 'D'; letter <= 'Y'; ++letter)
    if (!AMachine.Drives.contains(QLatin1Char(letter)))
      return QLatin1Char(letter);
  return QChar();
}

QChar DriveLetter(const QString &APath) {
  return APath.isEmpty() ? QChar() : APath[0].toUpper();
}
} // namespace

quint32 GetLogicalDriveStringsW(quint32 ABufferLength, QString &ABuffer) {
  QString list;
  for (auto it = Machine().Drives.constBegin(); it != Machine().Drives.constEnd(); ++it)
    list += QString(it.key()) + QStringLiteral(":\\") + QChar(0);
  if (quint32(list.size()) + 1 > ABufferLength)
    return quint32(list.size()) + 1;
  ABuffer = list + QChar(0);
  return quint32(list.size());
}

quint32 GetDriveTypeW(const QString &ARootPathName) {
  const QChar letter = DriveLetter(ARootPathName);
  if (letter.isNull() || !Machine().Drives.contains(letter))
    return DRIVE_NO_ROOT_DIR;
  switch (Machine().DriveTypes.value(letter, TZvDriveType::Fixed)) {
  case TZvDriveType::Fixed: return DRIVE_FIXED;
  case TZvDriveType::Removable: return DRIVE_REMOVABLE;
  case TZvDriveType::Remote: return DRIVE_REMOTE;
  case TZvDriveType::CDRom: return DRIVE_CDROM;
  case TZvDriveType::RamDisk: return DRIVE_RAMDISK;
  }
  return DRIVE_UNKNOWN;
}

QString GetPersonalFolder() { return Machine().DocumentsFolder; }

void AddHostRemovableMedia(TZvMachine &AMachine) {
  const QString user = UserName();
  if (user.isEmpty())
    return;
  const QMap<QString, QString> mounts = MountedDevices();
  for (const QString &base : {QStringLiteral("/media/") + user, QStringLiteral("/run/media/") + user}) {
    const QStringList names = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
      const QString point = base + QLatin1Char('/') + name;
      if (!mounts.contains(point) || !DeviceIsRemovable(mounts.value(point)))
        continue;
      const QChar letter = NextFreeLetter(AMachine);
      if (letter.isNull())
        return;
      AMachine.Drives.insert(letter, point);
      AMachine.DriveTypes.insert(letter, TZvDriveType::Removable);
    }
  }
}

QString HostDocumentsFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}
