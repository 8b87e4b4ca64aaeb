// Save-to-served latency of a running `kel dev`: writes a new marker into a
// part file that holds one JSON string, then asks the server for the composed
// document until the marker is in it.
//   dev_loop_latency PORT PART_FILE URL_PATH [EDITS]
// Prints one line per edit and the median, in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_get.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PORT PART_FILE URL_PATH [EDITS]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  const std::string part = argv[2];
  const std::string path = argv[3];
  const int edits = argc > 4 ? std::atoi(argv[4]) : 20;
  const std::string run = std::to_string(::getpid());

  std::vector<double> latencies;
  for (int edit = 0; edit < edits; ++edit) {
    const std::string marker = "bench-" + run + "-" + std::to_string(edit);
    const auto saved = Clock::now();
    std::ofstream(part, std::ios::binary | std::ios::trunc) << "\"" << marker << "\"";
    const auto deadline = saved + std::chrono::seconds(120);
    while (kel::test::loopbackGet(port, path).find(marker) == std::string::npos) {
      if (Clock::now() > deadline) {
        std::fprintf(stderr, "edit %d: not served within 120 s\n", edit);
        return 1;
      }
      // Fine steps at first, coarser for slow builds: asking for a large
      // document thousands of times a second would slow the build it waits for.
      const auto waited = Clock::now() - saved;
      std::this_thread::sleep_for(std::clamp<Clock::duration>(
          waited / 50, std::chrono::microseconds(500), std::chrono::milliseconds(50)));
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - saved).count());
    std::printf("edit %d: %.1f ms\n", edit, latencies.back());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // one burst per edit
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("median_ms=%.1f min_ms=%.1f max_ms=%.1f\n", latencies[latencies.size() / 2],
              latencies.front(), latencies.back());
  return 0;
}
