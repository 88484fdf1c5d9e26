/*
 * Answers the Windows drive queries from the machine's drive map and drive-type map, and returns
 * its Documents folder.
 */
#include "platform/machine/ZvDrives.h"

namespace {
QChar DriveLetter(const QString &APath) {
  return APath.isEmpty() ? QChar() : APath[0].toUpper();
}
} // namespace

quint32 GetLogicalDriveStringsW(quint32 ABufferLength, QString &ABuffer) {
  QString list;
  for (auto it = Machine().Drives.constBegin(); it != Machine().Drives.constEnd(); ++it)
    list += QString(it.key()) + QStringLiteral(":\\") + QChar(0);
  // The needed length counts the final NUL. With drives C and Z the list is "C:\" NUL "Z:\" NUL, 8
  // characters, so a buffer shorter than 9 gets 9 back; on success the result is 8.
  if (quint32(list.size()) + 1 > ABufferLength)
    return quint32(list.size()) + 1;
  ABuffer = list + QChar(0);
  return quint32(list.size());
}

quint32 GetDriveTypeW(const QString &ARootPathName) {
  const QChar letter = DriveLetter(ARootPathName);
  if (letter.isNull() || !Machine().Drives.contains(letter))
    return DRIVE_NO_ROOT_DIR;
  // A drive with no recorded type counts as fixed. A value the switch does not name falls through
  // to DRIVE_UNKNOWN.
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
