#pragma once
// Benchmark programs take host paths on their command line; the code they
// measure takes Windows paths of the stand-in machine.
#include "platform/machine/ZvFileSystem.h"

#include <QFileInfo>
#include <QString>

inline QString WinPath(const char *AHostPath) {
  return WindowsPathFromHost(QFileInfo(QString::fromLocal8Bit(AHostPath)).absoluteFilePath());
}
