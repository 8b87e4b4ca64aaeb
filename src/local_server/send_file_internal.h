// Zero-copy transfer of file bytes to a socket (platform code).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kel {

// Sends up to `count` bytes of `file`, starting at `offset`, to the
// non-blocking `socket` and advances `offset`. Returns the number of bytes
// sent; 0 when the file ends before `offset` (it shrank); -1 with errno set
// on failure (EAGAIN: the socket cannot take more now).
long sendFileChunk(int socket, int file, std::uint64_t& offset, std::size_t count);

}  // namespace kel
