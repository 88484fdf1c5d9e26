#pragma once
// Checks a package against a minisign signature: the key id, the Ed25519
// signature over the file's BLAKE2b-512 hash, and the global signature over
// the trusted comment. The file is read in pieces, whatever its size.
#include <QByteArray>
#include <QString>
#include <atomic>

enum class TZvSignatureCheck {
  Verified,
  NoKey,            // the build was given no public key
  NoSignature,      // the service sent none
  Malformed,        // the key or the signature text cannot be read
  UnsupportedAlgorithm, // not a prehashed signature
  WrongKey,         // signed with another key
  BadSignature,     // the file is not the one that was signed
  BadTrustedComment,// the trusted comment was changed
  Unreadable,       // the file cannot be read
  Stopped           // the stop flag turned true while the file was read
};

// APublicKey: the key line of a minisign public key; ASignature: the text of
// a .minisig file; AWinFile: the package as a Windows path. AStop, when
// given, is looked at between the pieces of the file.
TZvSignatureCheck VerifyPackageSignature(const QString &AWinFile, const QByteArray &APublicKey,
                                         const QString &ASignature, const std::atomic<bool> *AStop = nullptr);
// The Italian words for a result, for the user.
QString SignatureCheckText(TZvSignatureCheck ACheck);
