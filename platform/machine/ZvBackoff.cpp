/*
 * Sleeps with nanosleep for the current pause, cut to the time left before the deadline. The next
 * pause then doubles from 200 µs up to 50 ms.
 */
#include "platform/machine/ZvBackoff.h"

#include <algorithm>
#include <ctime>

namespace {
constexpr qint64 LongestPauseUs = 50'000;
} // namespace

bool TZvBackoff::Wait() {
  if (FDeadline.hasExpired())
    return false;
  qint64 pauseUs = FPauseUs;
  if (!FDeadline.isForever())
    pauseUs = std::min(pauseUs, FDeadline.remainingTimeNSecs() / 1000 + 1);
  const struct timespec pause = {time_t(pauseUs / 1'000'000), long(pauseUs % 1'000'000) * 1000};
  ::nanosleep(&pause, nullptr);
  FPauseUs = std::min(FPauseUs * 2, LongestPauseUs);
  return true;
}
