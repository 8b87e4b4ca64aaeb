#include "local_server/send_file_internal.h"

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

#if defined(__linux__)
#include <sys/sendfile.h>
#elif defined(__APPLE__)
#include <sys/socket.h>
#include <sys/uio.h>
#include <cerrno>
#else
#error "sendFileChunk is written for Linux and macOS"
#endif

namespace kel {

long sendFileChunk(int socket, int file, std::uint64_t& offset, std::size_t count) {
#if defined(__linux__)
  auto position = static_cast<off_t>(offset);
  const auto sent = ::sendfile(socket, file, &position, count);
  if (sent > 0) offset = static_cast<std::uint64_t>(position);
  return static_cast<long>(sent);
#else
  // macOS reports a partial send as EAGAIN together with the bytes it did send.
  auto length = static_cast<off_t>(count);
  const int result = ::sendfile(file, socket, static_cast<off_t>(offset), &length, nullptr, 0);
  if (length > 0) {
    offset += static_cast<std::uint64_t>(length);
    return static_cast<long>(length);
  }
  return result == 0 ? 0 : -1;
#endif
}

void blockBrokenPipeSignal() {
  sigset_t brokenPipe;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  // A signal that a thread raises for itself while blocking it stays pending
  // on that thread and is never delivered: these threads never unblock it.
  pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
}

}  // namespace kel
