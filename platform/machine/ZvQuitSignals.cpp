#include "platform/machine/ZvQuitSignals.h"

#include "platform/machine/ZvError.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int KSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler (a signal handler may only do such simple things),
// read by the notifier on the UI thread.
int SignalPipe[2] = {-1, -1};

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(SignalPipe[1], &byte, 1);
  errno = saved;
}
} // namespace

TZvQuitSignals::TZvQuitSignals(std::function<void()> AOnSignal) : FOnSignal(std::move(AOnSignal)) {
  if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw EZvOSError(quint32(errno), QStringLiteral("Cannot watch the signals that end the program."));
  FNotifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, [this] {
    char bytes[16];
    while (::read(SignalPipe[0], bytes, sizeof bytes) > 0) {
    }
    FOnSignal();
  });
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : KSignals)
    ::sigaction(signal, &action, nullptr);
}

TZvQuitSignals::~TZvQuitSignals() {
  for (const int signal : KSignals)
    ::signal(signal, SIG_DFL);
  delete FNotifier;
  ::close(SignalPipe[0]);
  ::close(SignalPipe[1]);
  SignalPipe[0] = SignalPipe[1] = -1;
}
