#pragma once
// A manual-reset event, as the Windows kernel object: Set wakes every waiter
// and stays set until Reset. Safe from any thread.
#include <condition_variable>
#include <mutex>

class TZvEvent {
public:
  void Set() {
    {
      std::lock_guard lock(FMutex);
      FSet = true;
    }
    FChanged.notify_all();
  }
  void Reset() {
    std::lock_guard lock(FMutex);
    FSet = false;
  }
  // True when the event was set within AMilliseconds.
  bool WaitFor(int AMilliseconds) {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::milliseconds(AMilliseconds), [this] { return FSet; });
  }

private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FSet = false;
};
