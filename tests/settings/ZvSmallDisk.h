#pragma once
// A tmpfs of ABytes mounted on a folder for the life of the object, for the
// full-disk cases of the settings tests (mounting needs root).
#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/mount.h>

class TSmallDisk {
public:
  TSmallDisk(const QString &AFolder, int ABytes) : FFolder(QFile::encodeName(AFolder)) {
    FMounted = ::mount("tmpfs", FFolder.constData(), "tmpfs", 0,
                       QByteArray("size=" + QByteArray::number(ABytes)).constData()) == 0;
  }
  ~TSmallDisk() {
    if (FMounted)
      ::umount2(FFolder.constData(), MNT_DETACH);
  }
  TSmallDisk(const TSmallDisk &) = delete;
  TSmallDisk &operator=(const TSmallDisk &) = delete;
  bool Mounted() const { return FMounted; }

private:
  QByteArray FFolder;
  bool FMounted = false;
};
