#include "_ZvWebUtils.h"

#include "platform/ZvError.h"

#include <rapidjson/document.h>

#include <cstring>

QString GetJsonStringValue(const QString &AJsonText, const QString &AKey) {
  if (AJsonText.isEmpty())
    return QString();
  const QByteArray text = AJsonText.toUtf8();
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
