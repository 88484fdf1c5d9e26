#pragma once
// SIGTERM, SIGINT and SIGHUP end the program the way closing its window does:
// the signal becomes a call on the UI thread, from the event loop (also the
// message processing inside a running transfer), instead of killing the
// process with its work half done. A second signal of the same kind takes the
// system's default action, so a program that no longer reacts can still be
// stopped.
#include <QObject>
#include <functional>

class QSocketNotifier;

class TZvQuitSignals : public QObject {
public:
  // One instance at a time; AOnSignal runs on the thread that made it.
  explicit TZvQuitSignals(std::function<void()> AOnSignal);
  // Puts back the default actions.
  ~TZvQuitSignals() override;
  TZvQuitSignals(const TZvQuitSignals &) = delete;
  TZvQuitSignals &operator=(const TZvQuitSignals &) = delete;

private:
  std::function<void()> FOnSignal;
  QSocketNotifier *FNotifier = nullptr;
};
