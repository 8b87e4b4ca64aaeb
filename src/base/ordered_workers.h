// Work that may run in parallel but whose effects must happen in order.
#pragma once

#include <cstddef>
#include <functional>

namespace kel {

// Runs produce(i) for every i in [0, count) on the current work pool (see
// base/work_pool.h) and consume(i) on the calling thread in index order, each
// after its produce(i) finished. At most `window` items are ahead of the
// last consumed one, which bounds what waits in memory. The calling thread
// produces too while it waits for an item; with no pool, or a pool of one
// thread, it does it all: produce(0), consume(0), produce(1), ...
//
// The first failure in index order wins: when produce(i) or consume(i)
// throws, nothing at or after i is consumed, the producing stops and the
// error is rethrown. So the effects are those of the plain sequential loop.
void runOrdered(std::size_t count, std::size_t window,
                const std::function<void(std::size_t)>& produce,
                const std::function<void(std::size_t)>& consume);

}  // namespace kel
