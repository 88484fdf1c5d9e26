#pragma once
// Free routines of the web request component: query percent-encoding, base64
// with carriage-return wrapping, UTF-8 conversion, stream copies, splitting,
// and the detection and decompression of gzip response bodies.
// All are pure functions, safe on any thread.
#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>

class TZvFile;

// Raised by the decompression when its stop flag was set.
struct TZvDecodingStopped {};

// The ASCII characters EscapeQueryChars leaves as they are.
extern const QString SafeQueryChars;

QString EscapeQueryChars(const QString &s);
// Each UTF-16 unit of 128 or above is converted to UTF-8 alone; a lone
// surrogate gives the bytes of U+FFFD (%EF%BF%BD).
QString EncodeQuery(const QString &s);

// RFC 4648 base64, "=" filling the last group, no line breaks.
QByteArray Base64Encode(const QByteArray &b);
// A carriage return after every 64th character.
QByteArray WrapBase64Lines(const QByteArray &s);

// A lone surrogate gives the bytes of U+FFFD, as in EncodeQuery.
QByteArray TextToUtf8(const QString &s);
QString Utf8ToText(const QByteArray &b);

// All bytes of a memory stream, whatever its position.
QByteArray StreamToBytes(const QByteArray &ms);
// The whole file from its start. Raises EZvError when it cannot be read.
QByteArray FileStreamToBytes(const TZvFile &fs);

// Pieces between separators; empty pieces between two separators stay, a
// separator at the end adds none.
QList<QByteArray> SplitByChar(const QByteArray &s, char c);

// Replaces a body that starts with the 8-byte gzip signature by its
// decompressed content (method 'G' or 'Z' first, ".asp" URLs 'G'); any
// other body is left as received. Raises EZvError when the body has the
// signature and neither method decodes it because a gzip member is damaged
// (truncated, wrong CRC-32 or length). A set stop flag ends the decoding
// with TZvDecodingStopped, the stream unchanged.
void DecodeResponseStream(QByteArray &stream, const QString &url, char method,
                          const std::atomic<bool> *stop = nullptr);
// 'Z': a zlib-format stream from byte 8; 'G': gzip members from byte 0 with
// trailing non-gzip bytes appended unchanged. Raises EZvError on any damage,
// TZvDecodingStopped once the stop flag is set.
QByteArray DecompressBody(const QByteArray &stream, char method, const std::atomic<bool> *stop = nullptr);
