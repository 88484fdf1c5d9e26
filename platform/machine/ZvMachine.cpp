/*
 * Keeps the machine in force in a function-local optional guarded by one mutex. Machine() builds
 * the default on the first call, and SetMachine replaces it.
 */
#include "platform/machine/ZvMachine.h"

#include "platform/machine/ZvHostDiscovery.h"

#include <mutex>
#include <optional>

namespace {
std::mutex MachineMutex; // the first use may come from any thread

std::optional<TZvMachine> &CurrentMachine() {
  static std::optional<TZvMachine> machine;
  return machine;
}
} // namespace

const TZvMachine &Machine() {
  const std::lock_guard lock(MachineMutex);
  if (!CurrentMachine())
    CurrentMachine() = DefaultMachine();
  // The reference points into the optional, so a later SetMachine changes what it refers to.
  return *CurrentMachine();
}

void SetMachine(const TZvMachine &AMachine) {
  const std::lock_guard lock(MachineMutex);
  CurrentMachine() = AMachine;
}
