/*
 * Holds the process-wide separators and converts numbers to and from text with them.
 * FormatSettings builds the settings from the system locale on first call and returns a mutable
 * reference, so any change made through it applies to every later conversion. FloatToStr and
 * TryStrToFloat read the decimal separator on each call. TryStrToBool tries TryStrToInt first,
 * then TryStrToFloat, then the words.
 */
#include "platform/machine/ZvFormatSettings.h"

#include <QLocale>
#include <cmath>
#include <optional>

TFormatSettings &FormatSettings() {
  static std::optional<TFormatSettings> settings;
  if (!settings) {
    const QLocale user = QLocale::system();
    const QString decimal = user.decimalPoint();
    const QString thousands = user.groupSeparator();
    // A locale separator longer than one character falls back to '.' for the decimal separator or
    // ',' for the thousands separator.
    settings = TFormatSettings{decimal.size() == 1 ? decimal[0] : QLatin1Char('.'),
                               thousands.size() == 1 ? thousands[0] : QLatin1Char(',')};
  }
  return *settings;
}

QString FloatToStr(double AValue) {
  if (std::isnan(AValue))
    return QStringLiteral("NAN");
  if (std::isinf(AValue))
    return AValue < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
  if (AValue == 0)
    return QStringLiteral("0");
  // 15 significant digits, rounded: "d.dddddddddddddde+XX".
  const QString scientific = QString::number(std::fabs(AValue), 'e', 14);
  const qsizetype e = scientific.indexOf(QLatin1Char('e'));
  // For 1234.5 the scientific text is "1.23450000000000e+03", so digits becomes "123450000000000",
  // is trimmed below to "12345", and the exponent is 3.
  QString digits = scientific.left(e).remove(QLatin1Char('.'));
  const int exponent = scientific.mid(e + 1).toInt();
  while (digits.size() > 1 && digits.endsWith(QLatin1Char('0')))
    digits.chop(1);
  const QChar decimal = FormatSettings().DecimalSeparator;
  QString text = AValue < 0 ? QStringLiteral("-") : QString();
  // For example, 1.5e-7 gives "1.5E-7" and 1e20 gives "1E20". An exponent of -5 still uses fixed
  // notation, giving "0.00001".
  if (exponent >= 15 || exponent < -5) {
    text += digits.left(1);
    if (digits.size() > 1)
      text += decimal + digits.mid(1);
    return text + QLatin1Char('E') + QString::number(exponent);
  }
  if (exponent < 0)
    return text + QLatin1Char('0') + decimal + QString(-exponent - 1, QLatin1Char('0')) + digits;
  if (digits.size() <= exponent + 1)
    return text + digits + QString(exponent + 1 - digits.size(), QLatin1Char('0'));
  // Continuing 1234.5: "1234", the separator, then "5".
  return text + digits.left(exponent + 1) + decimal + digits.mid(exponent + 1);
}

bool TryStrToFloat(const QString &AText, double &AValue) {
  const QChar decimal = FormatSettings().DecimalSeparator;
  const QString text = AText.trimmed();
  // Checked here, so that the C-locale reader only sees what the format allows.
  QString plain;
  qsizetype i = 0;
  // Copies characters while APredicate holds and returns how many were copied.
  auto take = [&](auto APredicate) {
    qsizetype n = 0;
    while (i < text.size() && APredicate(text[i])) {
      plain += text[i++];
      ++n;
    }
    return n;
  };
  const auto isDigit = [](QChar C) { return C >= QLatin1Char('0') && C <= QLatin1Char('9'); };
  const auto isSign = [](QChar C) { return C == QLatin1Char('+') || C == QLatin1Char('-'); };
  if (i < text.size() && isSign(text[i]))
    plain += text[i++];
  qsizetype digits = take(isDigit);
  if (i < text.size() && text[i] == decimal) {
    // The locale's separator is rewritten as '.' for the C-locale reader. When the separator is
    // ',', a typed '.' matches nothing and the text fails at the end check.
    plain += QLatin1Char('.');
    ++i;
    digits += take(isDigit);
  }
  // At least one digit is needed on either side of the separator: ".5" and "5." pass, a lone
  // separator fails.
  if (digits == 0)
    return false;
  if (i < text.size() && (text[i] == QLatin1Char('E') || text[i] == QLatin1Char('e'))) {
    plain += QLatin1Char('e');
    ++i;
    if (i < text.size() && isSign(text[i]))
      plain += text[i++];
    if (take(isDigit) == 0)
      return false;
  }
  if (i != text.size())
    return false;
  bool ok = false;
  const double value = QLocale::c().toDouble(plain, &ok);
  // An overflowing value is refused whether the reader reports it as not ok or returns infinity.
  if (!ok || std::isinf(value))
    return false;
  AValue = value;
  return true;
}

namespace {
int DigitValue(QChar AChar, int ABase) {
  const char16_t c = AChar.unicode();
  if (c >= u'0' && c <= u'9')
    return c - u'0';
  if (ABase == 16 && c >= u'a' && c <= u'f')
    return c - u'a' + 10;
  if (ABase == 16 && c >= u'A' && c <= u'F')
    return c - u'A' + 10;
  return -1;
}
} // namespace

bool TryStrToInt(const QString &AText, qint32 &AValue) {
  qsizetype i = 0;
  // Only leading spaces and tabs are skipped; trailing ones make the text fail.
  while (i < AText.size() && (AText[i] == QLatin1Char(' ') || AText[i] == QLatin1Char('\t')))
    ++i;
  bool negative = false;
  if (i < AText.size() && (AText[i] == QLatin1Char('+') || AText[i] == QLatin1Char('-')))
    negative = AText[i++] == QLatin1Char('-');
  int base = 10;
  const QStringView rest = QStringView(AText).mid(i);
  // "$" and "x" take one character, "0x" takes two. The "x" test cannot catch "0x", because that
  // starts with '0'.
  if (rest.startsWith(QLatin1Char('$')) || rest.startsWith(QLatin1Char('x'), Qt::CaseInsensitive)) {
    base = 16;
    i += 1;
  } else if (rest.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    base = 16;
    i += 2;
  }
  // A sign or prefix with no digits after it fails here.
  if (i == AText.size())
    return false;
  quint64 value = 0;
  // In decimal, 2147483648 is allowed only with a minus sign. In hexadecimal any 32-bit pattern is
  // allowed. Checking after each digit keeps the value from growing past 64 bits.
  const quint64 limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  for (; i < AText.size(); ++i) {
    const int digit = DigitValue(AText[i], base);
    if (digit < 0)
      return false;
    value = value * quint64(base) + quint64(digit);
    if (value > limit)
      return false;
  }
  // Hexadecimal digits give the 32-bit pattern ("$FFFFFFFF" is -1).
  const qint64 signedValue = base == 16 ? qint64(qint32(quint32(value))) : qint64(value);
  // For "-2147483648", signedValue is 2147483648 and its negation fits in qint32 exactly.
  AValue = qint32(negative ? -signedValue : signedValue);
  return true;
}

bool TryStrToBool(const QString &AText, bool &AValue) {
  qint32 number = 0;
  double real = 0;
  // "1.5" fails as an integer and passes as a float, giving true. "0x0" passes as an integer,
  // giving false.
  if (TryStrToInt(AText, number))
    AValue = number != 0;
  else if (TryStrToFloat(AText, real))
    AValue = real != 0;
  else if (AText.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
    AValue = true;
  else if (AText.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
    AValue = false;
  else
    return false;
  return true;
}
