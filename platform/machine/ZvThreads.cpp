/*
 * Starts each thread through a wrapper that blocks the quit signals before the work runs. A
 * std::system_error from the thread constructor becomes an empty std::thread, with errno set from
 * its code.
 */
#include "platform/machine/ZvThreads.h"

#include "platform/machine/ZvQuitSignals.h"

#include <cerrno>
#include <system_error>

std::thread StartThread(std::function<void()> AWork) {
  try {
    return std::thread([work = std::move(AWork)] {
      BlockQuitSignals();
      work();
    });
  } catch (const std::system_error &E) {
    errno = E.code().value();
    return std::thread();
  }
}
