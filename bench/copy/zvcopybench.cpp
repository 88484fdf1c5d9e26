// Runs one copy on host paths for bench/copy/run:
//   zvcopybench file <source> <dest>             CopyFileWithProgress, no progress
//   zvcopybench file-progress <source> <dest>    the same with the progress window
//   zvcopybench file-progress-nofade ...         the same without the window's fades
//   zvcopybench folder <source> <dest>           CopyFolder (short form)
// It prints the seconds the call took (the Qt start-up of the process is
// not the copy's cost).
#include "bench/lib/ZvBenchPaths.h"
#include "files/ZvProgressbarForm.h"
#include "files/_ZvFileUtils.h"
#include "lang/ZvLangGlobalDataModule.h"
#include "platform/machine/ZvError.h"
#include "platform/machine/ZvFileSystem.h"
#include "settings/_ZvDisplayUtils.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zvcopybench file|file-progress|file-progress-nofade|folder <source> <dest>\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QByteArray mode = argv[1];
  const QString source = WinPath(argv[2]);
  const QString dest = WinPath(argv[3]);
  // As the program starts: language module, progress state, full-width look.
  InitializeZvLangGlobalDataModule();
  InitializeZvProgressbarForm();
  SetFullWidthProgressStyle(mode != "file-progress-nofade");
  try {
    QElapsedTimer timer;
    timer.start();
    bool ok = false;
    if (mode == "file")
      ok = CopyFileWithProgress(source, dest, false, false);
    else if (mode == "file-progress" || mode == "file-progress-nofade")
      ok = CopyFileWithProgress(source, dest, false, true);
    else if (mode == "folder")
      ok = CopyFolder(source, dest);
    else
      return 2;
    std::printf("%.4f\n", timer.nsecsElapsed() / 1e9);
    FinalizeZvProgressbarForm();
    FinalizeZvLangGlobalDataModule();
    return ok ? 0 : 1;
  } catch (const EZvError &E) {
    std::fprintf(stderr, "%s\n", qPrintable(E.Message()));
    return 1;
  }
}
