/*
 * Builds the default machine from what this host shows: the home folder and the root as drives C
 * and Z, mounted removable media as further drives, and per-user file locations from the XDG
 * variables. Removable media are found by listing the per-user mount folders, matching each
 * against /proc/self/mountinfo for its device number, and reading that device's removable flag in
 * sysfs. DefaultMachine adds all drives before converting the current and Documents folders,
 * because that conversion goes through the drives.
 */
#include "platform/machine/ZvHostDiscovery.h"

#include "platform/machine/ZvHostPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

namespace {
QString UserName() {
  // The password database is asked first; USER covers a uid that has no entry there.
  if (const passwd *pw = ::getpwuid(::getuid()))
    return QString::fromLocal8Bit(pw->pw_name);
  return qEnvironmentVariable("USER");
}

// Spaces and the like in mount points are written as "\ooo" octal escapes.
QByteArray Unescaped(const QByteArray &AText) {
  QByteArray result;
  for (qsizetype i = 0; i < AText.size(); ++i) {
    // The check requires three characters after the backslash. For example, "my\040disk" becomes
    // "my disk".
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
    // Field 2 is the device's major:minor and field 4 is the mount point. Shorter lines, including
    // the empty last one, are skipped.
    if (fields.size() < 5)
      continue;
    result.insert(QFile::decodeName(Unescaped(fields[4])), QString::fromLatin1(fields[2]));
  }
  return result;
}

// A partition's "removable" flag lives with its whole disk.
bool DeviceIsRemovable(const QString &AMajorMinor) {
  // The sysfs entry is a link, and resolving it gives the device folder. For a partition, that
  // folder's parent is the whole disk.
  const QString device = QFileInfo(QStringLiteral("/sys/dev/block/") + AMajorMinor).canonicalFilePath();
  if (device.isEmpty())
    return false;
  // The device's own flag is tried first, then its parent's; the first one that opens decides.
  for (const QString &folder : {device, HostFolderOf(device)}) {
    QFile flag(folder + QStringLiteral("/removable"));
    if (flag.open(QIODevice::ReadOnly))
      return flag.readAll().trimmed() == "1";
  }
  return false;
}

QChar NextFreeLetter(const TZvMachine &AMachine) {
  // Only D to Y are handed out. A null QChar means every one of them is taken.
  for (char letter = 'D'; letter <= 'Y'; ++letter)
    if (!AMachine.Drives.contains(QLatin1Char(letter)))
      return QLatin1Char(letter);
  return QChar();
}

// An XDG base folder from the environment; relative values are ignored, as
// the XDG rules ask.
QString XdgFolder(const char *AVariable) {
  const QString value = qEnvironmentVariable(AVariable);
  return QDir::isAbsolutePath(value) ? value : QString();
}

QString DataHome() {
  const QString data = XdgFolder("XDG_DATA_HOME");
  return data.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : data;
}
} // namespace

void AddHostRemovableMedia(TZvMachine &AMachine) {
  const QString user = UserName();
  if (user.isEmpty())
    return;
  const QMap<QString, QString> mounts = MountedDevices();
  // Both mount roots are scanned in turn, and names within each in name order, so letters are
  // given in that order.
  for (const QString &base : {QStringLiteral("/media/") + user, QStringLiteral("/run/media/") + user}) {
    const QStringList names = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
      const QString point = JoinHostPath(base, name);
      if (!mounts.contains(point) || !DeviceIsRemovable(mounts.value(point)))
        continue;
      const QChar letter = NextFreeLetter(AMachine);
      // With no letter left, no further media are added.
      if (letter.isNull())
        return;
      AMachine.Drives.insert(letter, point);
      AMachine.DriveTypes.insert(letter, TZvDriveType::Removable);
    }
  }
}

QString HostDocumentsFolder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // An empty or relative answer falls back to ~/Documents.
  return QDir::isAbsolutePath(documents) ? documents : QDir::homePath() + QStringLiteral("/Documents");
}

QString HostMessageTableFile() {
  const QString runtime = XdgFolder("XDG_RUNTIME_DIR");
  // The runtime folder is preferred; without an absolute XDG_RUNTIME_DIR the file goes under the
  // data home.
  if (!runtime.isEmpty())
    return runtime + QStringLiteral("/zarvex-window-messages");
  return DataHome() + QStringLiteral("/Zarvex/window-messages");
}

TZvMachine DefaultMachine() {
  TZvMachine m;
  m.Drives.insert('C', QDir::homePath());
  m.Drives.insert('Z', QStringLiteral("/"));
  m.WindowsFolder = QStringLiteral("C:\\Windows");
  // The answer is Yes when Qt's architecture name contains "64", as "x86_64" and "arm64" do.
  m.Wow64 = QSysInfo::currentCpuArchitecture().contains(QLatin1String("64")) ? TZvWow64Answer::Yes
                                                                            : TZvWow64Answer::No;
  AddHostRemovableMedia(m);
  // The current folder and Documents are seen through the drives just set.
  m.CurrentFolder = WindowsPathOnMachine(QDir::currentPath(), m);
  m.DocumentsFolder = WindowsPathOnMachine(HostDocumentsFolder(), m);
  m.MessageTableFile = HostMessageTableFile();
  m.RegistryFile = DefaultRegistryFile();
  return m;
}

QString DefaultRegistryFile() { return DataHome() + QStringLiteral("/Zarvex/registry.sqlite3"); }
