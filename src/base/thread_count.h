// How many threads work at once.
#pragma once

namespace kel {

// One per hardware thread, at least one.
unsigned hardwareThreadCount();

// How many threads a build works on: hardwareThreadCount() unless the
// process was told otherwise (kel build -j N). With one, all of a build's
// work runs on the calling thread, in a fixed order.
unsigned buildThreadCount();

// Sets what buildThreadCount() gives from now on; 0: one per hardware
// thread again. Call it before work starts.
void setWorkThreadCount(unsigned count);

}  // namespace kel
