// What a GzipStream did, for tests and measurements.
#pragma once

#include "gzip_stream.h"

#include <cstddef>

namespace kel {

struct GzipStreamInternals {
  // Blocks handed to the pool so far; 0 while on the plain path.
  static std::size_t blockCount(const GzipStream& stream);
};

}  // namespace kel
