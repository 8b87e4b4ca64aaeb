// runOrdered with the way its worker threads are started open, so that tests
// can make starting a thread fail.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace kel::detail {

using ThreadStarter = std::function<std::thread(std::function<void()>)>;

void runOrderedWith(const ThreadStarter& startThread, std::size_t count, unsigned threads,
                    std::size_t window, const std::function<void(std::size_t)>& produce,
                    const std::function<void(std::size_t)>& consume);

}  // namespace kel::detail
