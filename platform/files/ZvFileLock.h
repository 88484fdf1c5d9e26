#pragma once
// An exclusive lock between processes, held on a file of its own beside
// what it guards (flock). The lock file is made when missing and removed
// by its holder on release; a waiter that wins the lock on a file already
// removed tries again on the one the name now leads to. A killed holder
// leaves the file, unlocked, for the next one to take.
#include <QString>

class TZvFileLock {
public:
  // Makes or opens AHostPath; raises EZvOSError when it cannot.
  explicit TZvFileLock(const QString &AHostPath);
  // Removes the lock file while still holding it, then unlocks.
  ~TZvFileLock();
  TZvFileLock(const TZvFileLock &) = delete;
  TZvFileLock &operator=(const TZvFileLock &) = delete;

  // Takes the lock, waiting up to AWaitMilliseconds for another holder;
  // false when it stays held. Raises EZvOSError on other failures.
  bool Lock(int AWaitMilliseconds);
  const QString &HostPath() const { return FPath; }

private:
  void OpenFile();
  // True when the name still leads to the file held open.
  bool NameLeadsHere() const;
  QString FPath;
  int FHandle = -1;
  bool FLocked = false;
};
