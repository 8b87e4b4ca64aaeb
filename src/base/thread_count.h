// How many threads work at once.
#pragma once

namespace kel {

// One per hardware thread, at least one.
unsigned hardwareThreadCount();

// `chosen` threads, or one per hardware thread when `chosen` is 0: what a
// caller's "-j N", or its absence, means.
unsigned threadCountOr(unsigned chosen);

}  // namespace kel
