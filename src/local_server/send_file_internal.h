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

// sendfile has no MSG_NOSIGNAL: where the peer has gone (reset, or closed
// after a half-close) it raises SIGPIPE in the calling thread, which ends the
// whole process unless its host ignores the signal. Each thread that calls
// sendFileChunk blocks the signal first, for itself only, so that such a send
// just fails with EPIPE and costs its own connection, in every host.
void blockBrokenPipeSignal();

}  // namespace kel
