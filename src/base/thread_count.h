// How many threads the machine runs at once.
#pragma once

namespace kel {

// One per hardware thread, at least one. Asked once: the C library reads it
// from /sys on every call.
unsigned hardwareThreadCount();

}  // namespace kel
