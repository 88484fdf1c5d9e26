// DecodeResponseStream on arbitrary bodies, behind the gzip signature too so
// that both decoders see them: a damaged body may raise, nothing may crash.
#include "platform/machine/ZvError.h"
#include "web/iiehttp3_funcs.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  const QByteArray input(reinterpret_cast<const char *>(AData), qsizetype(ASize));
  const QByteArray signature("\x1F\x8B\x08\x00\x00\x00\x00\x00", 8);
  for (const QByteArray &start : {input, signature + input.mid(8)}) {
    for (const char method : {'G', 'Z', char(0)}) {
      QByteArray body = start;
      try {
        DecodeResponseStream(body, QStringLiteral("http://h/p"), method);
      } catch (const EZvError &) {
      }
    }
  }
  return 0;
}
