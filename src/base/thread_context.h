// What a thread hands on to work that runs on another thread on its behalf:
// its console and its file system. A build's pool tasks, the dev loop's
// worker and the window's background jobs all take them from the thread
// that made or fed them, so nothing of either is shared by the process.
#pragma once

#include <functional>

namespace kel {

// `work`, run with the console and the file system of the thread that wraps
// it (which must outlive the work).
std::function<void()> withThreadContext(std::function<void()> work);

}  // namespace kel
