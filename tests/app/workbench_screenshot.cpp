// Draws the ready workbench after a build of the starter pack, with the
// server running, into a PNG (docs/workbench.png):
//   QT_QPA_PLATFORM=offscreen workbench_screenshot OUT.png
#include "app/dev_tool_app.h"
#include "app/dev_tool_home_page.h"
#include "app/dev_tool_home_page_state.h"
#include "dev_loop/server_control.h"
#include "support/fake_platform.h"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  kel::DevToolApp::describeApplication(application);

  const fs::path scratch = fs::temp_directory_path() / "kel-workbench";
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  const fs::path pack = scratch / "starter-pack";
  fs::copy(fs::path(KEL_SOURCE_DIR) / "examples" / "starter-pack", pack,
           fs::copy_options::recursive);

  kel::test::FakePlatform platform(scratch / "support");
  platform.pickerAnswers.push_back(pack.string());
  kel::HomePageServices services;
  services.platform = &platform;
  kel::LocalServerOptions serverOptions;
  serverOptions.bindAddress = "127.0.0.1";  // shown as on a LAN, served on loopback
  serverOptions.announceAddress = "";
  serverOptions.listIpv4Addresses = [] { return std::vector<std::string>{"192.168.1.20"}; };
  services.server = kel::makeDevServer(serverOptions, {});
  kel::DevToolApp window(services);
  window.setWindowTitle("Quillory Dev Tool");
  window.resize(960, 640);
  window.show();

  auto& state = window.home().state();
  const auto logged = [&](const std::string& line) {
    return QTest::qWaitFor(
        [&] {
          return std::find(state.logLines().begin(), state.logLines().end(), line) !=
                 state.logLines().end();
        },
        60000);
  };
  if (!QTest::qWaitFor([&] { return !state.isLoading(); }, 10000)) return 1;
  state._pickInputFolder();
  if (!logged("✅ Build complete.")) return 1;
  state._toggleServer();
  logged("🚀 Server started at http://localhost:9090");  // port 9090 may be taken here
  QTest::qWait(200);

  const bool saved = window.grab().save(QString::fromLocal8Bit(argv[1]));
  fs::remove_all(scratch);
  return saved ? 0 : 1;
}
