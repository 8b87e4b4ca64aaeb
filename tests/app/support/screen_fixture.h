// The real workbench screen on a private temporary folder, driven through its
// buttons, with fake platform services, a loopback-only server and fast
// polling. Waits are condition-based with generous timeouts.
#pragma once

#include "app/dev_tool_app.h"
#include "app/dev_tool_home_page.h"
#include "app/dev_tool_home_page_state.h"
#include "dev_loop/dev_session.h"
#include "support/fake_platform.h"
#include "support/temp_tree.h"

#include <QStringList>

#include <filesystem>
#include <memory>
#include <string>

class QPushButton;

namespace kel::test {

inline constexpr int kWaitMs = 30000;

// A server kept on loopback that announces nothing, with a scripted list of
// interface addresses.
LocalServerOptions loopbackServer(unsigned short port, std::vector<std::string> addresses = {});

class ScreenFixture {
  TempTree dir_;  // first: everything below lives in it

 public:
  explicit ScreenFixture(LocalServerOptions server = loopbackServer(0));
  ~ScreenFixture();

  // Creates the screen and, unless told not to, waits until the
  // configuration is loaded.
  void open(bool waitUntilLoaded = true);
  // The same, inside the application's window, sized as it sizes itself.
  void openWindow();
  DevToolApp& window() { return *window_; }
  // Disposes of the screen (closing the window). The server lives on, as it
  // does in the product until the process ends.
  void close();
  // The process's server, as main holds it.
  LocalServer& server() { return *server_; }
  // Ends the server as the end of the process does.
  void endServer() { server_.reset(); }

  FakePlatform platform;
  WatchOptions watchOptions;
  BuildFunction build = builderBuildFunction();  // replace before open() to script builds

  DevToolHomePageState& state() { return page().state(); }
  DevToolHomePage& page() { return window_ ? window_->home() : *page_; }
  QPushButton* button(const char* objectName);
  void click(const char* objectName);
  QString labelText(const char* objectName);
  bool addressBlockShown();
  QStringList addressLines();

  const std::vector<std::string>& log() { return state().logLines(); }
  // The newest line, or "" while the log is empty.
  std::string lastLine() { return log().empty() ? std::string() : log().back(); }
  // count, waitForLine, lastIndexOf and logFrom read a line's closing
  // duration, " (12s)", as " (0s)": it depends on the machine's load.
  int count(const std::string& line);
  // Waits until the log holds `line` at least `times` times.
  bool waitForLine(const std::string& line, int times = 1);
  // Waits until background work has gone quiet: no new log line for a while.
  // Only for checking that something does NOT happen.
  void settle(int quietMs = 400);
  // Index of the last line equal to `line`, or -1.
  int lastIndexOf(const std::string& line);
  // The log from `first` on.
  std::vector<std::string> logFrom(std::size_t first);

  std::filesystem::path root() const;  // scratch space for inputs and releases
  std::filesystem::path appSupport() const { return root() / "support"; }
  std::filesystem::path devOutput() const { return appSupport() / "dev_output"; }
  std::filesystem::path configFile() const { return appSupport() / ".kel_dev_config.json"; }
  // A copy of examples/starter-pack below root().
  std::filesystem::path copyStarterPack(const std::string& name = "pack");

 private:
  std::shared_ptr<LocalServer> server_;
  std::unique_ptr<DevToolHomePage> page_;
  std::unique_ptr<DevToolApp> window_;
};

// Writes `text` as the whole file, creating its folders.
void writeText(const std::filesystem::path& file, const std::string& text);

}  // namespace kel::test

namespace kel::test {
// For QCOMPARE, which prints QStringList differences readably.
QStringList qLines(const std::vector<std::string>& lines);
}  // namespace kel::test
