// A fast 64-bit hash of bytes, for telling versions of a text apart without
// keeping them. Not for anything an adversary chooses to collide.
#pragma once

#include <cstdint>
#include <string_view>

namespace kel {

std::uint64_t contentHash(std::string_view bytes);

}  // namespace kel
