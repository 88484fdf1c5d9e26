#pragma once
// A small file system of its own mounted on a host folder for the life of
// the object, for full-disk cases: a tmpfs, or btrfs on a loop device (which
// needs new room for every rewrite). Mounting needs root; Mounted() tells
// whether it worked, and a test skips where it did not.
#include <QString>

class TSmallDisk {
public:
  // ABytes of room on AFolder, made when missing. AType is "tmpfs" or
  // "btrfs", whose image is a file beside the folder.
  TSmallDisk(const QString &AFolder, qint64 ABytes, const QString &AType = QStringLiteral("tmpfs"));
  ~TSmallDisk();
  TSmallDisk(const TSmallDisk &) = delete;
  TSmallDisk &operator=(const TSmallDisk &) = delete;
  bool Mounted() const { return FMounted; }

  // Fills the disk up to AFree bytes left over (as near as the file system lets it).
  void Fill(qint64 AFree);

private:
  QString FFolder;
  bool FMounted = false;
};
