// Work that may run in parallel but whose effects must happen in order.
#pragma once

#include <cstddef>
#include <functional>

namespace kel {

// Runs produce(i) for every i in [0, count) on `threads` worker threads (0:
// one per hardware thread) and consume(i) on the calling thread in index
// order, each after its produce(i) finished. At most `window` items are ahead
// of the last consumed one, which bounds what waits in memory.
//
// The first failure in index order wins: when produce(i) or consume(i)
// throws, nothing at or after i is consumed, the workers stop and the error
// is rethrown. So the effects are those of the plain sequential loop.
void runOrdered(std::size_t count, unsigned threads, std::size_t window,
                const std::function<void(std::size_t)>& produce,
                const std::function<void(std::size_t)>& consume);

}  // namespace kel
