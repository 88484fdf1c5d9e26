/*
 * Converts between bytes in the machine's single-byte ANSI code page and UTF-16 text through
 * lookup tables. Table() builds the table for the code page Machine() reports on first use and
 * keeps it in a mutex-guarded cache for the rest of the process. AnsiToUnicode and UnicodeToAnsi
 * fetch the table once per call and then map one unit at a time. Each table holds a 256-entry
 * byte-to-character array and a 65536-entry reverse array, so each direction is a single index per
 * character.
 */
#include "platform/machine/ZvAnsiCodePage.h"

#include "platform/machine/ZvMachine.h"

#include <QMutex>
#include <QStringDecoder>
#include <array>
#include <map>
#include <memory>

namespace {
struct TCodePageTable {
  std::array<char16_t, 256> ToUnicode;
  std::array<qint16, 65536> FromUnicode; // -1: not in the code page
};

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; its five undefined
// bytes there keep their control characters.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Starts from Windows-1252, which is Latin-1 with 0x80..0x9F replaced. For any other code page it
// asks Qt's decoder about each byte alone. A byte that decodes to nothing, to several units or to
// U+FFFD keeps its own value, which is a control character.
std::unique_ptr<TCodePageTable> MakeTable(quint32 ACodePage) {
  auto table = std::make_unique<TCodePageTable>();
  for (int b = 0; b < 256; ++b)
    table->ToUnicode[b] = char16_t(b);
  for (int b = 0; b < 32; ++b)
    table->ToUnicode[0x80 + b] = Cp1252High[b];
  if (ACodePage != 1252) {
    QStringDecoder decoder(QByteArray("windows-") + QByteArray::number(ACodePage));
    if (decoder.isValid()) {
      for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        const QString one = decoder.decode(QByteArrayView(&byte, 1));
        // Cleared after each byte so that leftover state from one byte cannot change how the next
        // lone byte decodes.
        decoder.resetState();
        table->ToUnicode[b] = one.size() == 1 && one[0] != QChar::ReplacementCharacter ? char16_t(one[0].unicode())
                                                                                   : char16_t(b);
      }
    }
  }
  table->FromUnicode.fill(-1);
  // Filled from 255 down, so when two bytes decode to the same character the lower byte is written
  // last and wins.
  for (int b = 255; b >= 0; --b)
    table->FromUnicode[table->ToUnicode[b]] = qint16(b);
  return table;
}

const TCodePageTable &Table() {
  static QMutex lock;
  static std::map<quint32, std::unique_ptr<TCodePageTable>> tables;
  // The code page is read on every call, so a changed machine gets its own cached table. Tables
  // are never freed, so the returned reference outlives the lock.
  const quint32 codePage = Machine().AnsiCodePage;
  QMutexLocker locker(&lock);
  auto &table = tables[codePage];
  if (!table)
    table = MakeTable(codePage);
  return *table;
}
} // namespace

QString AnsiToUnicode(QByteArrayView ABytes) {
  const TCodePageTable &table = Table();
  QString text(ABytes.size(), Qt::Uninitialized);
  // Every index from 0 to size-1 is written below, so nothing of the uninitialized buffer remains.
  char16_t *out = reinterpret_cast<char16_t *>(text.data());
  for (qsizetype i = 0; i < ABytes.size(); ++i)
    out[i] = table.ToUnicode[uchar(ABytes[i])];
  return text;
}

QByteArray UnicodeToAnsi(QStringView AText) {
  const TCodePageTable &table = Table();
  QByteArray bytes(AText.size(), Qt::Uninitialized);
  char *out = bytes.data();
  const char16_t *in = AText.utf16();
  qsizetype written = 0;
  for (qsizetype i = 0; i < AText.size(); ++i) {
    const char16_t c = in[i];
    // A surrogate pair is one character: one "?".
    if (QChar::isHighSurrogate(c) && i + 1 < AText.size() && QChar::isLowSurrogate(in[i + 1]))
      ++i;
    const qint16 b = table.FromUnicode[c];
    out[written++] = b < 0 ? '?' : char(b);
  }
  // Fewer bytes than units are written when surrogate pairs collapse: "a" followed by one emoji is
  // 3 units and gives 2 bytes, "a?".
  bytes.truncate(written);
  return bytes;
}
