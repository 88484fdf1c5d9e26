#include "platform/machine/ZvQuitSignals.h"

#include "platform/machine/ZvError.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {
constexpr int HandledSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe from the handler (which may only do such simple things, on any
// thread that does not block the signals) to the notifier on the UI thread.
// It is made once and never closed: a handler still running while the
// object goes can then never write into a file that took over the number.
int SignalPipeRead = -1;
std::atomic<int> SignalPipeWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction PreviousActions[std::size(HandledSignals)];

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(SignalPipeWrite.load(), &byte, 1);
  errno = saved;
}

void DrainSignalPipe() {
  char bytes[16];
  while (::read(SignalPipeRead, bytes, sizeof bytes) > 0) {
  }
}
} // namespace

TZvQuitSignals::TZvQuitSignals(std::function<void()> AOnSignal) : FOnSignal(std::move(AOnSignal)) {
  if (SignalPipeRead < 0) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
      RaiseOSError(errno, QStringLiteral("Cannot watch the signals that end the program"));
    SignalPipeRead = ends[0];
    SignalPipeWrite.store(ends[1]);
  }
  DrainSignalPipe(); // what came after the last instance went is not for this one
  FNotifier = new QSocketNotifier(SignalPipeRead, QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, [this] {
    DrainSignalPipe();
    FOnSignal();
  });
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(HandledSignals); ++i)
    ::sigaction(HandledSignals[i], &action, &PreviousActions[i]);
}

TZvQuitSignals::~TZvQuitSignals() {
  for (size_t i = 0; i < std::size(HandledSignals); ++i)
    ::sigaction(HandledSignals[i], &PreviousActions[i], nullptr);
  delete FNotifier;
}

void BlockQuitSignals() {
  thread_local bool blocked = false;
  if (blocked)
    return;
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : HandledSignals)
    sigaddset(&set, signal);
  blocked = ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}
