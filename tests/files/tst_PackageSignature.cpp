/*
 * Checks VerifyPackageSignature against minisign signatures made with a test key. A file of just
 * over 3 MiB is signed, and the minisign command-line tool confirms the signature. A table of key
 * and signature variants is then run through the check, each expecting its own TZvSignatureCheck
 * result. Finally, one byte appended to the file must turn the good signature into BadSignature,
 * and a missing file must give Unreadable. The check takes the Windows-style path, which names the
 * same file under the test machine's C: root.
 */
#include "files/ZvPackageSignature.h"
#include "tests/common/ZvMinisign.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"
#include "tests/common/ZvZipFixture.h"

#include <QTest>

class TestPackageSignature : public QObject {
  Q_OBJECT
private slots:
  void VerifiesAgainstTheBuildKey() {
    ZvTestMachine machine;
    ZvMinisignKey key;
    ZvMinisignKey otherKey;
    QVERIFY(key.Valid() && otherKey.Valid());
    const QString file = machine.DriveRoot('C') + QStringLiteral("/Pack.zip");
    // The size is not a round number, and the file is large enough that the whole file, not a
    // first chunk, must be hashed for the one-byte append at its end to be caught.
    const QByteArray content(3 * 1024 * 1024 + 17, 'p');
    WriteTestFile(file, content);
    const QString winFile = QStringLiteral("C:\\Pack.zip");

    const QString good = key.Sign(file);
    QVERIFY(!good.isEmpty());
    // minisign agrees that the signature is good.
    WriteTestFile(file + QStringLiteral(".minisig"), good.toUtf8());
    const TToolRun verified =
        RunTool(QStringLiteral("minisign"), {"-V", "-q", "-P", QString::fromLatin1(key.PublicKeyLine()), "-m", file,
                                             "-x", file + QStringLiteral(".minisig")});
    QCOMPARE(verified.Exit, 0);

    QStringList lines = good.split(QLatin1Char('\n'));
    QStringList changedComment = lines;
    // In minisign's four-line layout the third line is the trusted comment. Changing it breaks the
    // global signature over signature plus comment, while the file signature alone still holds.
    changedComment[2] = QStringLiteral("trusted comment: another package");
    QString crlf = good;
    // The same signature with CR LF line endings must still verify.
    crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));

    const struct {
      const char *Name;
      QByteArray Key;
      QString Signature;
      TZvSignatureCheck Expected;
    } cases[] = {
        {"good", key.PublicKeyLine(), good, TZvSignatureCheck::Verified},
        {"good, CR LF lines", key.PublicKeyLine(), crlf, TZvSignatureCheck::Verified},
        {"no key", QByteArray(), good, TZvSignatureCheck::NoKey},
        {"no signature", key.PublicKeyLine(), QString(), TZvSignatureCheck::NoSignature},
        {"wrong key", otherKey.PublicKeyLine(), good, TZvSignatureCheck::WrongKey},
        {"trusted comment changed", key.PublicKeyLine(), changedComment.join(QLatin1Char('\n')),
         TZvSignatureCheck::BadTrustedComment},
        {"legacy signature", key.PublicKeyLine(), key.Sign(file, QStringLiteral("legacy"), true),
         TZvSignatureCheck::UnsupportedAlgorithm},
        {"garbage", key.PublicKeyLine(), QStringLiteral("untrusted comment: x\nnot base64\n"),
         TZvSignatureCheck::Malformed},
        {"garbage key", "RWQ=", good, TZvSignatureCheck::Malformed},
    };
    // QVERIFY2 prints the case name when that case gives a different result.
    for (const auto &c : cases)
      QVERIFY2(VerifyPackageSignature(winFile, c.Key, c.Signature) == c.Expected, c.Name);

    // One byte more and the file is no longer the one signed.
    WriteTestFile(file, content + "x");
    QCOMPARE(VerifyPackageSignature(winFile, key.PublicKeyLine(), good), TZvSignatureCheck::BadSignature);
    QCOMPARE(VerifyPackageSignature(QStringLiteral("C:\\missing.zip"), key.PublicKeyLine(), good),
             TZvSignatureCheck::Unreadable);
  }
};
ZV_TEST(TestPackageSignature)
#include "tst_PackageSignature.moc"
