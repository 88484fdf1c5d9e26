#pragma once
// Waits between attempts at something another holds, such as a lock: a
// short pause at first, doubling up to a ceiling, so that a lock let go at
// once costs little delay and one held long costs few wake-ups. Each waiter
// owns its object.
#include <QDeadlineTimer>

class TZvBackoff {
public:
  // Waits end ATimeoutMs from now; a negative ATimeoutMs never ends them.
  explicit TZvBackoff(int ATimeoutMs) : FDeadline(ATimeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                                 : QDeadlineTimer(ATimeoutMs)) {}
  // Sleeps before the next attempt, never past the deadline; false, at
  // once, when the deadline has passed.
  bool Wait();

private:
  QDeadlineTimer FDeadline;
  qint64 FPauseUs = 200;
};
