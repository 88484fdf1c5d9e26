#pragma once
// The process-wide number format of the run-time library and its number
// conversions. The separators come from the user's locale on first use;
// the start-up sets the decimal separator to ".". Main thread only.
#include <QChar>
#include <QString>

struct TFormatSettings {
  QChar DecimalSeparator;
  QChar ThousandSeparator;
};

TFormatSettings &FormatSettings();

// General format with up to 15 significant digits: fixed for values from
// 0.00001 with at most 15 integer digits, else scientific ("1.5E-7", "1E20");
// no thousands separator.
QString FloatToStr(double AValue);
// Spaces around, a sign, digits with at most one decimal separator, an
// exponent after "E"; false for anything else or a value out of range.
bool TryStrToFloat(const QString &AText, double &AValue);
// Leading spaces, a sign, then decimal digits or hexadecimal digits after
// "$", "x" or "0x"; false for anything else or a value outside 32 bits.
bool TryStrToInt(const QString &AText, qint32 &AValue);
// A number (non-zero is true) or "True"/"False" in any letter case.
bool TryStrToBool(const QString &AText, bool &AValue);
