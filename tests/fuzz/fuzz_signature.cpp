// The minisign key line and signature text on arbitrary bytes: the input's
// first line is the key line, the rest the signature text, checked against
// a fixed package. Any answer but a crash or a sanitizer report is fine; a
// signature that verifies must stop verifying once its trusted comment
// changes.
#include "files/ZvPackageSignature.h"
#include "platform/machine/ZvFileSystem.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {
// scripts/fuzz signs these same bytes for the seeds.
const QByteArray PackageBytes = "Zarvex fuzz package\n";

void Check(bool ACondition) {
  if (!ACondition)
    std::abort();
}

QString Package() {
  static QTemporaryDir folder;
  static const QString package = [] {
    QFile file(folder.filePath(QStringLiteral("package.zip")));
    Check(file.open(QIODevice::WriteOnly) && file.write(PackageBytes) == PackageBytes.size());
    return WindowsPathFromHost(file.fileName());
  }();
  return package;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  const QByteArray input(reinterpret_cast<const char *>(AData), qsizetype(ASize));
  const qsizetype end = input.indexOf('\n');
  const QByteArray key = end < 0 ? input : input.left(end);
  const QString signature = end < 0 ? QString() : QString::fromUtf8(input.mid(end + 1));
  const TZvSignatureCheck check = VerifyPackageSignature(Package(), key, signature);
  Check(!SignatureCheckText(check).isEmpty());
  if (check == TZvSignatureCheck::Verified) {
    QStringList lines = signature.split(u'\n');
    lines[2].insert(lines[2].endsWith(u'\r') ? lines[2].size() - 1 : lines[2].size(), u'!');
    Check(VerifyPackageSignature(Package(), key, lines.join(u'\n')) == TZvSignatureCheck::BadTrustedComment);
  }
  return 0;
}
