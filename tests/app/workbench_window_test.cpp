// The window as a whole: it fits the screen and its controls never overlap,
// the log keeps its place and never stalls the window, nor does opening a
// large input, releases show their progress, and closing the window ends the
// server and the builds at once.
#include "app/log_panel.h"
#include "app/window_geometry.h"
#include "support/http_probe.h"
#include "support/screen_fixture.h"
#include "support/scripted_build.h"
#include "support/test_ports.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

using namespace kel;
using namespace kel::test;
namespace fs = std::filesystem;

namespace {

const std::string kBuilding = "🛠️ Building systems...";
const std::string kComplete = "✅ Build complete.";

// A build that does nothing, for tests about the window and not the builder.
BuildFunction nothingToBuild() {
  return [](const fs::path&, const fs::path&, const BuildOptions&) { return BuildReport{}; };
}

std::string watchingLine(const fs::path& folder) {
  return "👁️ Watching " + folder.string() + " for changes...";
}

// An input folder of 40,000 files in 200 folders, made once for the run.
fs::path largeInput() {
  static TempTree tree;
  const fs::path input = tree.root() / "large";
  if (fs::exists(input)) return input;
  for (int folder = 0; folder < 200; ++folder) {
    const fs::path instances = input / ("system_" + std::to_string(folder)) / "resource_instances";
    fs::create_directories(instances);
    for (int file = 0; file < 200; ++file) {
      std::ofstream(instances / ("resource_" + std::to_string(file) + ".json")) << "{}";
    }
  }
  // On the disk now, not in the flush of a later release in this run.
  ::sync();
  return input;
}

// The longest time between two ticks of a 10 ms timer on the GUI thread,
// from construction on: how long the window went without answering.
class StallMeter {
 public:
  StallMeter() {
    ticks_.setInterval(10);
    QObject::connect(&ticks_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
    clock_.start();
    ticks_.start();
  }
  qint64 longestGap() const { return std::max(longest_, clock_.elapsed() - last_); }

 private:
  QElapsedTimer clock_;
  QTimer ticks_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};

void selectFolder(ScreenFixture& screen, const fs::path& folder) {
  const int builds = screen.count(kComplete);
  screen.platform.pickerAnswers.push_back(folder.string());
  screen.click("selectInputFolderButton");
  QVERIFY(screen.waitForLine(kComplete, builds + 1));
}

LogPanel& logPanel(ScreenFixture& screen) {
  return *screen.page().findChild<LogPanel*>("logPanel");
}

// The end of the log's last line lies inside the visible part of the panel.
bool newestLineInView(LogPanel& panel) {
  QTextCursor end(panel.document());
  end.movePosition(QTextCursor::End);
  const QRect caret = panel.cursorRect(end);
  return caret.top() >= 0 && caret.bottom() <= panel.viewport()->height();
}

// The widgets a user sees and works with, in window coordinates.
std::vector<std::pair<QString, QRect>> visibleControls(QWidget& window) {
  std::vector<std::pair<QString, QRect>> controls;
  const auto add = [&](QWidget* widget) {
    if (!widget->isVisibleTo(&window) || widget->objectName().isEmpty()) return;
    controls.emplace_back(widget->objectName(),
                          QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()));
  };
  for (auto* button : window.findChildren<QPushButton*>()) add(button);
  for (auto* name : {"topBar", "inputFolderLabel", "buildProgress", "addressBlock", "logPanel"}) {
    if (auto* widget = window.findChild<QWidget*>(name)) add(widget);
  }
  return controls;
}

}  // namespace

class WorkbenchWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // One large step from a wide window to a small one: long lines (build
  // errors) wrap into many, and the newest must still be in view.
  void logStaysAtTheBottomAfterOneLargeResize() {
    ScreenFixture screen;
    screen.openWindow();
    screen.window().resize(1400, 900);
    for (int line = 0; line < 150; ++line) {
      screen.state()._log(
          line % 3 == 0 ? "❌ Error during build: Exception: " + std::string(180, 'x') + " " +
                              std::to_string(line)
                        : "📁 Detected modify at /some/where/" + std::to_string(line) + ".json");
    }
    LogPanel& panel = logPanel(screen);
    QTRY_VERIFY_WITH_TIMEOUT(panel.waitingLines() == 0 && newestLineInView(panel), kWaitMs);

    screen.window().resize(520, 420);
    QTRY_VERIFY_WITH_TIMEOUT(newestLineInView(panel), kWaitMs);
    QTest::qWait(100);  // nothing may move it away afterwards
    QVERIFY(newestLineInView(panel));
    QCOMPARE(panel.verticalScrollBar()->value(), panel.verticalScrollBar()->maximum());

    // Not at the bottom before: the place the user scrolled to is kept.
    panel.verticalScrollBar()->setValue(0);
    screen.window().resize(1000, 700);
    QTest::qWait(100);
    QCOMPARE(panel.verticalScrollBar()->value(), 0);
  }

  void firstSizeIsBoundedByTheScreen_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("minimum");
    QTest::newRow("large screen") << QRect(0, 0, 1920, 1040) << QSize(560, 360);
    // 1400x900 at a scale factor of 2, below a top panel.
    QTest::newRow("scale factor 2") << QRect(0, 15, 700, 435) << QSize(560, 360);
    QTest::newRow("second screen") << QRect(1920, 0, 1280, 1024) << QSize(560, 360);
    QTest::newRow("smaller than the minimum") << QRect(0, 0, 500, 300) << QSize(560, 360);
  }
  void firstSizeIsBoundedByTheScreen() {
    QFETCH(QRect, available);
    QFETCH(QSize, minimum);
    const QRect geometry = firstWindowGeometry(DevToolApp::kPreferredSize, minimum, available);
    QVERIFY(geometry.width() >= minimum.width() && geometry.height() >= minimum.height());
    QVERIFY(geometry.width() <= DevToolApp::kPreferredSize.width());
    QVERIFY(geometry.height() <= DevToolApp::kPreferredSize.height());
    // The top left corner, with the title bar and the first controls, is
    // always on the screen; the whole window is when the screen has room.
    QVERIFY(available.contains(geometry.topLeft()));
    const bool room =
        available.width() >= minimum.width() && available.height() >= minimum.height();
    if (room) QVERIFY(available.contains(geometry));
    if (available.width() > 1000 && available.height() > 800) {
      QCOMPARE(geometry.size(), DevToolApp::kPreferredSize);
    }
  }

  // The real window on the test's screen (the offscreen platform's is
  // 800x600, smaller than the preferred size).
  void windowOpensInsideItsScreen() {
    ScreenFixture screen;
    screen.openWindow();
    const QRect available = screen.window().screen()->availableGeometry();
    QVERIFY(available.contains(screen.window().frameGeometry()));
    QVERIFY(screen.window().minimumSize().width() > 200);
    QVERIFY(screen.window().minimumSize().height() > 150);
  }

  // Made as small as it goes, with the address block shown, no two controls
  // overlap and each lies inside the window.
  void atTheMinimumSizeNoTwoControlsOverlap() {
    ScreenFixture screen(loopbackServer(ports::kMinimumSize, {"10.0.0.5", "192.168.1.20"}));
    screen.openWindow();
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine("🚀 Server started at http://localhost:9090"));
    QTRY_VERIFY_WITH_TIMEOUT(screen.addressBlockShown(), kWaitMs);
    DevToolApp& window = screen.window();
    window.resize(200, 150);
    QTest::qWait(50);
    QVERIFY(window.width() > 200 && window.height() > 150);
    const auto controls = visibleControls(window);
    QVERIFY(controls.size() >= 10);
    for (std::size_t first = 0; first < controls.size(); ++first) {
      QVERIFY2(window.rect().contains(controls[first].second),
               qPrintable(controls[first].first + " sticks out of the window"));
      for (std::size_t second = first + 1; second < controls.size(); ++second) {
        QVERIFY2(!controls[first].second.intersects(controls[second].second),
                 qPrintable(controls[first].first + " overlaps " + controls[second].first));
      }
    }
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine("🛑 Server stopped."));
  }

  // A branch switch or an unzip: 2,000 files at once. Every change gets its
  // line, and the event loop never stops turning for long (the figure is
  // 100 ms; the bound is four times that, for a busy machine).
  void twoThousandChangesAtOnceNeverStallTheWindow() {
    ScreenFixture screen;
    screen.build = nothingToBuild();
    screen.open();
    const fs::path pack = screen.root() / "pack";
    fs::create_directories(pack / "burst");
    selectFolder(screen, pack);
    screen.settle();
    const std::size_t before = screen.log().size();

    constexpr int kFiles = 2000;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticks;
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      longestGap = std::max(longestGap, now - lastTick);
      lastTick = now;
    });
    clock.start();
    ticks.start();
    std::thread writer([&] {
      for (int index = 0; index < kFiles; ++index) {
        writeText(pack / "burst" / ("file" + std::to_string(index) + ".json"), "{}");
      }
    });
    const auto detections = [&] {
      const auto lines = screen.logFrom(before);
      return std::count_if(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.starts_with("📁 Detected "); });
    };
    const bool allArrived = QTest::qWaitFor(
        [&] {
          return detections() >= kFiles && logPanel(screen).waitingLines() == 0 &&
                 screen.lastLine() == kComplete;
        },
        kWaitMs);
    ticks.stop();
    writer.join();
    QVERIFY(allArrived);
    QVERIFY2(longestGap <= 400, qPrintable(QString("longest stall %1 ms").arg(longestGap)));

    screen.settle();
    for (int index = 0; index < kFiles; ++index) {
      const std::string file =
          (pack / "burst" / ("file" + std::to_string(index) + ".json")).string();
      QVERIFY2(screen.count("📁 Detected add at " + file) == 1, file.c_str());
    }
    QCOMPARE(static_cast<int>(detections()), kFiles);
    const auto panelLines = logPanel(screen).toPlainText().split('\n');
    QCOMPARE(static_cast<std::size_t>(panelLines.size()), screen.log().size());
  }

  // Opening a large input, restored at start or chosen, never stalls the
  // window: the watch's first look at 40,000 files and the saving of the
  // configuration run off the GUI thread. The log lines are the usual ones,
  // in the usual order. (The figure is 100 ms on a quiet machine; the bound
  // is generous for a busy one.)
  void largeInputOpensWithoutStallingTheWindow_data() {
    QTest::addColumn<bool>("chosen");
    QTest::newRow("restored") << false;
    QTest::newRow("chosen") << true;
  }
  void largeInputOpensWithoutStallingTheWindow() {
    QFETCH(bool, chosen);
    const fs::path input = largeInput();
    ScreenFixture screen;
    screen.build = nothingToBuild();
    if (!chosen) {
      writeText(screen.configFile(),
                R"({"inputFolder":")" + input.string() + R"(","outputFolder":null})");
    }
    // Measured from when the screen exists: its configuration is read on
    // the next turn of the event loop, and the folder chosen after that.
    std::optional<StallMeter> meter;
    if (chosen) {
      screen.open();
      meter.emplace();
      screen.platform.pickerAnswers.push_back(input.string());
      screen.click("selectInputFolderButton");
    } else {
      screen.open(false);
      meter.emplace();
    }
    QVERIFY(screen.waitForLine(watchingLine(input)));
    // The watch has its starting point once it reports a change made now:
    // written again until it does (a polling watch takes a file written
    // during its first look as found, not as a change), from a thread of
    // its own, so that the test's own writes never hold up the GUI thread.
    const fs::path probe = input / "probe.json";
    std::atomic<bool> probing = true;
    std::thread prober([&] {
      for (int writes = 1; probing; ++writes) {
        writeText(probe, std::to_string(writes));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    const bool probed = QTest::qWaitFor(
        [&] {
          return screen.count("📁 Detected add at " + probe.string()) +
                     screen.count("📁 Detected modify at " + probe.string()) >
                 0;
        },
        120000);
    const qint64 longestGap = meter->longestGap();
    probing = false;
    prober.join();
    fs::remove(probe);
    if (!probed) {
      for (const auto& line : screen.log()) qWarning("  %s", line.c_str());
    }
    QVERIFY(probed);
    qInfo("longest gap between ticks of a 10 ms timer: %lld ms", longestGap);
    QVERIFY2(longestGap <= 500, qPrintable(QString("longest stall %1 ms").arg(longestGap)));
    const std::vector<std::string> opening{chosen ? "Input folder set to: " + input.string()
                                                  : "📂 Restored input folder: " + input.string(),
                                           watchingLine(input)};
    QCOMPARE(qLines(std::vector<std::string>(screen.log().begin(), screen.log().begin() + 2)),
             qLines(opening));
    if (chosen) QVERIFY(screen.waitForLine(kComplete));
  }

  // A long release shows the same bar as a long development build.
  void releaseShowsItsProgress() {
    ScreenFixture screen;
    ScriptedBuild build;
    screen.build = build.function();
    screen.open();
    const fs::path pack = screen.copyStarterPack();
    selectFolder(screen, pack);
    auto* bar = screen.page().findChild<QProgressBar*>("buildProgress");
    QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisible(), kWaitMs);

    build.hold();
    screen.platform.pickerAnswers.push_back((screen.root() / "release").string());
    screen.click("createReleaseButton");
    QVERIFY(screen.waitForLine("Generating release package..."));
    QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(bar->text(), QString("ember-realms (1/2): 3 of 7 resources"),
                              kWaitMs);
    build.release();
    QVERIFY(QTest::qWaitFor(
        [&] {
          return screen.lastIndexOf("✅ Release package created in " +
                                    (screen.root() / "release").string() + " (0s)") >= 0;
        },
        kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisible(), kWaitMs);
  }

  // Closing the window during a build ends the program at once: the port is
  // free (the figure is 0.3 s; the bound four times that) and the build stops
  // at its next step, so the window goes without waiting for it. The build
  // it cancelled is no failure: no "❌" line, in the log or on the console.
  void closingTheWindowFreesThePortAndStopsTheBuild() {
    ScreenFixture screen(loopbackServer(ports::kClose));
    ScriptedBuild build;
    screen.build = build.function();
    screen.openWindow();
    const fs::path pack = screen.copyStarterPack();
    selectFolder(screen, pack);
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine("🚀 Server started at http://localhost:9090"));
    QCOMPARE(httpStatus(ports::kClose, "/systems.json"), std::optional<int>(200));

    build.hold();
    screen.click("buildNowButton");
    QVERIFY(screen.waitForLine(kBuilding, 2));

    std::ostringstream console;
    std::streambuf* const standardError = std::cerr.rdbuf(console.rdbuf());
    QElapsedTimer clock;
    clock.start();
    screen.window().close();
    QVERIFY(QTest::qWaitFor([&] { return PortBlocker(ports::kClose).holding(); }, 1200));
    QVERIFY2(clock.elapsed() <= 1200, qPrintable(QString("%1 ms").arg(clock.elapsed())));
    QTest::qWait(100);  // what the cancelled build reports has arrived
    const std::vector<std::string> lines = screen.log();
    screen.close();  // what main does when the event loop has ended
    QVERIFY2(clock.elapsed() <= 2000, qPrintable(QString("%1 ms").arg(clock.elapsed())));
    std::cerr.rdbuf(standardError);
    build.release();
    QCOMPARE(std::count_if(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.starts_with("❌"); }),
             0);
    QVERIFY2(console.str().find("❌") == std::string::npos, console.str().c_str());
  }
};

QTEST_MAIN(WorkbenchWindowTest)
#include "workbench_window_test.moc"
