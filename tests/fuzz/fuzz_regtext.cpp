// The registry text that `zvreg import` reads, on arbitrary bytes: a file
// that cannot be read raises ERegFileError and nothing else; one that can
// gives keys with a known root, and no value under a key it removes. A text
// read as UTF-8 must read the same from its UTF-16 form and without its
// comment lines.
#include "tools/zvreg/ZvRegFile.h"

#include <QStringEncoder>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {
void Check(bool ACondition) {
  if (!ACondition)
    std::abort();
}

std::optional<QList<TZvRegFileKey>> Parsed(const QByteArray &ABytes) {
  try {
    return ParseRegText(ABytes);
  } catch (const ERegFileError &E) {
    Check(E.Message.startsWith(QLatin1String("line ")) || E.Message.startsWith(QLatin1String("the file")));
    return std::nullopt;
  }
}

// The text less its comment lines: lines that start with ";" where no hex
// data goes on from the line before.
QByteArray WithoutComments(const QByteArray &AText) {
  QList<QByteArray> kept;
  bool goesOn = false;
  for (const QByteArray &line : AText.split('\n')) {
    const bool comment = !goesOn && line.startsWith(';') && !kept.isEmpty();
    if (!comment)
      kept.append(line);
    goesOn = !comment && (line.endsWith("\\") || line.endsWith("\\\r"));
  }
  return kept.join('\n');
}

bool Same(const QList<TZvRegFileKey> &A, const QList<TZvRegFileKey> &B) {
  if (A.size() != B.size())
    return false;
  for (qsizetype i = 0; i < A.size(); ++i) {
    if (A[i].Root != B[i].Root || A[i].Path != B[i].Path || A[i].Delete != B[i].Delete ||
        A[i].Changes.size() != B[i].Changes.size())
      return false;
    for (qsizetype j = 0; j < A[i].Changes.size(); ++j) {
      const TZvRegFileChange &a = A[i].Changes[j];
      const TZvRegFileChange &b = B[i].Changes[j];
      if (a.Delete != b.Delete || a.Value.Name != b.Value.Name || a.Value.Type != b.Value.Type ||
          a.Value.Data != b.Value.Data)
        return false;
    }
  }
  return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  const QByteArray bytes(reinterpret_cast<const char *>(AData), qsizetype(ASize));
  const auto keys = Parsed(bytes);
  if (!keys)
    return 0;
  for (const TZvRegFileKey &key : *keys) {
    Check(key.Root == HKEY_CURRENT_USER || key.Root == HKEY_LOCAL_MACHINE);
    Check(!key.Delete || key.Changes.isEmpty());
  }
  if (bytes.startsWith("\xFF\xFE"))
    return 0;
  const auto bare = Parsed(WithoutComments(bytes));
  Check(bare && Same(*keys, *bare));
  QStringEncoder utf16(QStringConverter::Utf16LE);
  const auto wide = Parsed("\xFF\xFE" + utf16(QString::fromUtf8(bytes)));
  Check(wide && Same(*keys, *wide));
  return 0;
}
