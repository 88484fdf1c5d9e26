// Runs one copy on host paths for bench/copy/run:
//   zvcopybench file <source> <dest>             CopyFileWithProgress, no progress
//   zvcopybench file-progress <source> <dest>    the same with the progress window
//   zvcopybench folder <source> <dest>           CopyFolder (short form)
#include "files/ZvProgressbarForm.h"
#include "files/_ZvFileUtils.h"
#include "lang/ZvLangGlobalDataModule.h"
#include "platform/ZvError.h"
#include "platform/ZvFileSystem.h"
#include "settings/_ZvDisplayUtils.h"

#include <QApplication>
#include <QFileInfo>
#include <cstdio>

namespace {
QString WinPath(const char *AHostPath) {
  return WindowsPathFromHost(QFileInfo(QString::fromLocal8Bit(AHostPath)).absoluteFilePath());
}
} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zvcopybench file|file-progress|folder <source> <dest>\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QByteArray mode = argv[1];
  try {
    if (mode == "file")
      return CopyFileWithProgress(WinPath(argv[2]), WinPath(argv[3]), false, false) ? 0 : 1;
    if (mode == "file-progress") {
      // As the program starts: language module, progress state, full-width look.
      InitializeZvLangGlobalDataModule();
      InitializeZvProgressbarForm();
      SetFullWidthProgressStyle(true);
      const bool ok = CopyFileWithProgress(WinPath(argv[2]), WinPath(argv[3]), false, true);
      FinalizeZvProgressbarForm();
      FinalizeZvLangGlobalDataModule();
      return ok ? 0 : 1;
    }
    if (mode == "folder")
      return CopyFolder(WinPath(argv[2]), WinPath(argv[3])) ? 0 : 1;
  } catch (const EZvError &E) {
    std::fprintf(stderr, "%s\n", qPrintable(E.Message()));
    return 1;
  }
  return 2;
}
