// The zip reader on arbitrary bytes: the first byte picks the size of the
// reader's buffers (1 to 256 bytes, so that small inputs hold entries larger
// than the buffers), the rest is validated, opened, listed and extracted
// into a folder on a stand-in drive. Errors are expected; crashes, sanitizer
// reports and files outside the folder are not.
#include "files/ZvZipFile.h"
#include "platform/machine/ZvError.h"
#include "platform/machine/ZvMachine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {
QString DriveRoot() {
  static QTemporaryDir root;
  static const bool installed = [] {
    TZvMachine machine;
    machine.Drives.insert(QLatin1Char('C'), root.path());
    machine.CurrentFolder = QStringLiteral("C:\\");
    SetMachine(machine);
    return true;
  }();
  Q_UNUSED(installed);
  return root.path();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  if (ASize == 0)
    return 0;
  const qsizetype bufferSize = qsizetype(AData[0]) + 1;
  ++AData;
  --ASize;
  const QString root = DriveRoot();
  {
    QFile input(root + QStringLiteral("/in.zip"));
    if (!input.open(QIODevice::WriteOnly))
      std::abort();
    input.write(reinterpret_cast<const char *>(AData), qint64(ASize));
  }
  const QString zipName = QStringLiteral("C:\\in.zip");
  if (TZipFile::IsValid(zipName)) {
    TZipFile zip;
    zip.SetBufferSize(bufferSize);
    try {
      zip.Open(zipName, zmRead);
      for (int i = 0; i < zip.FileCount(); ++i)
        zip.IndexOf(zip.FileName(i));
      zip.ExtractAll(QStringLiteral("C:\\out\\"));
    } catch (const EZvError &) {
    }
  }
  // Everything written must be below C:\out.
  const QStringList left = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString &name : left)
    if (name != QLatin1String("in.zip") && name != QLatin1String("out"))
      std::abort();
  QDir(root + QStringLiteral("/out")).removeRecursively();
  return 0;
}
