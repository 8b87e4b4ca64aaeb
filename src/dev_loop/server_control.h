// The serve-and-announce lifetime of a dev loop: one LocalServer that lives
// as long as the process, started and stopped in the order asked, off the
// caller's thread. A window that closes does not stop it; it ends with the
// process (when the last owner lets go of the server).
#pragma once

#include "dev_loop/serial_worker.h"
#include "local_server/local_server.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kel {

// A server whose announcement status lines ("⚠️ ...", when announcing fails)
// go to `statusLine`.
std::shared_ptr<LocalServer> makeDevServer(LocalServerOptions options,
                                           std::function<void(const std::string&)> statusLine);

class ServerControl {
 public:
  using Failure = std::function<void(const std::exception&)>;

  explicit ServerControl(std::shared_ptr<LocalServer> server);
  // Lets a running start or stop finish and drops waiting ones; the server
  // itself is left as it is.
  ~ServerControl();
  ServerControl(const ServerControl&) = delete;
  ServerControl& operator=(const ServerControl&) = delete;

  // Callbacks run on the control's own thread.
  void start(std::string rootPath, std::function<void(std::vector<std::string> urls)> onStarted,
             Failure onFailed);
  void stop(std::function<void()> onStopped, Failure onFailed);
  // The program is ending: drops waiting starts and stops, waits for a
  // running one, then stops the server on the caller's thread, so that its
  // port is free and its announcements have ended when this returns. Later
  // starts and stops are ignored.
  void stopNow();

 private:
  std::shared_ptr<LocalServer> server_;
  // Last: joined first, while the server it uses is still held.
  SerialWorker worker_;
};

}  // namespace kel
