#pragma once
// The one way the program starts a thread: the new thread blocks the quit
// signals before it runs its work, so that they stay the UI thread's to
// take, and a thread that cannot start is reported one way, for the caller
// to fall back on its own thread or to raise. Safe from any thread.
#include <functional>
#include <thread>

// Runs AWork on a new thread. When no thread can start, the result is not
// joinable, errno says why and AWork never runs.
std::thread StartThread(std::function<void()> AWork);
