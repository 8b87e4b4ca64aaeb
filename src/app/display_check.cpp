#include "app/display_check.h"

#include <cstdlib>
#include <string_view>

#if !defined(__APPLE__) && !defined(_WIN32)
#include <QDir>
#include <QLibraryInfo>
#include <QStringList>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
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
// The name a Wayland client connects to when WAYLAND_DISPLAY names none.
constexpr char kDefaultWaylandDisplay[] = "wayland-0";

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

// Whether a Wayland compositor listens where `name` points: a socket path
// when absolute, else a name in XDG_RUNTIME_DIR, as a Wayland client
// resolves it. Connecting is enough to tell; nothing is said on the socket.
bool waylandDisplayAnswers(std::string_view name) {
  std::string path;
  if (name.starts_with('/')) {
    path = name;
  } else if (const char* runtime = valueOf("XDG_RUNTIME_DIR")) {
    path = std::string(runtime) + "/" + std::string(name);
  } else {
    return false;
  }
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // cannot tell: the toolkit has its own say
  const bool answers =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answers;
}

// Whether the toolkit has its Wayland platform plugin where it looks for
// platform plugins; without it, it falls back to X.
bool waylandPluginInstalled() {
  QStringList folders{QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms"};
  for (const QString& folder :
       qEnvironmentVariable("QT_PLUGIN_PATH").split(':', Qt::SkipEmptyParts)) {
    folders << folder + "/platforms";
  }
  if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM_PLUGIN_PATH")) {
    folders << qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
  }
  for (const QString& folder : folders) {
    if (!QDir(folder).entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty()) {
      return true;
    }
  }
  return false;
}
#endif

}  // namespace

std::string missingDisplayMessage() {
#if defined(__APPLE__) || defined(_WIN32)
  return {};
#else
  // Which display servers the toolkit will try: those of a platform chosen
  // by hand, else Wayland when the session names it, then X.
  bool triesX = true;
  bool triesWayland = false;
  if (const char* platform = valueOf("QT_QPA_PLATFORM")) {
    triesX = false;
    for (const auto& name : QString::fromLocal8Bit(platform).split(';', Qt::SkipEmptyParts)) {
      if (name.startsWith(QStringLiteral("xcb"))) {
        triesX = true;
      } else if (name.startsWith(QStringLiteral("wayland"))) {
        triesWayland = true;
      } else {
        return {};  // offscreen, vnc, ...: no display server needed
      }
    }
  } else {
    const char* session = valueOf("XDG_SESSION_TYPE");
    triesWayland = valueOf("WAYLAND_DISPLAY") != nullptr ||
                   (session != nullptr && std::string_view(session) == "wayland");
  }
  const char* display = valueOf("DISPLAY");
  const char* wayland = valueOf("WAYLAND_DISPLAY");
  const std::string waylandName = wayland != nullptr ? wayland : kDefaultWaylandDisplay;
  const bool waylandAnswers = triesWayland && waylandDisplayAnswers(waylandName);
  if (waylandAnswers && waylandPluginInstalled()) return {};
  if (triesX && display != nullptr && xDisplayOpens()) return {};

  if (display == nullptr && (wayland == nullptr || !triesWayland)) {
    return std::string("kel-devtool: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)") +
           kUseKelDev;
  }
  // A display that is named but gone (a closed session, a stale forwarding,
  // a compositor that has ended) would make the toolkit abort with advice
  // to reinstall. X is named when it was tried: the toolkit ends there.
  if (triesX && display != nullptr) {
    return "kel-devtool: cannot open display " + std::string(display) + kUseKelDev;
  }
  if (waylandAnswers) {
    return "kel-devtool: cannot open display " + waylandName +
           " without the toolkit's Wayland support (Debian package qt6-wayland)" + kUseKelDev;
  }
  return "kel-devtool: cannot open display " + waylandName + kUseKelDev;
#endif
}

}  // namespace kel
