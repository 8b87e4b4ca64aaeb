#include "app/display_check.h"

#include <cstdlib>
#include <string_view>

#if !defined(__APPLE__) && !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace kel {
namespace {

const char* valueOf(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

#if !defined(__APPLE__) && !defined(_WIN32)
constexpr char kUseKelDev[] =
    "; in a terminal, `kel dev INPUT` watches, builds and serves the same way.";

// Whether the X server that DISPLAY names accepts us, asked the way the
// toolkit asks, through libxcb; loaded here only, so nothing links X. True
// when libxcb cannot be loaded: then the toolkit has its own say.
bool xDisplayOpens() {
  void* library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return true;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  const auto connect = reinterpret_cast<Connect>(::dlsym(library, "xcb_connect"));
  const auto hasError = reinterpret_cast<HasError>(::dlsym(library, "xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(library, "xcb_disconnect"));
  bool opens = true;
  if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
    void* connection = connect(nullptr, nullptr);
    opens = hasError(connection) == 0;
    disconnect(connection);  // also frees a connection that failed
  }
  ::dlclose(library);
  return opens;
}
#endif

}  // namespace

std::string missingDisplayMessage() {
#if defined(__APPLE__) || defined(_WIN32)
  return {};
#else
  const char* platform = valueOf("QT_QPA_PLATFORM");
  // A platform chosen by hand (offscreen, vnc, ...) needs no display server.
  if (platform != nullptr && !std::string_view(platform).starts_with("xcb")) return {};
  const char* display = valueOf("DISPLAY");
  if (platform == nullptr && valueOf("WAYLAND_DISPLAY") != nullptr) return {};
  if (display == nullptr) {
    return std::string("kel-devtool: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)") +
           kUseKelDev;
  }
  // A display that is named but gone (a closed session, a stale forwarding)
  // would make the toolkit abort with advice to reinstall.
  if (!xDisplayOpens())
    return "kel-devtool: cannot open display " + std::string(display) + kUseKelDev;
  return {};
#endif
}

}  // namespace kel
