#pragma once
// SIGTERM, SIGINT and SIGHUP end the program the way closing its window does:
// the signal becomes a call on the UI thread, from the event loop (also the
// message processing inside a running transfer), instead of killing the
// process with its work half done. Every further signal is taken the same way
// while the object lives, so that a second one during the shut-down does not
// kill the process before it has removed what it leaves half done; the
// closing it asks for never waits on a peer, and SIGKILL stays for a program
// that no longer reacts.
#include <QObject>
#include <functional>

class QSocketNotifier;

class TZvQuitSignals : public QObject {
public:
  // One instance at a time; AOnSignal runs on the thread that made it.
  explicit TZvQuitSignals(std::function<void()> AOnSignal);
  // Puts back the actions the signals had before.
  ~TZvQuitSignals() override;
  TZvQuitSignals(const TZvQuitSignals &) = delete;
  TZvQuitSignals &operator=(const TZvQuitSignals &) = delete;

private:
  std::function<void()> FOnSignal;
  QSocketNotifier *FNotifier = nullptr;
};

// Blocks the quit signals in the calling thread, so that they are taken by
// the UI thread and never interrupt a worker's calls. Every thread the
// program starts calls it first; cheap after the first call on a thread.
void BlockQuitSignals();
