// Edit-to-rebuilt latency: the time from a file's save below the input folder
// to "✅ Build complete." in the build log, through the real watch, screen and
// builder.
//   QT_QPA_PLATFORM=offscreen workbench_latency INPUT_FOLDER RELATIVE_FILE [EDITS]
// The input folder is copied to a scratch folder first; RELATIVE_FILE (a
// JSON file inside it) is rewritten EDITS times (default 20), each time after
// the previous rebuild has finished.
#include "app/dev_tool_home_page.h"
#include "app/dev_tool_home_page_state.h"
#include "dev_loop/dev_session.h"
#include "support/fake_platform.h"

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s INPUT_FOLDER RELATIVE_FILE [EDITS]\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  const int edits = argc > 3 ? std::atoi(argv[3]) : 20;
  const fs::path scratch = fs::temp_directory_path() / "kel-latency";
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  const fs::path input = scratch / "input";
  fs::copy(argv[1], input, fs::copy_options::recursive);
  const fs::path file = input / argv[2];
  std::stringstream original;
  original << std::ifstream(file, std::ios::binary).rdbuf();

  kel::test::FakePlatform platform(scratch / "support");
  platform.pickerAnswers.push_back(input.string());
  kel::HomePageServices services;
  services.platform = &platform;
  services.server = kel::makeDevServer(kel::LocalServerOptions{}, {});
  kel::DevToolHomePage page(services);
  auto& state = page.state();

  Clock::time_point lastComplete;
  int completes = 0;
  QObject::connect(&state, &kel::DevToolHomePageState::lineLogged, [&](const QString& line) {
    if (line == QString::fromUtf8("✅ Build complete.")) {
      lastComplete = Clock::now();
      ++completes;
    }
  });
  const auto waitForCompletes = [&](int count) {
    return QTest::qWaitFor([&] { return completes >= count; }, 600000);
  };

  if (!QTest::qWaitFor([&] { return !state.isLoading(); }, 10000)) return 1;
  const auto firstStart = Clock::now();
  state._pickInputFolder();
  if (!waitForCompletes(1)) return 1;
  const double fullBuildMs =
      std::chrono::duration<double, std::milli>(lastComplete - firstStart).count();

  std::vector<double> latencies;
  for (int edit = 0; edit < edits; ++edit) {
    QTest::qWait(300);  // let the previous round go quiet
    const int before = completes;
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << original.str() << std::string(edit % 2 + 1, '\n');
    }
    const auto saved = Clock::now();
    if (!waitForCompletes(before + 1)) return 1;
    QTest::qWait(300);  // a save may raise more than one event; count the last build
    latencies.push_back(std::chrono::duration<double, std::milli>(lastComplete - saved).count());
    if (std::getenv("KEL_LATENCY_VERBOSE")) {
      std::printf("edit %d: %.1f ms, %d builds\n", edit, latencies.back(), completes - before);
    }
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("first build after selection: %.0f ms\n", fullBuildMs);
  std::printf(
      "edit-to-rebuilt over %d edits: min %.1f ms, median %.1f ms, p90 %.1f ms, max %.1f ms\n",
      edits, latencies.front(), latencies[latencies.size() / 2],
      latencies[latencies.size() * 9 / 10], latencies.back());
  fs::remove_all(scratch);
  return 0;
}
