#pragma once
// libcurl is opened while the program runs instead of being linked to it: it
// and the 27 libraries it pulls in cost more to load than the rest of the
// start-up, so the program opens it on a thread of its own while it runs its
// start-up steps and makes its window. ZvCurlLibrary.cpp defines the curl_*
// functions this room calls; each forwards to the opened library and first
// waits for a load under way. A curl function not defined there is a link
// error: add it to the list.
#include <QString>
#include <thread>

struct TZvCurlFunctions;

// One opened copy of libcurl, with every function the room calls. It stays
// open for the life of the process.
class TZvCurlLibrary {
public:
  // Opens AFileName; a failure is kept in Error(), not raised.
  explicit TZvCurlLibrary(const char *AFileName);
  ~TZvCurlLibrary();
  TZvCurlLibrary(const TZvCurlLibrary &) = delete;
  TZvCurlLibrary &operator=(const TZvCurlLibrary &) = delete;

  bool Loaded() const { return FFunctions != nullptr; }
  // Why the library could not be opened; empty when it was.
  const QString &Error() const { return FError; }
  // The functions; raises EZvError with Error() when the library is missing.
  const TZvCurlFunctions &Require() const;

private:
  TZvCurlFunctions *FFunctions = nullptr;
  QString FError;
};

// The process's libcurl, opened by the first caller on any thread; callers
// that come while it opens wait for it.
const TZvCurlLibrary &CurlLibrary();

// libcurl's process-wide set-up, done once; every engine calls it.
void ZvNetGlobalInit();

// Opens the process's libcurl and runs its process-wide set-up
// (ZvNetGlobalInit) on a thread of its own from construction on; the
// destructor waits for that thread. Where no thread can be started the
// first curl call opens it.
class TZvCurlPreload {
public:
  TZvCurlPreload();
  ~TZvCurlPreload();
  TZvCurlPreload(const TZvCurlPreload &) = delete;
  TZvCurlPreload &operator=(const TZvCurlPreload &) = delete;

private:
  std::thread FThread;
};
