// The request engine's head handling on arbitrary answers, driven in steps
// as the WinInet stand-in drives it: a loopback peer sends the input as the
// whole answer (status lines, head lines, body, chunks and their trailers),
// and libcurl hands the engine the lines as it would from any server.
// Besides crashes and sanitizer reports: the head is final before any body
// byte, it is the head of the answer itself (the first one that is not 1xx),
// never lines taken from the body or the trailers, and it does not change
// once final; a finished transfer had its head.
#include "platform/net/ZvHttpEngine.h"

#include <QList>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
void Check(bool ACondition) {
  if (!ACondition)
    std::abort();
}

// A loopback peer driven from the engine's pump, on the fuzzing thread: it
// answers the request's one connection with the current answer once the
// request head is in, then closes it. Nothing waits on another thread.
class TPeer {
public:
  TPeer() {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    Check(bind(FListener, reinterpret_cast<sockaddr *>(&address), length) == 0 && listen(FListener, 8) == 0);
    getsockname(FListener, reinterpret_cast<sockaddr *>(&address), &length);
    Port = ntohs(address.sin_port);
  }
  // Forgets the last connection and whatever waits to be accepted.
  void Reset(const QByteArray &AAnswer) {
    if (FClient >= 0)
      close(FClient);
    while ((FClient = accept4(FListener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0)
      close(FClient);
    FAnswer = AAnswer;
    FRequest.clear();
    FAnswered = false;
  }
  // One step; never blocks.
  void Step() {
    if (FAnswered || (FClient < 0 && (FClient = accept4(FListener, nullptr, nullptr, SOCK_NONBLOCK)) < 0))
      return;
    char buffer[4096];
    for (ssize_t n; (n = read(FClient, buffer, sizeof buffer)) > 0;)
      FRequest.append(buffer, n);
    if (!FRequest.contains("\r\n\r\n"))
      return;
    for (qsizetype sent = 0; sent < FAnswer.size();) {
      const ssize_t n = send(FClient, FAnswer.constData() + sent, size_t(FAnswer.size() - sent), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN)
        break;
      sent += qMax<ssize_t>(n, 0);
    }
    close(FClient);
    FClient = -1;
    FAnswered = true;
  }
  quint16 Port = 0;

private:
  int FListener = -1;
  int FClient = -1;
  QByteArray FAnswer;
  QByteArray FRequest;
  bool FAnswered = false;
};

QByteArray NextLine(const QByteArray &AText, qsizetype &APos) {
  const qsizetype end = AText.indexOf('\n', APos);
  QByteArray line = AText.mid(APos, end < 0 ? -1 : end - APos);
  APos = end < 0 ? AText.size() : end + 1;
  while (line.endsWith('\r'))
    line.chop(1);
  return line;
}

// Whether a status line reads the same to everyone; what libcurl makes of
// others (another case, no version digits) is its own reading, not ours.
bool IsPlainStatusLine(const QByteArray &ALine) {
  static const QRegularExpression plain(QStringLiteral("^HTTP/1\\.[01] [1-9][0-9][0-9]( |$)"));
  return plain.match(QLatin1String(ALine)).hasMatch();
}

// The head the answer starts with, past its 1xx heads, read line by line;
// as in libcurl, a line that starts with CR ends a head. APlain tells
// whether every status line on the way was a plain one.
TZvHttpHead HeadOf(const QByteArray &AAnswer, bool &APlain) {
  qsizetype pos = 0;
  APlain = true;
  for (;;) {
    TZvHttpHead head;
    head.StatusLine = NextLine(AAnswer, pos);
    APlain = APlain && IsPlainStatusLine(head.StatusLine);
    const QList<QByteArray> parts = head.StatusLine.split(' ');
    head.StatusCode = parts.size() > 1 ? parts[1].toInt() : 0;
    while (pos < AAnswer.size() && AAnswer[pos] != '\r' && AAnswer[pos] != '\n')
      head.Lines.append(NextLine(AAnswer, pos));
    NextLine(AAnswer, pos);
    if (head.StatusCode >= 200 || pos >= AAnswer.size())
      return head;
  }
}

TPeer &Peer() {
  static TPeer *peer = new TPeer;
  return *peer;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  const QByteArray answer(reinterpret_cast<const char *>(AData), qsizetype(ASize));
  TPeer &peer = Peer();
  peer.Reset(answer);
  static TZvHttpEngine engine(TZvHttpEngine::NoCookies);
  TZvHttpRequest request;
  request.Url = "http://127.0.0.1:" + QByteArray::number(peer.Port) + "/h";
  request.NewConnection = true;
  request.StallTimeoutMs = 5000;
  Check(engine.Start(request));
  // The head as it was when it became final: it must not change after.
  std::optional<TZvHttpHead> final;
  const auto checkHead = [&] {
    if (final || !engine.HeadFinal())
      return;
    final = engine.Head();
    bool plain = false;
    const TZvHttpHead expected = HeadOf(answer, plain);
    Check(final->StatusCode >= 200);
    Check(!plain || (final->StatusLine == expected.StatusLine && final->Lines == expected.Lines));
    bool consistent = false;
    final->ContentLength(&consistent);
    Check(consistent);
  };
  engine.SetBodyHandler([&](const char *, qsizetype) {
    Check(engine.HeadFinal());
    checkHead();
  });
  engine.Pump([&] {
    peer.Step();
    checkHead();
    return false;
  });
  checkHead();
  const TZvHttpOutcome outcome = engine.Outcome();
  engine.Finish();
  Check(outcome.Kind != TZvHttpOutcome::Done || final);
  if (final)
    Check(engine.Head().StatusLine == final->StatusLine && engine.Head().Lines == final->Lines);
  return 0;
}
