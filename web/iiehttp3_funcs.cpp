/*
 * Implements the component's free routines. Query encoding takes two passes: EscapeQueryChars
 * percent-encodes unsafe ASCII and leaves units of 128 and above, then EncodeQuery turns those
 * units into percent-encoded UTF-8. Response decoding checks for the gzip signature, picks an
 * order for the two decompressors and tries each in turn. Both decompressors run through
 * InflateStream, which grows the output block by block under the 32-bit size cap and polls the
 * stop flag.
 */
#include "web/iiehttp3_funcs.h"

#include "platform/disk/ZvFileIO.h"
#include "platform/machine/ZvError.h"
#include "platform/machine/ZvInflater.h"

#include <limits>

const QString SafeQueryChars =
    QStringLiteral("&+-.0123456789=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");

namespace {

const char HexDigits[] = "0123456789ABCDEF";
const QByteArray GzipSignature("\x1F\x8B\x08\x00\x00\x00\x00\x00", 8);
// The body counters are 32-bit: nothing larger is built.
constexpr qsizetype MaxBody = std::numeric_limits<qint32>::max();

void AppendPercent(QString &AOut, uchar AByte) {
  AOut += QLatin1Char('%');
  AOut += QLatin1Char(HexDigits[AByte >> 4]);
  AOut += QLatin1Char(HexDigits[AByte & 15]);
}

bool IsSafeQueryChar(char16_t c) {
  return c == u' ' || c == u'%' || SafeQueryChars.contains(QChar(c));
}

[[noreturn]] void RaiseInflate(const TZvInflater &AInflater, const char *AWhat) {
  const QString damage = AInflater.Damage();
  throw EZvError(
      QStringLiteral("damaged compressed body: %1").arg(damage.isEmpty() ? QString::fromLatin1(AWhat) : damage));
}

void CheckStop(const std::atomic<bool> *AStop) {
  // A null flag means the decoding cannot be stopped.
  if (AStop && *AStop)
    throw TZvDecodingStopped{};
}

// Inflates one stream from AInflater's input into AOut in blocks of ABlock
// bytes; returns at its end. Raises on damage or a truncated stream.
void InflateStream(TZvInflater &AInflater, QByteArray &AOut, qsizetype ABlock, const std::atomic<bool> *AStop) {
  for (;;) {
    CheckStop(AStop);
    const qsizetype before = AOut.size();
    // Refuses a block that could take the output past MaxBody; it is written as a subtraction so
    // that the sum cannot overflow.
    if (before > MaxBody - ABlock)
      throw EZvError(QStringLiteral("damaged compressed body: larger than 2 GiB"));
    AOut.resize(before + ABlock);
    qsizetype written = 0;
    const TZvInflater::TStep step = AInflater.Inflate(AOut.data() + before, ABlock, written);
    AOut.resize(before + written);
    if (step == TZvInflater::End)
      return;
    if (step == TZvInflater::Truncated)
      RaiseInflate(AInflater, "truncated");
    if (step == TZvInflater::Damaged)
      RaiseInflate(AInflater, "invalid data");
  }
}

QByteArray DecompressZlib(const QByteArray &AData, const std::atomic<bool> *AStop) {
  QByteArray out;
  // The zlib stream starts after the 8-byte signature, so a body of 8 bytes or less holds none.
  if (AData.size() <= 8)
    throw EZvError(QStringLiteral("damaged compressed body: truncated"));
  TZvInflater inflater(TZvInflater::ZlibStream);
  inflater.SetInput(AData.constData() + 8, AData.size() - 8);
  InflateStream(inflater, out, 32768, AStop);
  return out;
}

// Members are decoded where they lie: linear in the body, however many.
QByteArray DecompressGzip(const QByteArray &AData, const std::atomic<bool> *AStop) {
  QByteArray out;
  TZvInflater inflater(TZvInflater::GzipMember);
  qsizetype offset = 0;
  for (;;) {
    inflater.SetInput(AData.constData() + offset, AData.size() - offset);
    InflateStream(inflater, out, 16384, AStop);
    // The offset moves to the first byte the inflater did not consume, where the next member or
    // the trailing data starts.
    offset = AData.size() - inflater.InputLeft();
    const QByteArrayView rest(AData.constData() + offset, AData.size() - offset);
    if (!rest.startsWith("\x1F\x8B")) {
      // Bytes after the last member are kept as they are; when none remain, nothing is appended.
      out += rest;
      return out;
    }
    inflater.Reset();
  }
}

} // namespace

QString EscapeQueryChars(const QString &s) {
  QString out;
  out.reserve(s.size());
  for (const QChar ch : s) {
    const char16_t c = ch.unicode();
    // '%' and space get fixed codes, units of 128 and above and safe ASCII stay, and any other
    // ASCII becomes %XX in upper-case hex: '/' gives %2F, a line feed %0A.
    if (c == u'%')
      out += QStringLiteral("%25");
    else if (c == u' ')
      out += QStringLiteral("%20");
    else if (c >= 128 || IsSafeQueryChar(c))
      out += ch;
    else
      AppendPercent(out, uchar(c));
  }
  return out;
}

QString EncodeQuery(const QString &s) {
  const QString escaped = EscapeQueryChars(s);
  QString out;
  out.reserve(escaped.size());
  for (const QChar ch : escaped) {
    if (ch.unicode() < 128) {
      out += ch;
      continue;
    }
    if (ch.isSurrogate()) {
      // Applied to each unit, so a valid surrogate pair also gives two replacements.
      out += QStringLiteral("%EF%BF%BD"); // U+FFFD: a unit alone is no character
      continue;
    }
    // A non-surrogate unit becomes its UTF-8 bytes, each written as %XX: U+00E9 gives %C3%A9.
    for (const char byte : QString(ch).toUtf8())
      AppendPercent(out, uchar(byte));
  }
  return out;
}

QByteArray Base64Encode(const QByteArray &b) { return b.toBase64(); }

QByteArray WrapBase64Lines(const QByteArray &s) {
  QByteArray out;
  out.reserve(s.size() + s.size() / 64);
  for (qsizetype i = 0; i < s.size(); i += 64) {
    const QByteArray line = s.mid(i, 64);
    out += line;
    // Only full 64-character lines get a CR, so a last line of exactly 64 characters also ends
    // with one.
    if (line.size() == 64)
      out += '\r';
  }
  return out;
}

QByteArray TextToUtf8(const QString &s) {
  // A lone surrogate is no character: U+FFFD, as EncodeQuery writes it.
  QString text;
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    // A high surrogate counts as paired when a low one follows, a low one when a high one precedes
    // it, and any other unit always does.
    const bool paired = c.isHighSurrogate() ? i + 1 < s.size() && s[i + 1].isLowSurrogate()
                                            : !c.isLowSurrogate() || (i > 0 && s[i - 1].isHighSurrogate());
    if (paired)
      continue;
    // The copy is made at the first lone unit only: a, U+D800, b becomes a, U+FFFD, b, and text
    // without lone units is converted as it is.
    if (text.isNull())
      text = s;
    text[i] = QChar::ReplacementCharacter;
  }
  return (text.isNull() ? s : text).toUtf8();
}

QString Utf8ToText(const QByteArray &b) { return QString::fromUtf8(b); }

QByteArray StreamToBytes(const QByteArray &ms) { return ms; }

QByteArray FileStreamToBytes(const TZvFile &fs) {
  const qint64 size = fs.Size();
  if (size > MaxBody)
    throw EZvError(QStringLiteral("The file is larger than 2 GiB."));
  QByteArray bytes(size, Qt::Uninitialized);
  fs.ReadExactAt(0, bytes.data(), size);
  return bytes;
}

QList<QByteArray> SplitByChar(const QByteArray &s, char c) {
  QList<QByteArray> pieces;
  qsizetype start = 0;
  while (start < s.size()) {
    qsizetype end = s.indexOf(c, start);
    if (end < 0)
      end = s.size();
    pieces.append(s.mid(start, end - start));
    // Steps past the separator; a final separator leaves start at the size, so no empty piece
    // follows it: "a,,b," gives "a", "", "b".
    start = end + 1;
  }
  return pieces;
}

QByteArray DecompressBody(const QByteArray &stream, char method, const std::atomic<bool> *stop) {
  return method == 'G' ? DecompressGzip(stream, stop) : DecompressZlib(stream, stop);
}

void DecodeResponseStream(QByteArray &stream, const QString &url, char method, const std::atomic<bool> *stop) {
  if (!stream.startsWith(GzipSignature))
    return;
  char first = method == 'G' ? 'G' : 'Z';
  // The URL is compared in lower case: method 'Z' with "x.ASP" still tries 'G' first.
  if (url.toLower().contains(QStringLiteral(".asp")))
    first = 'G';
  const char second = first == 'G' ? 'Z' : 'G';
  QString gzipDamage;
  for (const char m : {first, second}) {
    try {
      // The stream is replaced only on success; a failed first method leaves it for the second,
      // and TZvDecodingStopped, not being an EZvError, passes out at once.
      stream = DecompressBody(stream, m, stop);
      return;
    } catch (const EZvError &E) {
      if (m == 'G')
        gzipDamage = E.Message();
    }
  }
  // Both methods failed; the message is the one from the gzip attempt.
  throw EZvError(gzipDamage);
}
