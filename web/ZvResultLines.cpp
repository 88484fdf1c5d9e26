#include "web/ZvResultLines.h"

#include "platform/machine/ZvAnsiCodePage.h"

namespace {

// Lines as a string list takes them: CR LF, CR or LF end a line; a line end
// at the very end adds no empty line.
template <typename TChar, typename TConvert>
QStringList SplitLines(const TChar *AData, qsizetype ASize, TConvert AConvert) {
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < ASize; ++i) {
    if (AData[i] != TChar('\r') && AData[i] != TChar('\n'))
      continue;
    lines.append(AConvert(AData + start, i - start));
    if (AData[i] == TChar('\r') && i + 1 < ASize && AData[i + 1] == TChar('\n'))
      ++i;
    start = i + 1;
  }
  if (start < ASize)
    lines.append(AConvert(AData + start, ASize - start));
  return lines;
}

// UTF-16 little-endian up to the first NUL unit; an odd last byte is not a
// character and is left out.
QString Utf16Text(const QByteArray &ABytes) {
  qsizetype count = ABytes.size() / 2;
  QString text(count, Qt::Uninitialized);
  for (qsizetype i = 0; i < count; ++i) { // little-endian whatever the host
    const char16_t unit = char16_t(uchar(ABytes[2 * i]) | uchar(ABytes[2 * i + 1]) << 8);
    if (unit == 0) {
      count = i;
      break;
    }
    text[i] = QChar(unit);
  }
  text.truncate(count);
  return text;
}

} // namespace

void TZvResultLines::Assign(const QByteArray &ABytes, TCharset ACharset) {
  FBytes = ABytes;
  FCharset = ACharset;
  FLines.clear();
  FMade = FBytes.isEmpty();
  std::lock_guard lock(FMutex);
  if (FRead)
    Make(); // a reference taken to the lines must show these ones
}

const QStringList &TZvResultLines::Lines() const {
  if (!FRead.load(std::memory_order_relaxed))
    FRead = true;
  if (FMade.load(std::memory_order_acquire))
    return FLines;
  std::lock_guard lock(FMutex);
  if (!FMade.load(std::memory_order_relaxed))
    Make();
  return FLines;
}

void TZvResultLines::Make() const {
  switch (FCharset) {
  case Utf8:
    FLines = SplitLines(FBytes.constData(), FBytes.size(),
                        [](const char *AData, qsizetype ASize) { return QString::fromUtf8(AData, ASize); });
    break;
  case Utf16: {
    const QString text = Utf16Text(FBytes);
    FLines = SplitLines(text.constData(), text.size(),
                        [](const QChar *AData, qsizetype ASize) { return QString(AData, ASize); });
    break;
  }
  case Ansi:
    FLines = SplitLines(FBytes.constData(), FBytes.size(), [](const char *AData, qsizetype ASize) {
      return AnsiToUnicode(QByteArrayView(AData, ASize));
    });
    break;
  }
  FMade.store(true, std::memory_order_release);
}
