#include "local_server/open_file_limit_internal.h"

#include <sys/resource.h>

#if defined(__APPLE__)
#include <sys/syslimits.h>  // OPEN_MAX

#include <algorithm>
#endif

namespace kel {

std::uint64_t raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  auto wanted = limit.rlim_max;
#if defined(__APPLE__)
  // macOS refuses a soft limit above OPEN_MAX, even with an unlimited hard one.
  wanted = std::min<rlim_t>(wanted, OPEN_MAX);
#endif
  if (limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace kel
