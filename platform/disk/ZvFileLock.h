#pragma once
// An exclusive lock between processes, held on a file of its own beside
// what it guards (flock). The lock file is made when missing, readable by
// all (a lock needs no more), holds nothing, and is removed by its holder
// on release; a waiter that wins the lock on a file already removed tries
// again on the one the name now leads to. Only a live process holds the
// lock: what a killed holder leaves is an unlocked file that the next one
// takes, whoever made it.
#include "platform/machine/ZvUnixCalls.h"

#include <QString>

struct stat;

class TZvFileLock {
public:
  // Makes or opens AHostPath; raises EZvOSError when it cannot.
  explicit TZvFileLock(const QString &AHostPath);
  // Removes the lock file while still holding it, then unlocks.
  ~TZvFileLock();
  TZvFileLock(const TZvFileLock &) = delete;
  TZvFileLock &operator=(const TZvFileLock &) = delete;

  // Takes the lock, waiting up to AWaitMilliseconds for another holder;
  // false when it stays held. Raises EZvOSError on other failures, a link
  // or a file of several names in the lock file's place among them.
  bool Lock(int AWaitMilliseconds);

private:
  void OpenFile();
  bool IsLockedFile(const struct stat &AStat) const;
  QString FPath;
  TZvHandle FHandle;
  bool FLocked = false;
};
