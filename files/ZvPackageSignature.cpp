/*
 * Checks a downloaded package against a minisign signature. The public key and the four-line
 * signature text are base64-decoded and size-checked, and the key ids must match. The file is then
 * hashed in 1 MiB pieces with crypto_generichash and the hash is verified with Ed25519. Last, the
 * trusted comment is verified against the global signature. Each outcome maps to its own
 * TZvSignatureCheck value, which SignatureCheckText turns into an Italian message.
 */
#include "ZvPackageSignature.h"

#include "platform/machine/ZvFileSystem.h"

#include <QFile>
#include <QStringList>
#include <optional>
#include <sodium.h>

namespace {
// In both the key and the signature, the 8-byte key id follows the 2-byte algorithm tag.
constexpr int KeyIdSize = 8;
// "ED" tags a prehashed signature; "Ed" tags the key and a non-prehashed signature.
constexpr QByteArrayView Prehashed = "ED";
constexpr QByteArrayView Legacy = "Ed";
constexpr QLatin1StringView TrustedPrefix("trusted comment: ");

// Trims the text and rejects any invalid base64 character or any decoded length other than ASize.
// ABytes is changed only on success.
bool DecodeBase64(const QString &AText, qsizetype ASize, QByteArray &ABytes) {
  const auto decoded = QByteArray::fromBase64Encoding(AText.trimmed().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() != ASize)
    return false;
  ABytes = decoded.decoded;
  return true;
}

// Why the file could not be hashed (Unreadable, Stopped); none once AHash
// holds its hash.
std::optional<TZvSignatureCheck> HashFile(const QString &AWinFile,
                                          unsigned char (&AHash)[crypto_generichash_BYTES_MAX],
                                          const std::atomic<bool> *AStop) {
  QFile file(HostPath(AWinFile));
  if (!file.open(QIODevice::ReadOnly))
    return TZvSignatureCheck::Unreadable;
  crypto_generichash_state state;
  // There is no key, and the output length is the full crypto_generichash_BYTES_MAX array, the
  // same length verified below.
  crypto_generichash_init(&state, nullptr, 0, sizeof AHash);
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  qint64 read;
  while ((read = file.read(buffer.data(), buffer.size())) > 0) {
    // The stop flag is checked once per piece, so a stop takes effect within about one MiB of
    // reading.
    if (AStop && *AStop)
      return TZvSignatureCheck::Stopped;
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(buffer.constData()), read);
  }
  crypto_generichash_final(&state, AHash, sizeof AHash);
  // The loop also ends when read returns -1. Only a final 0 means end of file, so anything else is
  // Unreadable.
  if (read != 0)
    return TZvSignatureCheck::Unreadable;
  return std::nullopt;
}
} // namespace

TZvSignatureCheck VerifyPackageSignature(const QString &AWinFile, const QByteArray &APublicKey,
                                         const QString &ASignature, const std::atomic<bool> *AStop) {
  if (APublicKey.trimmed().isEmpty())
    return TZvSignatureCheck::NoKey;
  if (ASignature.trimmed().isEmpty())
    return TZvSignatureCheck::NoSignature;
  // sodium_init returns a negative value only on failure; repeated calls return 1 and are
  // harmless.
  if (sodium_init() < 0)
    return TZvSignatureCheck::Unreadable;

  // Key: "Ed", key id, public key.
  QByteArray key;
  // The key must decode to exactly 2 + 8 + 32 = 42 bytes and begin with "Ed".
  if (!DecodeBase64(QString::fromLatin1(APublicKey), 2 + KeyIdSize + crypto_sign_PUBLICKEYBYTES, key) ||
      !key.startsWith(Legacy))
    return TZvSignatureCheck::Malformed;
  // Signature file: untrusted comment, signature, trusted comment, global signature.
  QStringList lines = ASignature.split(QLatin1Char('\n'));
  // CRLF line endings become bare lines, so the prefix test and the base64 decoding see no
  // trailing '\r'.
  for (QString &line : lines)
    if (line.endsWith(QLatin1Char('\r')))
      line.chop(1);
  QByteArray signature;
  QByteArray globalSignature;
  if (lines.size() < 4 || !lines[2].startsWith(TrustedPrefix) ||
      !DecodeBase64(lines[1], 2 + KeyIdSize + crypto_sign_BYTES, signature) ||
      !DecodeBase64(lines[3], crypto_sign_BYTES, globalSignature))
    return TZvSignatureCheck::Malformed;
  // Only prehashed signatures: they need no copy of the whole file in memory.
  if (!signature.startsWith(Prehashed))
    return TZvSignatureCheck::UnsupportedAlgorithm;
  // A key-id mismatch is reported before any file reading.
  if (signature.mid(2, KeyIdSize) != key.mid(2, KeyIdSize))
    return TZvSignatureCheck::WrongKey;

  const auto *publicKey = reinterpret_cast<const unsigned char *>(key.constData()) + 2 + KeyIdSize;
  const auto *fileSignature = reinterpret_cast<const unsigned char *>(signature.constData()) + 2 + KeyIdSize;
  unsigned char hash[crypto_generichash_BYTES_MAX];
  // The file is read only after every text check has passed. A hashing failure or stop is returned
  // as is.
  if (const std::optional<TZvSignatureCheck> failed = HashFile(AWinFile, hash, AStop))
    return *failed;
  if (crypto_sign_verify_detached(fileSignature, hash, sizeof hash, publicKey) != 0)
    return TZvSignatureCheck::BadSignature;

  // The global signature covers the 64-byte file signature followed by the trusted comment after
  // its prefix, in UTF-8.
  const QByteArray signedComment = QByteArray(reinterpret_cast<const char *>(fileSignature), crypto_sign_BYTES) +
                                   lines[2].mid(TrustedPrefix.size()).toUtf8();
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(globalSignature.constData()),
                                  reinterpret_cast<const unsigned char *>(signedComment.constData()),
                                  signedComment.size(), publicKey) != 0)
    return TZvSignatureCheck::BadTrustedComment;
  return TZvSignatureCheck::Verified;
}

QString SignatureCheckText(TZvSignatureCheck ACheck) {
  switch (ACheck) {
  case TZvSignatureCheck::Verified:
    return QStringLiteral("firma valida");
  case TZvSignatureCheck::NoKey:
    return QStringLiteral("nessuna chiave per la verifica");
  case TZvSignatureCheck::NoSignature:
    return QStringLiteral("il server non ha inviato la firma");
  case TZvSignatureCheck::Malformed:
    return QStringLiteral("firma o chiave illeggibile");
  case TZvSignatureCheck::UnsupportedAlgorithm:
    return QStringLiteral("tipo di firma non supportato");
  case TZvSignatureCheck::WrongKey:
    return QStringLiteral("firmato con un'altra chiave");
  case TZvSignatureCheck::BadSignature:
    return QStringLiteral("il file non corrisponde alla firma");
  case TZvSignatureCheck::BadTrustedComment:
    return QStringLiteral("commento fidato alterato");
  case TZvSignatureCheck::Unreadable:
    return QStringLiteral("file illeggibile");
  case TZvSignatureCheck::Stopped:
    return QStringLiteral("verifica interrotta");
  }
  // Reached only for a value outside the listed enumerators.
  return QString();
}
