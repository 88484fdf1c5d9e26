// The JSON member reader on arbitrary text: any outcome but a crash or a
// sanitizer report is fine (raising for a non-object is expected).
#include "platform/machine/ZvError.h"
#include "web/_ZvWebUtils.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char *>(AData), qsizetype(ASize));
  for (const char *key : {"DownloadUrl", "DownloadFileName", "TipoOperazione"}) {
    try {
      GetJsonStringValue(text, QString::fromLatin1(key));
    } catch (const EZvError &) {
    }
  }
  return 0;
}
