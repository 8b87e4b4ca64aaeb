// "Clear Output": confirmation, server stop, deletion, and its coordination
// with builds (this window's and other programs') and with closing.
#include "support/http_probe.h"
#include "support/paced_removes.h"
#include "support/screen_fixture.h"
#include "support/scripted_build.h"
#include "support/test_ports.h"
#include "support/undeletable_entry.h"

#include "system_builder/engine/target_lock.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include <optional>

using namespace kel;
using namespace kel::test;
namespace fs = std::filesystem;

namespace {

// Exact log lines that the tests compare against.
const std::string kCleared = "🧹 Output folder cleared.";
const std::string kBuilding = "🛠️ Building systems...";
const std::string kComplete = "✅ Build complete.";

void selectFolder(ScreenFixture& screen, const fs::path& folder) {
  // Counting the completed builds before clicking lets the wait ask for one more, even when
  // earlier builds already logged.
  const int builds = screen.count(kComplete);
  screen.platform.pickerAnswers.push_back(folder.string());
  screen.click("selectInputFolderButton");
  QVERIFY(screen.waitForLine(kComplete, builds + 1));
}

// Lists in the order the directory iterator yields, which the deletion test uses to learn which
// entries come before the locked one.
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
    // Only lines logged after the server started are compared.
    const std::size_t before = screen.log().size();

    QString labelDuringDialog;
    bool addressesDuringDialog = true;
    // Runs while the dialog is open, capturing the button label and whether the address block is
    // shown at that moment.
    screen.platform.whileClearDialogIsOpen = [&] {
      labelDuringDialog = screen.button("serverToggleButton")->text();
      addressesDuringDialog = screen.addressBlockShown();
    };
    screen.platform.clearAnswers.push_back(false);  // "Cancel"
    screen.click("clearOutputButton");
    QVERIFY(QTest::qWaitFor([&] { return screen.platform.clearDialogCount == 1; }, kWaitMs));
    screen.settle();
    // The stopping line appears although the answer was Cancel: the server stays stopped and the
    // file is kept.
    QCOMPARE(qLines(screen.logFrom(before)),
             QStringList{QString::fromStdString("🛑 Stopping server before clearing output...")});
    QCOMPARE(labelDuringDialog, QString("Start Server"));
    QVERIFY(!addressesDuringDialog);
    QVERIFY(fs::exists(screen.devOutput() / "systems.json"));
    // nullopt means nothing answered on the port.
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
      // A file link to the outside file and a folder link to the root that holds the output folder
      // itself: following either would delete what the test checks is kept.
      fs::create_symlink(outside, screen.devOutput() / "link.json");
      fs::create_directory_symlink(screen.root(), screen.devOutput() / "folder-link");
    }
    screen.platform.clearAnswers.push_back(true);
    screen.click("clearOutputButton");
    QVERIFY(screen.waitForLine(kCleared));
    screen.settle();
    QCOMPARE(qLines(screen.log()), qLines({kCleared}));
    // The folder itself remains, only emptied.
    QVERIFY(fs::is_directory(screen.devOutput()));
    QVERIFY(fs::is_empty(screen.devOutput()));
    QVERIFY(fs::exists(outside));  // links went, not what they point to
  }

  void clickingOutsideOrCancelKeepsEverything() {
    ScreenFixture screen;
    screen.open();
    writeText(screen.devOutput() / "systems.json", "{}");
    // No answer is queued, so the fake answers no.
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
    // Writing text at the output path makes it a regular file.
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
    // Entries before "locked" in this order are expected to be deleted and "locked" and all after
    // it to remain, i.e. deletion goes in listing order and stops at the first failure.
    const auto listed = entriesOf(screen.devOutput());  // the platform's order
    const auto lockedAt = std::find(listed.begin(), listed.end(), screen.devOutput() / "locked");
    UndeletableEntry lock(screen.devOutput() / "locked" / "held.json");
    // UndeletableEntry may be unable to protect the file on this system; the test is then skipped.
    if (!lock.active()) QSKIP("this system cannot protect a file from deletion");

    screen.platform.clearAnswers.push_back(true);
    screen.click("clearOutputButton");
    QVERIFY(QTest::qWaitFor([&] { return !screen.log().empty(); }, kWaitMs));
    screen.settle();
    QCOMPARE(screen.log().size(), 1u);
    QVERIFY2(screen.log()[0].starts_with("❌ Failed to clear output folder: "),
             screen.log()[0].c_str());
    for (auto entry = listed.begin(); entry != listed.end(); ++entry) {
      // Iterator comparison: true for "locked" and every entry listed after it.
      QCOMPARE(fs::exists(*entry), entry >= lockedAt);
    }
  }

  // A clearing asked for during a build waits for it, deleting nothing
  // meanwhile; it never leaves that build's output partly deleted.
  void aClearingWaitsForTheRunningBuild() {
    ScreenFixture screen;
    ScriptedBuild build;
    screen.build = build.function();
    screen.open();
    selectFolder(screen, screen.copyStarterPack());
    // Keeps the scripted build from finishing until release().
    build.hold();
    screen.click("buildNowButton");
    // The second building line: the first came from selecting the folder.
    QVERIFY(screen.waitForLine(kBuilding, 2));
    screen.platform.clearAnswers.push_back(true);
    screen.click("clearOutputButton");
    QVERIFY(QTest::qWaitFor([&] { return screen.platform.clearDialogCount == 1; }, kWaitMs));
    screen.settle();
    QCOMPARE(screen.count(kCleared), 0);
    // Nothing is deleted while the build is held.
    QVERIFY(fs::exists(screen.devOutput() / "systems.json"));

    build.release();
    QVERIFY(screen.waitForLine(kCleared));
    screen.settle();
    // The clearing ran after the build completed, and its line is the last one logged.
    QVERIFY(screen.lastIndexOf(kComplete) < screen.lastIndexOf(kCleared));
    QCOMPARE(screen.lastLine(), kCleared);
    QVERIFY(fs::is_empty(screen.devOutput()));
  }

  // A build asked for while the clearing deletes starts after it.
  void aBuildAskedForDuringAClearingRunsAfterIt() {
    PacedRemoves removes;
    // Routes file removals through the paced remover for this scope, so a removal can be held
    // mid-clearing.
    const UsingFileSystem paced(removes);
    ScreenFixture screen;
    screen.open();
    selectFolder(screen, screen.copyStarterPack());
    screen.settle();
    removes.hold();
    screen.platform.clearAnswers.push_back(true);
    screen.click("clearOutputButton");
    // One removal blocked means the clearing is in progress.
    QVERIFY(QTest::qWaitFor([&] { return removes.waiting() == 1; }, kWaitMs));
    screen.click("buildNowButton");
    screen.settle();
    // Only the build from selecting the folder has started; the one asked for now waits.
    QCOMPARE(screen.count(kBuilding), 1);  // the selection's only

    removes.release();
    QVERIFY(screen.waitForLine(kComplete, 2));
    screen.settle();
    QCOMPARE(qLines(screen.logFrom(screen.lastIndexOf(kCleared))),
             qLines({kCleared, kBuilding, kComplete}));
    // systems.json exists again, so the build wrote its output after the clearing.
    QVERIFY(fs::exists(screen.devOutput() / "systems.json"));
  }

  // Closing the window ends a clearing at its next file, as it ends a
  // build: the window goes at once (the figure is 0.3 s, the bound is
  // generous for a busy machine), nothing is deleted after, nothing is
  // reported, and the folder stays partly cleared.
  void closingTheWindowEndsARunningClearingAtOnce() {
    PacedRemoves removes;
    const UsingFileSystem paced(removes);
    ScreenFixture screen;
    screen.openWindow();
    // 400 files at 20 ms each is about 8 s of deleting, so the clearing is still running when the
    // window closes.
    for (int file = 0; file < 400; ++file) {
      writeText(screen.devOutput() / "ember" / "resources" / (std::to_string(file) + ".kel"), "x");
    }
    removes.slowEachBy(std::chrono::milliseconds(20));
    screen.platform.clearAnswers.push_back(true);
    screen.click("clearOutputButton");
    // Waiting for 5 removals makes sure the deletion has started.
    QVERIFY(QTest::qWaitFor([&] { return removes.removes() >= 5; }, kWaitMs));

    QElapsedTimer clock;
    clock.start();
    screen.window().close();
    qint64 closing = clock.elapsed();
    // Not counted in the closing time.
    QTest::qWait(100);  // what was queued before the close arrives
    const std::vector<std::string> lines = screen.log();
    clock.start();
    screen.close();  // what main does when the event loop has ended
    closing += clock.elapsed();
    qInfo("the window went %lld ms after the close", closing);
    // 1200 ms is the bound for the window closing plus the teardown.
    QVERIFY2(closing <= 1200, qPrintable(QString("%1 ms").arg(closing)));
    const long removedAtClose = removes.removes();
    QTest::qWait(200);
    // No removal may happen after the close.
    QCOMPARE(removes.removes(), removedAtClose);
    QCOMPARE(qLines(lines), QStringList{});
    QVERIFY(fs::exists(screen.devOutput() / "ember" / "resources"));
    QVERIFY(!fs::is_empty(screen.devOutput() / "ember" / "resources"));
  }

  // Another program's build into the folder (kel dev, kel build, a second
  // window) holds its lock: the clearing waits, deleting nothing, until that
  // build ends, or until the window closes.
  void aClearingWaitsForAnotherProgramsBuild_data() {
    QTest::addColumn<bool>("closeWhileWaiting");
    QTest::newRow("their build ends") << false;
    QTest::newRow("the window closes") << true;
  }
  void aClearingWaitsForAnotherProgramsBuild() {
    QFETCH(bool, closeWhileWaiting);
    ScreenFixture screen;
    screen.openWindow();
    writeText(screen.devOutput() / "systems.json", "{}");
    // Holds the output folder's lock as another program's build would; kept in an optional so
    // reset() releases it at a chosen point, with its messages ignored and a stop token that can
    // never be triggered.
    std::optional<TargetLock> theirBuild(
        std::in_place, screen.devOutput(), [](const std::string&) {}, std::stop_token());
    screen.platform.clearAnswers.push_back(true);
    screen.click("clearOutputButton");
    QVERIFY(QTest::qWaitFor([&] { return screen.platform.clearDialogCount == 1; }, kWaitMs));
    screen.settle();
    // No log lines while the clearing waits for the lock.
    QVERIFY(screen.log().empty());
    QVERIFY(fs::exists(screen.devOutput() / "systems.json"));

    if (closeWhileWaiting) {
      QElapsedTimer clock;
      clock.start();
      screen.window().close();
      QTest::qWait(100);
      QVERIFY(screen.log().empty());
      screen.close();
      QVERIFY2(clock.elapsed() <= 1500, qPrintable(QString("%1 ms").arg(clock.elapsed())));
      theirBuild.reset();
      // The window closed while waiting, so the file survives even after their build ends.
      QVERIFY(fs::exists(screen.devOutput() / "systems.json"));
      return;
    }
    theirBuild.reset();
    // Releasing their lock lets the waiting clearing run.
    QVERIFY(screen.waitForLine(kCleared));
    QVERIFY(fs::is_empty(screen.devOutput()));
  }
};

QTEST_MAIN(HomePageClearTest)
#include "home_page_clear_test.moc"
