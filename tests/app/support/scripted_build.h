// A build function for the screen that can be held open and reports
// progress like the builder, so tests control how long a build runs. A held
// build stops when its stop token asks, as the builder does.
#pragma once

#include "dev_loop/dev_build.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace kel::test {

class ScriptedBuild {
 public:
  // While held, a build reports one step of progress and then waits.
  void hold();
  void release();
  int started();
  // The build function; the real builder runs once released.
  BuildFunction function();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool held = false;
    int started = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace kel::test
