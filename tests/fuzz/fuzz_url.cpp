// URL cracking on arbitrary UTF-16 text: the WinInet stand-in's
// InternetCrackUrlW with and without decoding, and the web request
// component's URL setter over it. Besides crashes and sanitizer reports, a
// cracked URL must hold together: a host without the characters that end or
// split an authority, a port, a path and extra info that are the URL's own
// tail, and a query that goes out in ASCII.
#include "platform/net/ZvWinInet.h"
#include "web/IEHTTP3.h"

#include <cstdint>
#include <cstdlib>

namespace {
void Check(bool ACondition) {
  if (!ACondition)
    std::abort();
}

bool IsEmpty(const URL_COMPONENTS &AParts) {
  return AParts.nScheme == INTERNET_SCHEME_UNKNOWN && AParts.lpszHostName.isEmpty() && AParts.nPort == 0 &&
         AParts.lpszUserName.isEmpty() && AParts.lpszPassword.isEmpty() && AParts.lpszUrlPath.isEmpty() &&
         AParts.lpszExtraInfo.isEmpty();
}

void CheckCracked(const QString &AUrl, const URL_COMPONENTS &AParts) {
  Check(AParts.nScheme == INTERNET_SCHEME_HTTP || AParts.nScheme == INTERNET_SCHEME_HTTPS);
  Check(!AParts.lpszHostName.isEmpty() && AParts.nPort != 0);
  for (const QChar c : AParts.lpszHostName)
    Check(c.unicode() >= 0x20 && !c.isSpace() && !QStringLiteral("/?#@").contains(c));
  const QString &path = AParts.lpszUrlPath;
  const QString &extra = AParts.lpszExtraInfo;
  Check(path.isEmpty() || path.startsWith(u'/'));
  Check(!path.contains(u'?') && !path.contains(u'#'));
  Check(extra.isEmpty() || extra.startsWith(u'?') || extra.startsWith(u'#'));
  Check(AUrl.endsWith(path + extra));
}

TIEHTTP &Component() {
  static TIEHTTP *component = new TIEHTTP; // lives as long as the process
  return *component;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  const QString url(reinterpret_cast<const QChar *>(AData), qsizetype(ASize / 2));
  URL_COMPONENTS raw;
  const bool cracked = InternetCrackUrlW(url, 0, raw);
  Check(cracked ? true : IsEmpty(raw));
  if (cracked)
    CheckCracked(url, raw);

  URL_COMPONENTS decoded;
  Check(InternetCrackUrlW(url, ICU_DECODE, decoded) == cracked);
  if (cracked) {
    Check(decoded.nScheme == raw.nScheme && decoded.lpszHostName == raw.lpszHostName && decoded.nPort == raw.nPort);
    // Decoding only ever shortens a part.
    Check(decoded.lpszUrlPath.size() <= raw.lpszUrlPath.size());
    Check(decoded.lpszExtraInfo.size() <= raw.lpszExtraInfo.size());
    if (!url.contains(u'%'))
      Check(decoded.lpszUrlPath == raw.lpszUrlPath && decoded.lpszExtraInfo == raw.lpszExtraInfo);
  }

  TIEHTTP &http = Component();
  http.error_msg.clear();
  http.SetURL(url);
  if (url.isEmpty()) {
    Check(IsEmpty(http.aURLC2));
    return 0;
  }
  const bool invalid = http.error_msg.startsWith(QLatin1String("tiehttp: Invalid URL"));
  Check(invalid == IsEmpty(http.aURLC2));
  Check(http.aURLC2.lpszUserName.isEmpty() && http.aURLC2.lpszPassword.isEmpty());
  Check(http.url1 == http.aURLC2.lpszExtraInfo);
  for (const QChar c : http.url1)
    Check(c.unicode() > 0x20 && c.unicode() < 0x7F);
  return 0;
}
