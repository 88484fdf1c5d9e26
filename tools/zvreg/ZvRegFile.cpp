/*
 * Reads and writes registry trees as text in the registry editor's export format. Export walks the
 * tree with TRegistry::VisitTree and writes a bracketed key line for each visited key, then one
 * ValueLine per value, in quoted text, dword: or hex form so the bytes round-trip. The result is
 * encoded as UTF-16 LE behind a byte-order mark. Import decodes the bytes with DecodeText, checks
 * the header and joins backslash-continued lines. Each value's data goes to ParseData, and the
 * first problem raises ERegFileError through Bad with its line number.
 */
#include "ZvRegFile.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {
// Must be the first line of any parsed text, after decoding and with one trailing CR removed;
// export writes it first.
const QString Header = QStringLiteral("Windows Registry Editor Version 5.00");
// The number of bytes on one hex line before HexData breaks it; 60 bytes give lines of 25, 25 and
// 10, each break written as a comma, a backslash, CR LF and two spaces.
constexpr int BytesPerLine = 25;

// The roots the file format accepts; ParseRegText rejects any other first path section, and only
// these long names match.
const struct {
  HKEY Root;
  const char *Name;
} RootNames[] = {{HKEY_CURRENT_USER, "HKEY_CURRENT_USER"}, {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"}};

// Wraps text in double quotes, escaping backslash, quote, CR and LF; Unquoted reverses exactly
// these four, so a name holding a"b comes back unchanged. Tabs and all other characters go through
// as they are.
QString Quoted(const QString &AText) {
  QString text = QStringLiteral("\"");
  for (const QChar c : AText) {
    switch (c.unicode()) {
    case '\\': text += QLatin1String("\\\\"); break;
    case '"': text += QLatin1String("\\\""); break;
    case '\r': text += QLatin1String("\\r"); break;
    case '\n': text += QLatin1String("\\n"); break;
    default: text += c;
    }
  }
  return text + QLatin1Char('"');
}

// A REG_SZ that its quoted form gives back byte for byte: UTF-16 LE text
// with one final zero and no other, and no lone surrogate.
bool IsPlainText(const TZvRegValue &AValue) {
  const QByteArray &data = AValue.Data;
  // Needs an even byte count of at least 2 ending in a zero word; text ab stored as 61 00 62 00 00
  // 00 passes this check.
  if (AValue.Type != REG_SZ || data.size() < 2 || data.size() % 2 != 0 || !data.endsWith(QByteArray(2, '\0')))
    return false;
  const QString text = RegText(data);
  // The decoded length plus one terminator must cover every byte: for those 6 bytes the text must
  // be 2 characters long. Anything else goes out as hex instead.
  return (text.size() + 1) * 2 == data.size() && text.isValidUtf16();
}

// Writes each byte as two lower-case hex digits with commas between. REG_BINARY gets the bare hex:
// prefix and any other type gets hex(n): with n in hex, so type 7 gives hex(7): and type 11 gives
// hex(b):.
QString HexData(const TZvRegValue &AValue) {
  QString text = AValue.Type == REG_BINARY ? QStringLiteral("hex:")
                                           : QStringLiteral("hex(%1):").arg(QString::number(AValue.Type, 16));
  for (qsizetype i = 0; i < AValue.Data.size(); ++i) {
    if (i > 0)
      text += i % BytesPerLine == 0 ? QStringLiteral(",\\\r\n  ") : QStringLiteral(",");
    text += QString::fromLatin1(QByteArray(1, AValue.Data[i]).toHex());
  }
  return text;
}

// Builds one value line ending in CR LF, with the unnamed value written as @. A REG_DWORD is
// written as 8 zero-padded hex digits, so 255 becomes dword:000000ff. A REG_DWORD whose data is
// not exactly 4 bytes falls through to hex, so nothing is lost.
QString ValueLine(const TZvRegValue &AValue) {
  QString line = AValue.Name.isEmpty() ? QStringLiteral("@") : Quoted(AValue.Name);
  line += QLatin1Char('=');
  if (IsPlainText(AValue))
    line += Quoted(RegText(AValue.Data));
  else if (AValue.Type == REG_DWORD && AValue.Data.size() == 4)
    line += QStringLiteral("dword:%1").arg(RegNumber(AValue), 8, 16, QLatin1Char('0'));
  else
    line += HexData(AValue);
  return line + QStringLiteral("\r\n");
}

// Prefixes the message with the line number; [[noreturn]] lets callers treat a failed check as the
// end of their path.
[[noreturn]] void Bad(int ALine, const QString &AWhat) {
  throw ERegFileError{QStringLiteral("line %1: %2").arg(ALine).arg(AWhat)};
}

// A quoted text from APos (at its opening quote); APos moves past the
// closing one.
QString Unquoted(const QString &ALine, qsizetype &APos, int ALineNo) {
  QString text;
  for (++APos; APos < ALine.size(); ++APos) {
    const QChar c = ALine[APos];
    if (c == QLatin1Char('"')) {
      ++APos;
      return text;
    }
    if (c != QLatin1Char('\\')) {
      text += c;
      continue;
    }
    // A backslash as the last character leaves the loop and is reported as a text that does not
    // end.
    if (++APos >= ALine.size())
      break;
    switch (ALine[APos].unicode()) {
    case '\\': text += QLatin1Char('\\'); break;
    case '"': text += QLatin1Char('"'); break;
    case 'r': text += QLatin1Char('\r'); break;
    case 'n': text += QLatin1Char('\n'); break;
    default: Bad(ALineNo, QStringLiteral("unknown escape \\%1").arg(ALine[APos]));
    }
  }
  // Reached when the line runs out before a closing quote, including after a trailing lone
  // backslash.
  Bad(ALineNo, QStringLiteral("a quoted text does not end"));
}

// Splits on commas and allows blanks around each piece, but every piece must be exactly two hex
// digits, so a or 0a0 fails. An all-blank input yields no bytes, which is how hex: with nothing
// after it reads back an empty value.
QByteArray HexBytes(QStringView AText, int ALineNo) {
  QByteArray bytes;
  for (QStringView pair : AText.split(QLatin1Char(','))) {
    pair = pair.trimmed();
    if (pair.isEmpty() && AText.trimmed().isEmpty())
      break;
    bool ok = pair.size() == 2;
    const uint byte = ok ? pair.toUInt(&ok, 16) : 0;
    if (!ok)
      Bad(ALineNo, QStringLiteral("not a hexadecimal byte: %1").arg(pair));
    bytes.append(char(byte));
  }
  return bytes;
}

// Chooses the data form by its prefix. A quoted text must end at its closing quote, and dword:
// needs exactly 8 hex digits. hex: and hex(type): carry raw bytes, and anything else is rejected.
TZvRegValue ParseData(const QString &AName, const QString &AData, int ALineNo) {
  qsizetype pos = 0;
  if (AData.startsWith(QLatin1Char('"'))) {
    const QString text = Unquoted(AData, pos, ALineNo);
    if (pos != AData.size())
      Bad(ALineNo, QStringLiteral("text after the closing quote"));
    return RegTextValue(AName, REG_SZ, text);
  }
  if (AData.startsWith(QLatin1String("dword:"))) {
    // 14 is the 6 characters of dword: plus 8 digits; toUInt rejects a non-hex digit, so
    // dword:0000001g fails as well.
    bool ok = AData.size() == 14;
    const quint32 number = ok ? AData.mid(6).toUInt(&ok, 16) : 0;
    if (!ok)
      Bad(ALineNo, QStringLiteral("not 8 hexadecimal digits: %1").arg(AData));
    return RegNumberValue(AName, REG_DWORD, number);
  }
  quint32 type = REG_BINARY;
  qsizetype colon = -1;
  if (AData.startsWith(QLatin1String("hex:"))) {
    // colon indexes the colon of hex:; the bytes start one past it.
    colon = 3;
  } else if (AData.startsWith(QLatin1String("hex("))) {
    // For hex(7):01 the ): is found at 5, the type text is 7, colon becomes 6 and the bytes parsed
    // are 01.
    const qsizetype close = AData.indexOf(QLatin1String("):"));
    // close > 4 needs at least one type digit, so hex():00 fails, as does a missing ): (index -1).
    bool ok = close > 4;
    type = ok ? AData.mid(4, close - 4).toUInt(&ok, 16) : 0;
    if (!ok)
      Bad(ALineNo, QStringLiteral("not a type: %1").arg(AData));
    colon = close + 1;
  } else {
    Bad(ALineNo, QStringLiteral("unknown data: %1").arg(AData));
  }
  return TZvRegValue{AName, type, HexBytes(QStringView(AData).sliced(colon + 1), ALineNo)};
}

// Takes the text as UTF-16 LE only when it starts with that byte-order mark, and otherwise as
// UTF-8. A leading U+FEFF in the decoded text is dropped, which removes a UTF-8 byte-order mark
// too.
QString DecodeText(const QByteArray &ABytes) {
  // The decoder drops a last odd byte without a word.
  if (ABytes.startsWith("\xFF\xFE") && ABytes.size() % 2 != 0)
    throw ERegFileError{QStringLiteral("the UTF-16 text ends in half a character")};
  // Stateless: a sequence cut off at the end is an error, not dropped.
  QStringDecoder decoder(ABytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf8,
                         QStringConverter::Flag::Stateless);
  const QString text = decoder.decode(ABytes);
  if (decoder.hasError())
    throw ERegFileError{QStringLiteral("the file is neither UTF-16 LE nor UTF-8 text")};
  return text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text;
}
} // namespace

// The text starts with the header and CR LF. Each key that VisitTree reports adds an empty line,
// its full bracketed name and its value lines, and one more CR LF ends the text. A key name
// holding CR or LF is refused because the parser reads one line per key.
QByteArray ExportRegText(HKEY ARoot, const QString &ARootName, const QString &APath) {
  const QString top = APath.isEmpty() ? ARootName : ARootName + QLatin1Char('\\') + APath;
  QString text = Header + QStringLiteral("\r\n");
  TRegistry(ARoot).VisitTree(APath, [&](const QString &APathBelow, const QList<TZvRegValue> &AValues) {
    // An empty path below APath stands for the top key itself.
    const QString name = APathBelow.isEmpty() ? top : top + QLatin1Char('\\') + APathBelow;
    if (name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n')))
      throw ERegFileError{QStringLiteral("a key name holds a line end: %1").arg(name)};
    text += QStringLiteral("\r\n[") + name + QStringLiteral("]\r\n");
    for (const TZvRegValue &value : AValues)
      text += ValueLine(value);
  });
  // The FF FE byte-order mark in front is what DecodeText checks to choose UTF-16.
  return QByteArray("\xFF\xFE") + QStringEncoder(QStringConverter::Utf16LE)(text + QStringLiteral("\r\n"));
}

// Splits on LF and strips one CR per line, so both CR LF and bare LF files parse. Key lines open
// new entries, and value lines append to the last key in file order. Error line numbers are
// one-based: entry i is line i+1, and a continued hex value reports its first line.
QList<TZvRegFileKey> ParseRegText(const QByteArray &ABytes) {
  const QStringList lines = DecodeText(ABytes).split(QLatin1Char('\n'));
  // split always yields at least one element, even for empty text, so only the header comparison
  // decides here.
  if (lines.isEmpty() || lines[0].chopped(lines[0].endsWith(QLatin1Char('\r')) ? 1 : 0) != Header)
    throw ERegFileError{QStringLiteral("line 1: not \"%1\"").arg(Header)};
  QList<TZvRegFileKey> keys;
  for (int i = 1; i < lines.size(); ++i) {
    const int lineNo = i + 1;
    QString line = lines[i];
    if (line.endsWith(QLatin1Char('\r')))
      line.chop(1);
    if (line.startsWith(QLatin1Char(';')))
      continue; // a comment ends with its line, whatever its last character
    // Hex data goes on over lines that end with a backslash (no other line
    // can: a text ends with its quote, a key with its bracket).
    while (line.endsWith(QLatin1Char('\\')) && i + 1 < lines.size()) {
      line.chop(1);
      QString next = lines[++i];
      if (next.endsWith(QLatin1Char('\r')))
        next.chop(1);
      line += next.trimmed();
    }
    if (line.trimmed().isEmpty())
      continue;
    // A [-ROOT\path] line marks the key for deletion. For [HKEY_CURRENT_USER\Software\A] the root
    // is HKEY_CURRENT_USER and Path becomes Software\A, and a bare root gives an empty Path.
    if (line.startsWith(QLatin1Char('['))) {
      if (!line.endsWith(QLatin1Char(']')))
        Bad(lineNo, QStringLiteral("a key line ends with ]"));
      TZvRegFileKey key;
      // Dropping one character at each end removes both brackets; [] gives an empty name, whose
      // root then matches nothing.
      QString name = line.mid(1, line.size() - 2);
      key.Delete = name.startsWith(QLatin1Char('-'));
      if (key.Delete)
        name.remove(0, 1);
      const QString root = name.section(QLatin1Char('\\'), 0, 0);
      bool known = false;
      for (const auto &entry : RootNames)
        if (root == QLatin1String(entry.Name)) {
          key.Root = entry.Root;
          known = true;
        }
      if (!known)
        Bad(lineNo, QStringLiteral("unknown root: %1").arg(root));
      key.Path = name.mid(root.size() + 1);
      keys.append(key);
      continue;
    }
    // A value needs an open key that is not being deleted.
    if (keys.isEmpty() || keys.last().Delete)
      Bad(lineNo, QStringLiteral("a value outside a key"));
    qsizetype pos = 0;
    QString name;
    if (line.startsWith(QLatin1Char('@')))
      pos = 1;
    else if (line.startsWith(QLatin1Char('"')))
      name = Unquoted(line, pos, lineNo);
    else
      Bad(lineNo, QStringLiteral("neither a key nor a value"));
    if (pos >= line.size() || line[pos] != QLatin1Char('='))
      Bad(lineNo, QStringLiteral("= missing after the name"));
    const QString data = line.mid(pos + 1);
    // Data of - alone records a removal, so that change carries only the value's name.
    if (data == QLatin1String("-"))
      keys.last().Changes.append(TZvRegFileChange{TZvRegValue{name, REG_NONE, QByteArray()}, true});
    else
      keys.last().Changes.append(TZvRegFileChange{ParseData(name, data, lineNo), false});
  }
  return keys;
}
