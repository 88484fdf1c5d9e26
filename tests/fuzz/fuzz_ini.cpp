// Both paths of the ini loader on arbitrary bytes: the whole-file model and
// the single-value read and write. Any outcome but a crash or a sanitizer
// report is fine; a write must leave a file that loads again and holds it.
#include "platform/machine/ZvError.h"
#include "platform/machine/ZvFileSystem.h"
#include "platform/profile/ZvIniModel.h"
#include "platform/profile/ZvProfileFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {
QString Folder() {
  static const QString folder = [] {
    const QString path = QDir::tempPath() + QStringLiteral("/fuzz_ini.%1").arg(::getpid());
    QDir().mkpath(path);
    return path;
  }();
  return folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  const QByteArray bytes(reinterpret_cast<const char *>(AData), qsizetype(ASize));
  const TZvIniModel model = TZvIniModel::FromText(DecodeIniText(bytes));
  model.Save();
  for (const TZvIniSection &section : model.Sections())
    for (const QString &line : section.Lines)
      TZvIniModel::Value(section, TZvIniModel::KeyOf(line));

  const QString host = Folder() + QStringLiteral("/f.ini");
  QFile file(host);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    std::abort();
  file.write(bytes);
  file.close();
  const QString ini = WindowsPathFromHost(host);
  const QString section = model.Sections().isEmpty() ? QStringLiteral("S") : model.Sections().first().Name;
  QString value;
  GetPrivateProfileStringW(section, QStringLiteral("k"), QStringLiteral("d"), value, 2048, ini);
  if (WritePrivateProfileStringW(section, QStringLiteral("fuzz"), QStringLiteral("v"), ini)) {
    GetPrivateProfileStringW(section, QStringLiteral("fuzz"), QString(), value, 2048, ini);
    // A section name that looks like a comment cannot be found again.
    if (value != QLatin1String("v") && !section.startsWith(QLatin1Char(';')))
      std::abort();
  }
  try {
    ChangeIniFile(host, [&](TZvIniModel &AModel) {
      AModel.DeleteSection(section);
      return true;
    });
  } catch (const EZvError &) {
  }
  return 0;
}
