// Single reads or writes of the settings store on one file, for bench/settings/run:
//   zvinibench <file> read|write <operations> <entries>
// Key i of the file is "k<i>" in section "s<i / 20>". Prints the time per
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
  const bool write = QByteArray(argv[2]) == "write";
  const int operations = atoi(argv[3]);
  const int entries = atoi(argv[4]);
  TZvxIniFile ini(file);
  QElapsedTimer clock;
  clock.start();
  qint64 found = 0;
  for (int i = 0; i < operations; ++i) {
    const int key = int((qint64(i) * 7919) % entries);
    const QString section = QStringLiteral("s%1").arg(key / 20);
    const QString name = QStringLiteral("k%1").arg(key);
    if (write)
      ini.ScriviValore(section, name, QStringLiteral("nuovo valore %1").arg(i));
    else
      found += ini.LeggiValore(section, name, QString()).isEmpty() ? 0 : 1;
  }
  const double perOperation = double(clock.nsecsElapsed()) / 1000.0 / operations;
  if (!write && found != operations) {
    std::fprintf(stderr, "only %lld of %d keys found\n", static_cast<long long>(found), operations);
    return 1;
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.2f %ld\n", perOperation, usage.ru_maxrss);
  return 0;
}
