// The workbench screen: shell, layout, build log, configuration and watching.
#include "app/dark_theme.h"
#include "app/dev_tool_app.h"
#include "app/log_panel.h"
#include "app/window_title_on_show.h"
#include "base/file_io.h"
#include "dev_loop/dev_output_folder.h"
#include "support/console_capture.h"
#include "support/run_shell.h"
#include "support/screen_fixture.h"
#include "support/scripted_build.h"

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTest>
#include <QTextBlock>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>

using namespace kel;
using namespace kel::test;
namespace fs = std::filesystem;

namespace {

const std::string kBuilding = "🛠️ Building systems...";
const std::string kComplete = "✅ Build complete.";

std::string watchingLine(const fs::path& folder) {
  return "👁️ Watching " + folder.string() + " for changes...";
}

// Where the stale display cases keep their sockets, for the whole run.
TempTree& staleDisplayFolder() {
  static TempTree folder;
  return folder;
}

// A socket file as a compositor that crashed leaves it: bound, never
// listened on, closed.
void makeSocketNobodyListensOn(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  QVERIFY(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
  ::close(fd);
}

// Opens the screen with `pack` selected through the button, and waits for
// the build that the selection starts.
void selectFolder(ScreenFixture& screen, const fs::path& pack) {
  const int builds = screen.count(kComplete);
  screen.platform.pickerAnswers.push_back(pack.string());
  screen.click("selectInputFolderButton");
  QVERIFY(screen.waitForLine(kComplete, builds + 1));
}

}  // namespace

class HomePageTest : public QObject {
  Q_OBJECT

 private slots:
  void firstStartShowsLoadingThenEmptyReadyScreen() {
    ScreenFixture screen;
    screen.open(false);
    QVERIFY(screen.state().isLoading());
    QVERIFY(screen.page().findChild<QWidget*>("loadingIndicator")->isVisible());
    QVERIFY(!screen.page().findChild<QWidget*>("topBar")->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!screen.state().isLoading(), kWaitMs);

    QCOMPARE(screen.labelText("topBar"), QString("KEL System Dev Tool"));
    QCOMPARE(screen.labelText("inputFolderLabel"), QString("No folder selected"));
    const std::vector<std::pair<const char*, const char*>> buttons = {
        {"createReleaseButton", "Create Release Package"},
        {"selectInputFolderButton", "Select Input Folder"},
        {"buildNowButton", "Build Now"},
        {"serverToggleButton", "Start Server"},
        {"openInBrowserButton", "Open in Browser"},
        {"clearOutputButton", "Clear Output"},
    };
    for (const auto& [name, label] : buttons) {
      QVERIFY2(screen.button(name)->isVisible(), name);
      QCOMPARE(screen.button(name)->text(), QString(label));
    }
    QVERIFY(!screen.button("createReleaseButton")->icon().isNull());
    QVERIFY(!screen.addressBlockShown());
    QVERIFY(screen.log().empty());
    screen.settle();
    QVERIFY(screen.log().empty());
    QVERIFY(!fs::exists(screen.configFile()));
    QVERIFY(!fs::exists(screen.devOutput()));
  }

  void logPanelIsReadOnlyMonospaceBorderlessAndFollowsTheNewestLine() {
    ScreenFixture screen;
    screen.open();
    auto* panel = screen.page().findChild<QPlainTextEdit*>("logPanel");
    QVERIFY(panel->isReadOnly());
    QCOMPARE(panel->frameShape(), QFrame::NoFrame);
    QCOMPARE(panel->font().pixelSize(), 14);
    // The font asked for; whether the machine's monospace font says it is
    // fixed-pitch is the font's business.
    QCOMPARE(panel->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    QCOMPARE(panel->font().styleHint(), QFont::Monospace);

    for (int press = 0; press < 60; ++press) screen.click("buildNowButton");
    QCOMPARE(screen.log().size(), 120u);
    // Drawn with the panel's next batch.
    QTRY_COMPARE_WITH_TIMEOUT(panel->toPlainText().split('\n').size(), 120, kWaitMs);
    QCOMPARE(panel->toPlainText().split('\n').last(),
             QString::fromStdString("⚠️ Input folder not set."));
    auto* scroll = panel->verticalScrollBar();
    QVERIFY(scroll->maximum() > 0);
    QTRY_COMPARE_WITH_TIMEOUT(scroll->value(), scroll->maximum(), kWaitMs);

    const QString before = panel->toPlainText();
    panel->setFocus();
    QTest::keyClicks(panel, "typed");
    QTest::keyClick(panel, Qt::Key_Backspace);
    QCOMPARE(panel->toPlainText(), before);
  }

  void buildNowWithoutFolderLogsExactlyTwoLinesAndBuildsNothing() {
    ScreenFixture screen;
    screen.open();
    screen.click("buildNowButton");
    screen.settle();
    QCOMPARE(qLines(screen.log()),
             (QStringList{"Build triggered manually",
                          QString::fromStdString("⚠️ Input folder not set.")}));
    QVERIFY(!fs::exists(screen.devOutput()));
  }

  void selectingAFolderSavesLogsWatchesAndBuilds() {
    ScreenFixture screen;
    writeText(screen.configFile(), R"({"inputFolder":null,"outputFolder":"/releases/old"})");
    screen.open();
    const fs::path pack = screen.copyStarterPack();

    // A dismissed picker changes nothing.
    screen.click("selectInputFolderButton");
    QCOMPARE(screen.platform.pickerCount, 1);
    QVERIFY(screen.log().empty());
    QCOMPARE(readFileBytes(screen.configFile()),
             std::string(R"({"inputFolder":null,"outputFolder":"/releases/old"})"));

    selectFolder(screen, pack);
    QCOMPARE(qLines(screen.log()), qLines({"Input folder set to: " + pack.string(),
                                           watchingLine(pack), kBuilding, kComplete}));
    QCOMPARE(screen.labelText("inputFolderLabel"), QString::fromStdString(pack.string()));
    QCOMPARE(readFileBytes(screen.configFile()),
             R"({"inputFolder":")" + pack.string() + R"(","outputFolder":"/releases/old"})");
    QVERIFY(fs::exists(screen.devOutput() / "systems.json"));
    QVERIFY(fs::exists(screen.devOutput() / "systems.kel"));

    // Choosing the same folder again runs every step again.
    selectFolder(screen, pack);
    QCOMPARE(screen.count("Input folder set to: " + pack.string()), 2);
    QCOMPARE(screen.count(watchingLine(pack)), 2);
  }

  void restoredFolderIsWatchedButNotBuilt() {
    ScreenFixture screen;
    const fs::path pack = screen.copyStarterPack();
    writeText(screen.configFile(),
              R"({"inputFolder":")" + pack.string() + R"(","outputFolder":"/somewhere"})");
    screen.open();
    screen.settle();
    QCOMPARE(qLines(screen.log()),
             qLines({"📂 Restored input folder: " + pack.string(), watchingLine(pack)}));
    QCOMPARE(screen.labelText("inputFolderLabel"), QString::fromStdString(pack.string()));
    QVERIFY(!screen.state().outputFolder().has_value());  // release folder is per run
    QVERIFY(!fs::exists(screen.devOutput() / "systems.json"));

    // The restored watch is live.
    writeText(pack / "ember-realms" / "system" / "name.json", R"("Ember Realms II")");
    QVERIFY(screen.waitForLine(kComplete));
  }

  void malformedConfigurationStartsEmptyAndIsReplacedOnSelection() {
    std::optional<ConsoleCapture> capture(std::in_place);
    ScreenFixture screen;
    writeText(screen.configFile(), R"({"inputFolder":42,"outputFolder":null})");
    screen.open();
    const std::vector<std::string> console = capture->lines();
    capture.reset();
    QCOMPARE(console.size(), 1u);
    QVERIFY(console[0].starts_with("❌ Failed to parse config file: "));
    QCOMPARE(screen.labelText("inputFolderLabel"), QString("No folder selected"));
    QVERIFY(screen.log().empty());

    const fs::path pack = screen.copyStarterPack();
    selectFolder(screen, pack);
    QCOMPARE(readFileBytes(screen.configFile()),
             R"({"inputFolder":")" + pack.string() + R"(","outputFolder":null})");
  }

  void failedSaveLeavesTheScreenAsItWas() {
    ScreenFixture screen;
    screen.open();
    screen.platform.appSupportAvailable = false;
    screen.platform.pickerAnswers.push_back(screen.copyStarterPack().string());
    screen.click("selectInputFolderButton");
    screen.settle();
    QCOMPARE(qLines(screen.log()),
             QStringList{QString::fromStdString(
                 "❌ Failed to save config: Exception: no application data folder")});
    QCOMPARE(screen.labelText("inputFolderLabel"), QString("No folder selected"));
    QVERIFY(!screen.state().isWatching());
  }

  void eachChangeBelowTheFolderLogsOneDetectionFollowedByOneBuild() {
    ScreenFixture screen;
    screen.open();
    const fs::path pack = screen.copyStarterPack();
    selectFolder(screen, pack);

    struct Change {
      const char* word;
      fs::path file;
      std::function<void()> make;
      std::function<void()> prepare = [] {};
    };
    const fs::path part = pack / "ember-realms" / "system" / "stats" / "mental.json";
    const fs::path note = pack / "ember-realms" / "notes" / "todo.txt";  // new folder, not JSON
    const fs::path resource = pack / "ember-realms" / "resource_instances" / "goblin.json";
    const std::vector<Change> changes = {
        {"modify", part, [&] { writeText(part, R"({"stats": []})"); }},
        // The folder appears first and is watched before the file is written: a
        // file written while its new folder is being scanned may also be
        // reported as modified, which is right but not what this case checks.
        {"add", note, [&] { writeText(note, "remember the dragons"); },
         [&] { fs::create_directories(note.parent_path()); }},
        {"remove", resource, [&] { fs::remove(resource); }},
    };
    for (const auto& change : changes) {
      change.prepare();
      screen.settle();
      const std::size_t before = screen.log().size();
      const int builds = screen.count(kComplete);
      change.make();
      QVERIFY2(screen.waitForLine(kComplete, builds + 1), change.word);
      screen.settle();
      QCOMPARE(qLines(screen.logFrom(before)),
               qLines({"📁 Detected " + std::string(change.word) + " at " + change.file.string(),
                       kBuilding, kComplete}));
    }
  }

  void previouslySelectedFolderGoesQuiet() {
    ScreenFixture screen;
    screen.open();
    const fs::path first = screen.copyStarterPack("first");
    const fs::path second = screen.copyStarterPack("second");
    selectFolder(screen, first);
    selectFolder(screen, second);
    const std::size_t before = screen.log().size();
    writeText(first / "ember-realms" / "system" / "name.json", R"("Old")");
    screen.settle();
    QCOMPARE(screen.log().size(), before);

    writeText(second / "ember-realms" / "system" / "name.json", R"("New")");
    QVERIFY(screen.waitForLine(kComplete, screen.count(kComplete) + 1));
    QVERIFY(screen.logFrom(before).front().starts_with("📁 Detected modify at " + second.string()));
  }

  void burstOfEventsEndsInABuildStartedAfterTheLastOne() {
    ScreenFixture screen;
    screen.open();
    const fs::path pack = screen.copyStarterPack();
    selectFolder(screen, pack);
    const std::size_t before = screen.log().size();
    constexpr int kFiles = 40;
    for (int index = 0; index < kFiles; ++index) {
      writeText(
          pack / "ember-realms" / "system" / "extra" / ("part" + std::to_string(index) + ".json"),
          R"({"settings": {"n": )" + std::to_string(index) + "}}");
    }
    const auto addLine = [&](int index) {
      return "📁 Detected add at " + (pack / "ember-realms" / "system" / "extra" /
                                     ("part" + std::to_string(index) + ".json"))
                                        .string();
    };
    QVERIFY(QTest::qWaitFor(
        [&] {
          for (int index = 0; index < kFiles; ++index) {
            if (screen.count(addLine(index)) != 1) return false;
          }
          return screen.lastLine() == kComplete;
        },
        kWaitMs));
    screen.settle();
    const auto lines = screen.logFrom(before);
    QCOMPARE(lines.back(), kComplete);
    int lastDetection = -1, lastBuildStart = -1;
    bool building = false;
    for (int index = 0; index < static_cast<int>(lines.size()); ++index) {
      if (lines[index].starts_with("📁 Detected add at ")) lastDetection = index;
      if (lines[index] == kBuilding) {
        QVERIFY2(!building, "two builds overlapped");
        building = true;
        lastBuildStart = index;
      }
      if (lines[index] == kComplete) building = false;
    }
    QVERIFY(lastBuildStart > lastDetection);
    QVERIFY2(screen.count(kBuilding) < kFiles, "waiting requests were merged");
  }

  void failingBuildIsReportedAndTheNextBuildStartsAfresh() {
    ScreenFixture screen;
    screen.open();
    const fs::path pack = screen.copyStarterPack();
    fs::create_directories(screen.devOutput() / "systems.json");  // cannot be written over
    screen.platform.pickerAnswers.push_back(pack.string());
    screen.click("selectInputFolderButton");
    QVERIFY(QTest::qWaitFor([&] { return screen.lastLine().starts_with("❌ Error during build: "); },
                            kWaitMs));
    QVERIFY(screen.lastLine().size() > std::string("❌ Error during build: ").size());
    QCOMPARE(screen.count(kComplete), 0);

    fs::remove(screen.devOutput() / "systems.json");
    screen.click("buildNowButton");
    QVERIFY(screen.waitForLine(kComplete));
  }

  // A build function that throws something that is no standard error (a
  // plug-in's, say) fails that build or release like any error; the thread
  // that ran it, and the window, go on.
  void aBuildThatThrowsAnythingFailsOnlyThatBuild() {
    ScreenFixture screen;
    auto throwsNext = std::make_shared<std::atomic<bool>>(true);
    screen.build = [throwsNext](const fs::path& input, const fs::path& target,
                                const BuildOptions& options) -> BuildReport {
      if (throwsNext->exchange(false)) throw 42;
      return buildAll(input, target, options);
    };
    screen.open();
    const fs::path pack = screen.copyStarterPack();
    screen.platform.pickerAnswers.push_back(pack.string());
    screen.click("selectInputFolderButton");
    QVERIFY(screen.waitForLine("❌ Error during build: unknown error"));
    screen.click("buildNowButton");
    QVERIFY(screen.waitForLine(kComplete));

    *throwsNext = true;
    screen.platform.pickerAnswers.push_back((screen.root() / "release").string());
    screen.click("createReleaseButton");
    QVERIFY(screen.waitForLine("❌ Error during release: unknown error"));
    QTRY_VERIFY_WITH_TIMEOUT(screen.button("createReleaseButton")->isEnabled(), kWaitMs);
  }

  void closingTheScreenEndsTheWatch() {
    ScreenFixture screen;
    screen.open();
    const fs::path pack = screen.copyStarterPack();
    selectFolder(screen, pack);
    screen.close();
    writeText(pack / "ember-realms" / "system" / "name.json", R"("After")");
    QTest::qWait(300);  // nothing may crash or arrive after disposal: no condition to wait on
  }

  // A FIFO (or a device) where the configuration file should be must not
  // freeze the window: it is refused like a malformed file.
  void configurationThatIsNoRegularFileIsRefusedWithoutBlocking() {
    std::optional<ConsoleCapture> capture(std::in_place);
    ScreenFixture screen;
    fs::create_directories(screen.appSupport());
    QCOMPARE(::mkfifo(screen.configFile().c_str(), 0600), 0);
    screen.open();
    const std::vector<std::string> console = capture->lines();
    capture.reset();
    QCOMPARE(console.size(), 1u);
    QVERIFY2(console[0].starts_with("❌ Failed to parse config file: "), console[0].c_str());
    QCOMPARE(screen.labelText("inputFolderLabel"), QString("No folder selected"));
    QVERIFY(screen.log().empty());
  }

  void restoredFolderThatIsMissingIsPickedUpWhenItAppears() {
    ScreenFixture screen;
    const fs::path pack = screen.root() / "pack";  // not there yet
    writeText(screen.configFile(),
              R"({"inputFolder":")" + pack.string() + R"(","outputFolder":null})");
    screen.open();
    const std::string missing = "⚠️ The watched folder " + pack.string() +
                                " does not exist — it will be picked up when it appears.";
    QVERIFY(screen.waitForLine(missing));
    screen.settle();
    QCOMPARE(qLines(screen.log()),
             qLines({"📂 Restored input folder: " + pack.string(), watchingLine(pack), missing}));

    screen.copyStarterPack("staging");
    fs::rename(screen.root() / "staging", pack);
    QVERIFY(screen.waitForLine(kComplete));
    screen.settle();
    QVERIFY(screen.count(kBuilding) >= 1);
    QVERIFY(screen.logFrom(3).front().starts_with("📁 Detected add at " + pack.string()));
    QVERIFY(fs::exists(screen.devOutput() / "systems.json"));
    QCOMPARE(screen.count(missing), 1);
  }

  // A watched folder that goes away reports every file and the folder's
  // going in one line; builds of the missing folder add no line of their
  // own. Moved away, it goes at once; deleted, a build may still catch it
  // half deleted and say what it found, but never that the input folder
  // itself could not be listed.
  void vanishedFolderGivesOnlyItsWarning_data() {
    QTest::addColumn<bool>("moved");
    QTest::newRow("moved away") << true;
    QTest::newRow("deleted") << false;
  }
  void vanishedFolderGivesOnlyItsWarning() {
    QFETCH(bool, moved);
    ScreenFixture screen;
    screen.open();
    const fs::path pack = screen.copyStarterPack();
    selectFolder(screen, pack);
    screen.settle();
    const std::size_t before = screen.log().size();
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(pack))
      files += entry.is_regular_file();
    QVERIFY(files > 10);
    if (moved) {
      fs::rename(pack, screen.root() / "elsewhere");
    } else {
      fs::remove_all(pack);
    }
    const std::string gone = "⚠️ The watched folder " + pack.string() +
                             " has disappeared — its files count as removed; watching goes on and "
                             "picks the folder up again if it comes back. Select the folder again "
                             "if it was moved.";
    QVERIFY(screen.waitForLine(gone));
    screen.settle();
    const auto lines = screen.logFrom(before);
    const auto detections = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("📁 Detected remove at ");
    });
    QCOMPARE(static_cast<std::size_t>(detections), files);
    QCOMPARE(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), gone)), 1u);
    if (moved) QCOMPARE(lines.size(), files + 1);  // no build line, no error line
    for (const auto& line : lines) {
      QVERIFY2(line.find("cannot list folder: No such file or directory [" + pack.string() + "]") ==
                   std::string::npos,
               line.c_str());
    }

    // Asked for by hand, a build of the missing folder says nothing more either.
    screen.click("buildNowButton");
    screen.settle();
    QCOMPARE(qLines(screen.logFrom(before + lines.size())),
             QStringList{"Build triggered manually"});
  }

  // The dev output folder inside the input folder: a build's own files are
  // no change, so one build stays one build.
  void devOutputInsideTheInputFolderDoesNotRebuildWithoutEnd() {
    ScreenFixture screen;
    screen.open();
    const fs::path pack = screen.copyStarterPack();
    fs::create_directories(screen.appSupport());
    fs::rename(pack, screen.appSupport() / "pack");
    selectFolder(screen, screen.appSupport());  // holds the pack and dev_output
    screen.settle(800);
    QCOMPARE(screen.count(kBuilding), 1);
    QVERIFY(fs::exists(screen.devOutput() / "systems.json"));
  }

  void longInputPathIsElidedInTheMiddleWithTheWholePathAsTooltip() {
    ScreenFixture screen;
    std::string deep;
    for (int level = 0; level < 5; ++level) deep += std::string(60, 'a' + level) + "/";
    const fs::path pack = screen.copyStarterPack(deep + "pack-final");
    screen.open();
    screen.platform.pickerAnswers.push_back(pack.string());
    screen.click("selectInputFolderButton");
    auto* label = screen.page().findChild<QLabel*>("inputFolderLabel");
    // Shown once the choice is saved.
    QTRY_COMPARE_WITH_TIMEOUT(label->toolTip(), QString::fromStdString(pack.string()), kWaitMs);
    QVERIFY(label->text().contains(QChar(0x2026)));  // "…"
    QVERIFY(label->text().endsWith("-final"));
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
  }

  void logStaysAtTheNewestLineWhenTheWindowShrinks() {
    ScreenFixture screen;
    screen.open();
    auto* panel = screen.page().findChild<QPlainTextEdit*>("logPanel");
    for (int press = 0; press < 40; ++press) screen.click("buildNowButton");
    auto* scroll = panel->verticalScrollBar();
    QTRY_VERIFY_WITH_TIMEOUT(scroll->maximum() > 0 && scroll->value() == scroll->maximum(),
                             kWaitMs);
    screen.page().resize(300, 500);  // lines wrap: the end moves down
    QTRY_VERIFY_WITH_TIMEOUT(scroll->value() == scroll->maximum(), kWaitMs);
    screen.page().resize(900, 300);
    QTRY_VERIFY_WITH_TIMEOUT(scroll->value() == scroll->maximum(), kWaitMs);
  }

  // Every pictograph comes from the colour emoji font, also "⚠️", which the
  // monospace font would draw as a small plain glyph.
  void pictographsAreDrawnFromTheColourEmojiFont() {
    if (colourEmojiFamily().isEmpty()) QSKIP("no colour emoji font on this machine");
    ScreenFixture screen;
    screen.open();
    screen.click("buildNowButton");
    auto* panel = screen.page().findChild<QPlainTextEdit*>("logPanel");
    QTRY_COMPARE_WITH_TIMEOUT(panel->document()->lastBlock().text(),
                              QString::fromStdString("⚠️ Input folder not set."), kWaitMs);
    QTextBlock block = panel->document()->lastBlock();
    QStringList fragments;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const bool emoji =
          fragment.charFormat().fontFamilies().toStringList().contains(colourEmojiFamily());
      fragments << (emoji ? "emoji:" : "text:") + fragment.text();
    }
    QCOMPARE(fragments,
             (QStringList{QString::fromStdString("emoji:⚠️"), "text: Input folder not set."}));
  }

  // A build longer than half a second shows a thin bar with the resources
  // done; it goes when the build ends, and the log lines are those of any build.
  void longBuildShowsAProgressBarUntilItEnds() {
    ScreenFixture screen;
    ScriptedBuild build;
    screen.build = build.function();
    screen.open();
    const fs::path pack = screen.copyStarterPack();
    auto* bar = screen.page().findChild<QProgressBar*>("buildProgress");
    QVERIFY(!bar->isVisible());
    build.hold();
    screen.platform.pickerAnswers.push_back(pack.string());
    screen.click("selectInputFolderButton");
    QVERIFY(screen.waitForLine(kBuilding));
    QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), kWaitMs);
    QCOMPARE(bar->value(), 3);
    QCOMPARE(bar->maximum(), 7);
    QCOMPARE(bar->text(), QString("ember-realms (1/2): 3 of 7 resources"));
    build.release();
    QVERIFY(screen.waitForLine(kComplete));
    QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisible(), kWaitMs);
    QCOMPARE(qLines(screen.log()), qLines({"Input folder set to: " + pack.string(),
                                           watchingLine(pack), kBuilding, kComplete}));

    // A quick build shows nothing.
    screen.click("buildNowButton");
    QVERIFY(screen.waitForLine(kComplete, 2));
    screen.settle(700);
    QVERIFY(!bar->isVisible());
  }

  // Without a display the window cannot open: one line that points to the
  // terminal loop, and exit status 1 instead of the toolkit's abort.
  void withoutADisplayTheToolSaysSoAndNamesKelDev() {
    const auto result = runShell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                 shellQuoted(KEL_DEVTOOL) + " 2>&1");
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(std::count(result.out.begin(), result.out.end(), '\n'), 1);
    QVERIFY2(result.out.find("kel dev") != std::string::npos, result.out.c_str());
  }

  // A display that is named but has nothing behind it (an X server that is
  // gone, a Wayland compositor that has ended, its socket left behind or
  // removed): the same kind of line with the true reason, instead of the
  // toolkit's abort.
  void withAStaleDisplayTheToolSaysWhyAndNamesKelDev_data() {
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("named");
    TempTree& runtime = staleDisplayFolder();
    const std::string leftBehind = (runtime.root() / "wayland-left-behind").string();
    makeSocketNobodyListensOn(leftBehind);
    const std::string gone = (runtime.root() / "wayland-gone").string();
    QTest::newRow("X display") << "-u WAYLAND_DISPLAY DISPLAY=:947"
                               << ":947";
    QTest::newRow("Wayland socket path, no such file")
        << QString::fromStdString("-u DISPLAY WAYLAND_DISPLAY=" + shellQuoted(gone))
        << QString::fromStdString(gone);
    QTest::newRow("Wayland socket left behind, nobody listening")
        << QString::fromStdString("-u DISPLAY WAYLAND_DISPLAY=" + shellQuoted(leftBehind))
        << QString::fromStdString(leftBehind);
    QTest::newRow("Wayland name in the runtime folder")
        << QString::fromStdString(
               "-u DISPLAY XDG_RUNTIME_DIR=" + shellQuoted(runtime.root().string()) +
               " WAYLAND_DISPLAY=wayland-7")
        << "wayland-7";
    QTest::newRow("Wayland session without a compositor")
        << QString::fromStdString(
               "-u DISPLAY -u WAYLAND_DISPLAY XDG_SESSION_TYPE=wayland "
               "XDG_RUNTIME_DIR=" +
               shellQuoted(runtime.root().string()))
        << "";
  }
  void withAStaleDisplayTheToolSaysWhyAndNamesKelDev() {
    QFETCH(QString, environment);
    QFETCH(QString, named);
    const auto result = runShell("env -u QT_QPA_PLATFORM " + environment.toStdString() + " " +
                                 shellQuoted(KEL_DEVTOOL) + " 2>&1");
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(std::count(result.out.begin(), result.out.end(), '\n'), 1);
    const std::string expected =
        named.isEmpty() ? std::string("kel-devtool: no display ")
                        : "kel-devtool: cannot open display " + named.toStdString() + "; ";
    QVERIFY2(result.out.starts_with(expected), result.out.c_str());
    QVERIFY2(result.out.find("kel dev") != std::string::npos, result.out.c_str());
  }

  // Reading happens off the GUI thread, so no size is too large for a file
  // that holds a valid object.
  void largeConfigurationFileIsAccepted() {
    ScreenFixture screen;
    const fs::path pack = screen.copyStarterPack();
    writeText(screen.configFile(), R"({"notes":")" + std::string(3 << 20, 'n') +
                                       R"(","inputFolder":")" + pack.string() +
                                       R"(","outputFolder":null})");
    screen.open();
    QCOMPARE(qLines(screen.log()),
             qLines({"📂 Restored input folder: " + pack.string(), watchingLine(pack)}));
  }

  // The one argument of its own, answered before the display is looked for.
  void versionNeedsNoDisplay() {
    const auto result = runShell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                 shellQuoted(KEL_DEVTOOL) + " --version 2>&1");
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, std::string("kel-devtool ") + KEL_VERSION + "\n");
  }

  void applicationShellNamesThemeAndTitle() {
    DevToolApp::describeApplication(*qApp);
    QCOMPARE(QApplication::applicationName(), QString("kel-devtool"));
    QCOMPARE(QApplication::organizationName(), QString());
    // No display name of its own: Qt would append it to every window title.
    QCOMPARE(QApplication::applicationDisplayName(), QString("kel-devtool"));
    QCOMPARE(QGuiApplication::desktopFileName(), QString("io.github.kel.Workbench"));
    // The entry's icon, drawn: not a blank square.
    const QImage icon = QApplication::windowIcon().pixmap(48, 48).toImage();
    QCOMPARE(icon.size(), QSize(48, 48));
    QVERIFY(icon.pixelColor(24, 24).alpha() == 255 && icon.pixelColor(0, 0).alpha() == 0);
    QVERIFY(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).endsWith("/kel-devtool"));
    // `kel dev` finds the same dev output folder without Qt.
    QCOMPARE(QString::fromStdString(workbenchApplicationSupportDirectory().string()),
             QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    QCOMPARE(QLocale().name(), QString("en_US"));
    QCOMPARE(qApp->style()->name().toLower(), QString("fusion"));
    QVERIFY(qApp->palette().color(QPalette::Window).lightness() < 80);

    QWidget window;
    setTitleWhenFirstShown(window, "Quillory Dev Tool");
    QCOMPARE(window.windowTitle(), QString());
    window.show();
    QCOMPARE(window.windowTitle(), QString("Quillory Dev Tool"));
    window.setWindowTitle("renamed");
    window.hide();
    window.show();
    QCOMPARE(window.windowTitle(), QString("renamed"));  // set once only
  }
};

QTEST_MAIN(HomePageTest)
#include "home_page_test.moc"
