#include "platform/ZvAnsiCodePage.h"

namespace {

// Bytes 80 to 9F; the five unassigned ones keep their own code, as Windows maps them.
const char16_t KHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                            0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                            0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char ToAnsi(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
    return char(c);
  for (int i = 0; i < 32; ++i)
    if (KHigh[i] == c)
      return char(0x80 + i);
  return '?';
}

} // namespace

QByteArray TextToAnsi(const QString &AText) {
  QByteArray bytes;
  bytes.reserve(AText.size());
  for (const QChar ch : AText)
    bytes += ToAnsi(ch.unicode());
  return bytes;
}

QString AnsiToText(const QByteArray &ABytes) {
  // Latin-1 agrees with the code page but for bytes 80 to 9F.
  QString text = QString::fromLatin1(ABytes);
  char16_t *units = reinterpret_cast<char16_t *>(text.data());
  for (qsizetype i = 0, n = text.size(); i < n; ++i)
    if (units[i] - 0x80u < 0x20u)
      units[i] = KHigh[units[i] - 0x80];
  return text;
}
