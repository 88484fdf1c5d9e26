#include "web/iiehttp3_funcs.h"

#include "platform/machine/ZvError.h"

#include "platform/disk/ZvFileIO.h"

#include <limits>
#include <zlib.h>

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

[[noreturn]] void RaiseInflate(const z_stream &AStream, const char *AWhat) {
  throw EZvError(QStringLiteral("damaged compressed body: %1")
                     .arg(QString::fromLatin1(AStream.msg ? AStream.msg : AWhat)));
}

void CheckStop(const std::atomic<bool> *AStop) {
  if (AStop && *AStop)
    throw TZvDecodingStopped{};
}

// Inflates one stream from AStream's input into AOut in blocks of ABlock
// bytes; returns at its end. Raises on damage or a truncated stream.
void InflateStream(z_stream &AStream, QByteArray &AOut, uInt ABlock, const std::atomic<bool> *AStop) {
  for (;;) {
    CheckStop(AStop);
    const qsizetype before = AOut.size();
    if (before > MaxBody - qsizetype(ABlock))
      throw EZvError(QStringLiteral("damaged compressed body: larger than 2 GiB"));
    AOut.resize(before + ABlock);
    AStream.next_out = reinterpret_cast<Bytef *>(AOut.data() + before);
    AStream.avail_out = ABlock;
    const int rc = inflate(&AStream, Z_NO_FLUSH);
    AOut.resize(before + (ABlock - AStream.avail_out));
    if (rc == Z_STREAM_END)
      return;
    if (rc == Z_BUF_ERROR && AStream.avail_in == 0)
      RaiseInflate(AStream, "truncated");
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      RaiseInflate(AStream, "invalid data");
  }
}

struct TInflater {
  z_stream Stream{};
  explicit TInflater(int AWindowBits) {
    if (inflateInit2(&Stream, AWindowBits) != Z_OK)
      throw std::bad_alloc();
  }
  ~TInflater() { inflateEnd(&Stream); }
};

QByteArray DecompressZlib(const QByteArray &AData, const std::atomic<bool> *AStop) {
  QByteArray out;
  if (AData.size() <= 8)
    throw EZvError(QStringLiteral("damaged compressed body: truncated"));
  TInflater inflater(MAX_WBITS);
  inflater.Stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(AData.constData() + 8));
  inflater.Stream.avail_in = uInt(AData.size() - 8);
  InflateStream(inflater.Stream, out, 32768, AStop);
  return out;
}

// Members are decoded where they lie: linear in the body, however many.
QByteArray DecompressGzip(const QByteArray &AData, const std::atomic<bool> *AStop) {
  QByteArray out;
  TInflater inflater(16 + MAX_WBITS); // gzip wrapper: header, CRC-32 and length checked
  z_stream &stream = inflater.Stream;
  qsizetype offset = 0;
  for (;;) {
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(AData.constData() + offset));
    stream.avail_in = uInt(AData.size() - offset);
    InflateStream(stream, out, 16384, AStop);
    offset = AData.size() - stream.avail_in;
    const QByteArrayView rest(AData.constData() + offset, AData.size() - offset);
    if (!rest.startsWith("\x1F\x8B")) {
      out += rest;
      return out;
    }
    inflateReset(&stream);
  }
}

} // namespace

QString EscapeQueryChars(const QString &s) {
  QString out;
  out.reserve(s.size());
  for (const QChar ch : s) {
    const char16_t c = ch.unicode();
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
      out += QStringLiteral("%EF%BF%BD"); // U+FFFD: a unit alone is no character
      continue;
    }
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
    const bool paired = c.isHighSurrogate() ? i + 1 < s.size() && s[i + 1].isLowSurrogate()
                                            : !c.isLowSurrogate() || (i > 0 && s[i - 1].isHighSurrogate());
    if (paired)
      continue;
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
  if (url.toLower().contains(QStringLiteral(".asp")))
    first = 'G';
  const char second = first == 'G' ? 'Z' : 'G';
  QString gzipDamage;
  for (const char m : {first, second}) {
    try {
      stream = DecompressBody(stream, m, stop);
      return;
    } catch (const EZvError &E) {
      if (m == 'G')
        gzipDamage = E.Message();
    }
  }
  throw EZvError(gzipDamage);
}
