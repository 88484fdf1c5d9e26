// Operations of the settings store on one file, for bench/settings/run:
//   zvinibench <file> read|write <operations> <entries>
//   zvinibench <file> rename|import <operations> <entries>
// read and write: single values; key i of the file is "k<i>" in section
// "s<i / 20>". rename: RinominaSezione of the section "big" (one section of
// <entries> keys) to "moved" and back. import: ImportaFileIni of <file>.import
// (the same section of <entries> keys, new values). Prints the time per
// operation in microseconds and the peak resident memory in KiB.
#include "platform/machine/ZvFileSystem.h"
#include "settings/_ZvxIniFile.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: zvinibench <file> read|write <operations> <entries>\n");
    return 2;
  }
  const QString file = WindowsPathFromHost(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath());
  const QByteArray mode(argv[2]);
  const bool write = mode == "write";
  const int operations = atoi(argv[3]);
  const int entries = atoi(argv[4]);
  TZvxIniFile ini(file);
  QElapsedTimer clock;
  clock.start();
  qint64 found = 0;
  for (int i = 0; i < operations; ++i) {
    if (mode == "rename") {
      ini.RinominaSezione(i % 2 ? QStringLiteral("moved") : QStringLiteral("big"),
                          i % 2 ? QStringLiteral("big") : QStringLiteral("moved"));
      continue;
    }
    if (mode == "import") {
      if (!ini.ImportaFileIni(file + QStringLiteral(".import")))
        return 1;
      continue;
    }
    const int key = int((qint64(i) * 7919) % entries);
    const QString section = QStringLiteral("s%1").arg(key / 20);
    const QString name = QStringLiteral("k%1").arg(key);
    if (write)
      ini.ScriviValore(section, name, QStringLiteral("nuovo valore %1").arg(i));
    else
      found += ini.LeggiValore(section, name, QString()).isEmpty() ? 0 : 1;
  }
  const double perOperation = double(clock.nsecsElapsed()) / 1000.0 / operations;
  if (mode == "read" && found != operations) {
    std::fprintf(stderr, "only %lld of %d keys found\n", static_cast<long long>(found), operations);
    return 1;
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.2f %ld\n", perOperation, usage.ru_maxrss);
  return 0;
}
