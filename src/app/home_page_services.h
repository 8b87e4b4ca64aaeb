// Everything the workbench screen needs from outside, handed in at creation so
// that tests can run the real screen against fakes, loopback ports, fast
// polling and scripted builds. The product uses the Qt platform services, the
// builder and a server made in main.
#pragma once

#include "app/platform_services.h"
#include "dev_loop/dev_build.h"
#include "dev_loop/directory_watch.h"
#include "dev_loop/line_relay.h"
#include "local_server/local_server.h"

#include <memory>

namespace kel {

struct HomePageServices {
  PlatformServices* platform = nullptr;  // not owned; outlives the screen
  // The process's server. The screen starts and stops it but never ends it:
  // it ends with the process, when its last owner lets go.
  std::shared_ptr<LocalServer> server;
  // Where the server's announcement status lines arrive; the screen logs them.
  std::shared_ptr<LineRelay> serverStatusLines;
  WatchOptions watchOptions;
  BuildFunction build = builderBuildFunction();
};

}  // namespace kel
