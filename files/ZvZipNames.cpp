/*
 * Turns stored entry names into text and back, and splits a name into folder steps for extraction.
 * Decoding tries the UTF-8 flag, then Info-ZIP's Unicode path extra field, then UTF-8 for archives
 * made on Unix, and last code page 437, which maps every byte and so always gives a name. Encoding
 * always writes UTF-8 and reports whether the flag is needed. EntryPathSteps resolves "." and ".."
 * without letting a name climb above its root.
 */
#include "ZvZipNames.h"

#include <QStringDecoder>
#include <zlib.h>

namespace {
// Upper half of code page 437, the zip format's default for names.
const char16_t Cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

constexpr quint16 UnicodePathField = 0x7075;

QString FromCp437(const QByteArray &ABytes) {
  QString out;
  out.reserve(ABytes.size());
  for (char c : ABytes) {
    const quint8 b = quint8(c);
    // Bytes below 0x80 are taken as ASCII unchanged; only the upper half needs the table.
    out.append(b < 0x80 ? QChar(b) : QChar(Cp437High[b - 0x80]));
  }
  return out;
}

// Info-ZIP's Unicode path field: version 1, CRC-32 of the stored name, UTF-8 name.
bool UnicodePathName(const TZipHeader &AHeader, QString &AName) {
  const QByteArray &extra = AHeader.ExtraField;
  // The extra field is a chain of blocks, each a 2-byte id, a 2-byte length and that many bytes of
  // data.
  for (qsizetype pos = 0; pos + 4 <= extra.size();) {
    const quint16 id = GetU16(extra.constData() + pos);
    const qsizetype len = GetU16(extra.constData() + pos + 2);
    const char *data = extra.constData() + pos + 4;
    if (pos + 4 + len > extra.size())
      return false;
    // More than 5 bytes are needed: the version byte and the 4-byte CRC come before at least one
    // byte of name.
    if (id == UnicodePathField && len > 5 && quint8(data[0]) == 1) {
      const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(AHeader.FileName.constData()),
                              uInt(AHeader.FileName.size()));
      // A CRC that does not match means the stored name was changed after the field was written,
      // so the field is stale and the next decoding is tried.
      if (GetU32(data + 1) != crc)
        return false;
      AName = QString::fromUtf8(data + 5, len - 5);
      return true;
    }
    pos += 4 + len;
  }
  return false;
}

// Info-ZIP zip on Unix stores names in the locale's encoding, today UTF-8,
// without saying so; unzip, bsdtar and 7z take such names as UTF-8.
bool UnixUtf8Name(const TZipHeader &AHeader, QString &AName) {
  // The high byte of the made-by version names the host system.
  if (quint8(AHeader.MadeByVersion >> 8) != ZipHostUnix)
    return false;
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  AName = decoder.decode(AHeader.FileName);
  // Bytes that are not valid UTF-8 set the error, and the name falls back to code page 437.
  return !decoder.hasError();
}
} // namespace

QString DecodeEntryName(const TZipHeader &AHeader) {
  if (AHeader.Flag & ZipFlagUtf8)
    return QString::fromUtf8(AHeader.FileName);
  QString name;
  if (UnicodePathName(AHeader, name) || UnixUtf8Name(AHeader, name))
    return name;
  return FromCp437(AHeader.FileName);
}

QByteArray EncodeEntryName(const QString &AName, bool &AUtf8) {
  const QByteArray utf8 = AName.toUtf8();
  // The sizes differ exactly when AName holds a character outside ASCII: "é.txt" gives 6 bytes for
  // 5 characters, so the flag is set.
  AUtf8 = utf8.size() != AName.size();
  return utf8;
}

bool IsFolderEntryName(const QString &AName) {
  return AName.endsWith(QLatin1Char('/')) || AName.endsWith(QLatin1Char('\\'));
}

bool EntryPathSteps(const QString &AName, QStringList &ASteps) {
  ASteps.clear();
  // The host would cut a name at a NUL and write another file.
  if (AName.isEmpty() || AName.startsWith(QLatin1Char('/')) || AName.startsWith(QLatin1Char('\\')) ||
      AName.contains(QLatin1Char(':')) || AName.contains(QChar(0)))
    return false;
  // Windows takes both slashes as separators, so both are checked here.
  QString name = AName;
  name.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // Empty steps from doubled slashes are skipped. For example, "a/./b/../c" gives the steps a and
  // c, while "a/../../b" is refused at the second "..".
  for (const QString &step : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (step == QLatin1String("."))
      continue;
    if (step == QLatin1String("..")) {
      if (ASteps.isEmpty())
        return false;
      ASteps.removeLast();
      continue;
    }
    ASteps.append(step);
  }
  // A name that reduces to no steps is accepted only as a folder entry.
  return IsFolderEntryName(AName) || !ASteps.isEmpty();
}
