// The process's limit of open files (platform code).
#pragma once

#include <cstdint>

namespace kel {

// Raises the soft limit of open files to the hard limit (each connection is a
// descriptor, and the default soft limit is often 1024) and returns the limit
// now in force.
std::uint64_t raiseOpenFileLimit();

}  // namespace kel
