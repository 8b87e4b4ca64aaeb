/*
 * Wraps work so it runs with the wrapping thread's console and file system, captured at wrapping
 * and set around the call.
 */
#include "base/thread_context.h"

#include <utility>

#include "base/console.h"
#include "base/file_system.h"

namespace kel {

std::function<void()> withThreadContext(std::function<void()> work) {
  return [console = currentConsole(), files = &currentFileSystem(), work = std::move(work)] {
    const UsingConsole usingConsole(console);
    const UsingFileSystem usingFiles(*files);
    work();
  };
}

}  // namespace kel
