#include "_ZvWebUtils.h"

#include "platform/machine/ZvError.h"

#include <rapidjson/document.h>

#include <cstring>

namespace {
bool InRange(int AUnit, int AFirst, int ALast) { return AUnit >= AFirst && AUnit <= ALast; }

// The code unit of the "\uXXXX" escape at APos, or -1 when there is none.
int EscapedUnit(const QByteArray &AText, qsizetype APos) {
  if (APos + 6 > AText.size() || AText[APos] != '\\' || AText[APos + 1] != 'u')
    return -1;
  bool ok = false;
  const uint unit = AText.mid(APos + 2, 4).toUInt(&ok, 16);
  return ok ? int(unit) : -1;
}

// JSON allows a "\uXXXX" escape of a surrogate that has no partner; the
// reader refuses it. Such an escape stands for U+FFFD here, the way UTF-16
// text that cannot be decoded is read elsewhere; everything else is kept.
QByteArray ReplaceLoneSurrogates(const QByteArray &AText) {
  QByteArray out;
  out.reserve(AText.size());
  bool inString = false;
  for (qsizetype i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (c == '"') {
      inString = !inString;
    } else if (inString && c == '\\') {
      const int unit = EscapedUnit(AText, i);
      if (InRange(unit, 0xD800, 0xDBFF) && InRange(EscapedUnit(AText, i + 6), 0xDC00, 0xDFFF)) {
        out += AText.mid(i, 12); // a proper pair
        i += 11;
      } else if (InRange(unit, 0xD800, 0xDFFF)) {
        out += "\\uFFFD";
        i += 5;
      } else {
        out += AText.mid(i, 2); // any other escape, the escaped quote among them
        ++i;
      }
      continue;
    }
    out += c;
  }
  return out;
}
} // namespace

QString GetJsonStringValue(const QString &AJsonText, const QString &AKey) {
  if (AJsonText.isEmpty())
    return QString();
  const QByteArray text = ReplaceLoneSurrogates(AJsonText.toUtf8());
  rapidjson::Document document;
  // Numbers are kept as the text they were written with; the iterative
  // parser keeps deep nesting off the stack.
  constexpr unsigned flags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag |
                             rapidjson::kParseValidateEncodingFlag;
  document.Parse<flags>(text.constData(), text.size());
  if (document.HasParseError())
    return QString();
  if (!document.IsObject())
    throw EZvError(QStringLiteral("Risposta non valida: il testo JSON non è un oggetto."));
  const QByteArray key = AKey.toUtf8();
  for (const auto &member : document.GetObject()) {
    if (member.name.GetStringLength() != static_cast<rapidjson::SizeType>(key.size()) ||
        memcmp(member.name.GetString(), key.constData(), key.size()) != 0)
      continue;
    if (member.value.IsString()) // numbers parse as strings too
      return QString::fromUtf8(member.value.GetString(), member.value.GetStringLength());
    return QString();
  }
  return QString();
}
