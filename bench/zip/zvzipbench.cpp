// Runs one zip operation on host paths for bench/zip/run:
//   zvzipbench extract <archive> <folder>   ExtractZipFile
//   zvzipbench save <list file> <archive>   SaveFiles of the files listed, one a line
//   zvzipbench add <archive> <file>         Open, AddFile (replacing its entry), Close
#include "bench/lib/ZvBenchPaths.h"
#include "files/_ZvFileUtils.h"
#include "platform/machine/ZvError.h"
#include "platform/machine/ZvFileSystem.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zvzipbench extract <archive> <folder> | save <list file> <archive> | "
                         "add <archive> <file>\n");
    return 2;
  }
  const QByteArray mode = argv[1];
  try {
    if (mode == "extract")
      return ExtractZipFile(WinPath(argv[2]), WinPath(argv[3]), false) ? 0 : 1;
    if (mode == "save") {
      QFile list(QString::fromLocal8Bit(argv[2]));
      if (!list.open(QIODevice::ReadOnly))
        return 1;
      QStringList files;
      for (const QByteArray &line : list.readAll().split('\n'))
        if (!line.isEmpty())
          files.append(WinPath(line.constData()));
      TZvZipManager manager;
      return manager.SaveFiles(files, QString(), WinPath(argv[3]), false) ? 0 : 1;
    }
    if (mode == "add") {
      TZvZipManager manager;
      manager.Open(WinPath(argv[2]));
      manager.AddFile(WinPath(argv[3]));
      manager.Close();
      return 0;
    }
  } catch (const EZvError &E) {
    std::fprintf(stderr, "%s\n", qPrintable(E.Message()));
    return 1;
  }
  return 2;
}
