// "Clear Output": confirmation, server stop, deletion and its coordination
// with builds.
#include "support/http_probe.h"
#include "support/screen_fixture.h"
#include "support/test_ports.h"
#include "support/undeletable_entry.h"

#include <QPushButton>
#include <QTest>

using namespace kel;
using namespace kel::test;
namespace fs = std::filesystem;

namespace {

const std::string kCleared = "🧹 Output folder cleared.";

std::vector<fs::path> entriesOf(const fs::path& folder) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  return entries;
}

}  // namespace

class HomePageClearTest : public QObject {
  Q_OBJECT

 private slots:
  void clearingWhileTheServerRunsStopsItFirstEvenWhenCancelled() {
    ScreenFixture screen(loopbackServer(ports::kClearWhileRunning));
    screen.open();
    writeText(screen.devOutput() / "systems.json", "{}");
    screen.click("serverToggleButton");
    QVERIFY(screen.waitForLine("🚀 Server started at http://localhost:9090"));
    const std::size_t before = screen.log().size();

    QString labelDuringDialog;
    bool addressesDuringDialog = true;
    screen.platform.whileClearDialogIsOpen = [&] {
      labelDuringDialog = screen.button("serverToggleButton")->text();
      addressesDuringDialog = screen.addressBlockShown();
    };
    screen.platform.clearAnswers.push_back(false);  // "Cancel"
    screen.click("clearOutputButton");
    QVERIFY(QTest::qWaitFor([&] { return screen.platform.clearDialogCount == 1; }, kWaitMs));
    screen.settle();
    QCOMPARE(qLines(screen.logFrom(before)),
             QStringList{QString::fromStdString("🛑 Stopping server before clearing output...")});
    QCOMPARE(labelDuringDialog, QString("Start Server"));
    QVERIFY(!addressesDuringDialog);
    QVERIFY(fs::exists(screen.devOutput() / "systems.json"));
    QCOMPARE(httpStatus(ports::kClearWhileRunning, "/"), std::nullopt);
    QVERIFY(!screen.state().isServerRunning());
  }

  void deleteEmptiesTheFolder_data() {
    QTest::addColumn<bool>("withContent");
    QTest::newRow("empty folder") << false;
    QTest::newRow("systems, resources and a link") << true;
  }
  void deleteEmptiesTheFolder() {
    QFETCH(bool, withContent);
    ScreenFixture screen;
    screen.open();
    const fs::path outside = screen.root() / "outside.json";
    writeText(outside, "kept");
    fs::create_directories(screen.devOutput());
    if (withContent) {
      writeText(screen.devOutput() / "systems.json", "{}");
      writeText(screen.devOutput() / "ember" / "resources" / "goblin.kel", "x");
      writeText(screen.devOutput() / "ember" / "system.kel", "x");
      fs::create_symlink(outside, screen.devOutput() / "link.json");
      fs::create_directory_symlink(screen.root(), screen.devOutput() / "folder-link");
    }
    screen.platform.clearAnswers.push_back(true);
    screen.click("clearOutputButton");
    QVERIFY(screen.waitForLine(kCleared));
    screen.settle();
    QCOMPARE(qLines(screen.log()), qLines({kCleared}));
    QVERIFY(fs::is_directory(screen.devOutput()));
    QVERIFY(fs::is_empty(screen.devOutput()));
    QVERIFY(fs::exists(outside));  // links went, not what they point to
  }

  void clickingOutsideOrCancelKeepsEverything() {
    ScreenFixture screen;
    screen.open();
    writeText(screen.devOutput() / "systems.json", "{}");
    screen.click("clearOutputButton");  // the fake answers "no" like a click outside
    screen.settle();
    QCOMPARE(screen.platform.clearDialogCount, 1);
    QVERIFY(screen.log().empty());
    QVERIFY(fs::exists(screen.devOutput() / "systems.json"));
  }

  // A file where the folder should be counts as no folder: no dialog, one line.
  void aFileWhereTheFolderShouldBeCountsAsMissing() {
    ScreenFixture screen;
    screen.open();
    writeText(screen.devOutput(), "not a folder");
    screen.platform.clearAnswers.push_back(true);
    screen.click("clearOutputButton");
    screen.settle();
    QCOMPARE(qLines(screen.log()),
             QStringList{QString::fromStdString("⚠️ Output folder does not exist.")});
    QCOMPARE(screen.platform.clearDialogCount, 0);
    QVERIFY(fs::is_regular_file(screen.devOutput()));
  }

  void anEntryThatCannotBeDeletedStopsTheRunWithOneLine() {
    ScreenFixture screen;
    screen.open();
    for (const char* name : {"a.json", "b.json", "locked", "c.json", "d.json"}) {
      if (std::string(name) == "locked") {
        writeText(screen.devOutput() / name / "held.json", "x");
      } else {
        writeText(screen.devOutput() / name, "x");
      }
    }
    const auto listed = entriesOf(screen.devOutput());  // the platform's order
    const auto lockedAt = std::find(listed.begin(), listed.end(), screen.devOutput() / "locked");
    UndeletableEntry lock(screen.devOutput() / "locked" / "held.json");
    if (!lock.active()) QSKIP("this system cannot protect a file from deletion");

    screen.platform.clearAnswers.push_back(true);
    screen.click("clearOutputButton");
    QVERIFY(QTest::qWaitFor([&] { return !screen.log().empty(); }, kWaitMs));
    screen.settle();
    QCOMPARE(screen.log().size(), 1u);
    QVERIFY2(screen.log()[0].starts_with("❌ Failed to clear output folder: "),
             screen.log()[0].c_str());
    for (auto entry = listed.begin(); entry != listed.end(); ++entry) {
      QCOMPARE(fs::exists(*entry), entry >= lockedAt);
    }
  }

  // Clearing waits for a running build; a build asked for during clearing
  // runs after it. The log shows no clearing inside a build.
  void clearingAndBuildsNeverOverlap() {
    ScreenFixture screen;
    screen.open();
    screen.platform.pickerAnswers.push_back(screen.copyStarterPack().string());
    screen.click("selectInputFolderButton");  // starts a build
    screen.platform.clearAnswers.push_back(true);
    screen.click("clearOutputButton");
    screen.click("buildNowButton");
    QVERIFY(screen.waitForLine(kCleared));
    QVERIFY(QTest::qWaitFor([&] { return screen.log().back() == "✅ Build complete."; }, kWaitMs));
    screen.settle();
    bool building = false;
    for (const auto& line : screen.log()) {
      if (line == "🛠️ Building systems...") building = true;
      if (line == "✅ Build complete.") building = false;
      QVERIFY2(!(building && line == kCleared), "cleared during a build");
    }
    QVERIFY(screen.lastIndexOf(kCleared) < screen.lastIndexOf("🛠️ Building systems..."));
    QVERIFY(fs::exists(screen.devOutput() / "systems.json"));  // rebuilt after clearing
  }
};

QTEST_MAIN(HomePageClearTest)
#include "home_page_clear_test.moc"
