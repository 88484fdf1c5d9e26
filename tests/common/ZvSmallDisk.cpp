/*
 * Mounts a size-limited file system on a folder. Either tmpfs is mounted directly with a size
 * option, or a file of ABytes is formatted as mixed-mode btrfs and loop-mounted with the mount
 * tool. The destructor unmounts only when mounting succeeded, and MNT_DETACH keeps open files from
 * blocking it.
 */
#include "ZvSmallDisk.h"

#include "ZvTestTools.h"

#include <QDir>
#include <QFile>

#include <sys/mount.h>
#include <unistd.h>

TSmallDisk::TSmallDisk(const QString &AFolder, qint64 ABytes, const QString &AType) : FFolder(AFolder) {
  QDir().mkpath(AFolder);
  if (AType == QLatin1String("tmpfs")) {
    FMounted = ::mount("tmpfs", QFile::encodeName(AFolder).constData(), "tmpfs", 0,
                       ("size=" + QByteArray::number(ABytes)).constData()) == 0;
    return;
  }
  const QString image = AFolder + QStringLiteral(".img");
  QFile file(image);
  if (!file.open(QIODevice::WriteOnly) || !file.resize(ABytes))
    return;
  file.close();
  FMounted = RunTool(QStringLiteral("mkfs.btrfs"), {"-q", "-f", "--mixed", image}).Exit == 0 &&
             RunTool(QStringLiteral("mount"), {"-o", "loop", image, AFolder}).Exit == 0;
}

TSmallDisk::~TSmallDisk() {
  if (FMounted)
    ::umount2(QFile::encodeName(FFolder).constData(), MNT_DETACH);
}

void TSmallDisk::Fill(qint64 AFree) {
  QFile filler(FFolder + QStringLiteral("/filler"));
  filler.open(QIODevice::WriteOnly);
  const QByteArray block(64 << 10, '\xA5');
  // Writes 64 KiB blocks until a write comes up short or a flush fails, which means the file
  // system is full.
  while (filler.write(block) == block.size() && filler.flush())
    ;
  filler.close();
  // Shrinking the full filler by AFree frees about that much: at 1000000 bytes written and AFree
  // 4096, it keeps 995904.
  filler.resize(qMax<qint64>(0, filler.size() - AFree));
  ::sync();
}
