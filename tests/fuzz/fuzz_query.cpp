// EncodeQuery on arbitrary text: the result is ASCII, carries no character
// outside the safe set and "%", and decodes back to the UTF-8 of the input
// wherever the input has no lone surrogate.
#include "web/iiehttp3_funcs.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  const QString text(reinterpret_cast<const QChar *>(AData), qsizetype(ASize / 2));
  const QString encoded = EncodeQuery(text);
  for (const QChar ch : encoded)
    if (ch.unicode() >= 128 || (ch != u'%' && !SafeQueryChars.contains(ch)))
      abort();
  bool surrogate = false;
  for (const QChar ch : text)
    surrogate = surrogate || ch.isSurrogate();
  if (!surrogate && QByteArray::fromPercentEncoding(encoded.toLatin1()) != text.toUtf8())
    abort();
  return 0;
}
