// Everything the workbench screen needs from outside, handed in at creation so
// that tests can run the real screen against fakes, loopback ports and fast
// polling. The product uses the Qt platform services and all defaults.
#pragma once

#include "app/directory_watch.h"
#include "app/platform_services.h"
#include "local_server/local_server.h"

namespace kel {

struct HomePageServices {
  PlatformServices* platform = nullptr;  // not owned; outlives the screen
  LocalServerOptions serverOptions;
  WatchOptions watchOptions;
};

}  // namespace kel
