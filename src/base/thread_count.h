// How many threads work at once.
#pragma once

namespace kel {

// One per hardware thread unless the process was told otherwise; at least
// one. With one, all work runs on the calling thread, in a fixed order.
unsigned hardwareThreadCount();

// Sets what hardwareThreadCount() gives from now on (kel build -j N);
// 0: one per hardware thread again. Call it before work starts.
void setWorkThreadCount(unsigned count);

}  // namespace kel
