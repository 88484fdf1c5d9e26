#pragma once
// Key pairs and signatures made by the real minisign tool, for tests.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class ZvMinisignKey {
public:
  ZvMinisignKey(); // a fresh key pair without password
  bool Valid() const { return !FPublicKeyLine.isEmpty(); }
  // The key line of the public key (the second line of the .pub file).
  QByteArray PublicKeyLine() const { return FPublicKeyLine; }
  // The .minisig text for AHostFile; ALegacy signs the file itself instead of its hash.
  QString Sign(const QString &AHostFile, const QString &ATrustedComment = QStringLiteral("test package"),
               bool ALegacy = false) const;
  // Signs bytes written to a scratch file.
  QString SignBytes(const QByteArray &AContent) const;

private:
  QTemporaryDir FFolder;
  QByteArray FPublicKeyLine;
};
