#include "app/display_check.h"

#include <cstdlib>

namespace kel {
namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

std::string missingDisplayMessage() {
#if defined(__APPLE__) || defined(_WIN32)
  return {};
#else
  // A platform chosen by hand (offscreen, vnc, ...) needs no display server.
  if (isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) return {};
  return "kel-devtool: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); in a terminal, "
         "`kel dev INPUT` watches, builds and serves the same way.";
#endif
}

}  // namespace kel
