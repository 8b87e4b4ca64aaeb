// "Create Release Package": folder choice, the release build and the
// repository reminder.
#include "app/community_repository_directory.h"
#include "base/file_io.h"
#include "base/json.h"
#include "support/screen_fixture.h"
#include "support/scripted_build.h"

#include <QPushButton>
#include <QTest>

using namespace kel;
using namespace kel::test;
namespace fs = std::filesystem;

namespace {

const std::string kGenerating = "Generating release package...";

std::string createdLine(const fs::path& folder) {
  // The expected line ends with the elapsed time, which these tests expect to show as 0s.
  return "✅ Release package created in " + folder.string() + " (0s)";
}

// The "version" of every system in a catalogue.
QStringList catalogueVersions(const fs::path& catalogue) {
  QStringList versions;
  const auto value = decodeJson(readFileBytes(catalogue));
  // A catalogue is either an array of systems or an object with a "systems" array; versions are
  // sorted so the order of systems does not matter.
  const auto& systems = value.is_array() ? value.get_array() : value.at("systems").get_array();
  for (const auto& system : systems) {
    versions << QString::fromStdString(displayText(system.at("version")));
  }
  versions.sort();
  return versions;
}

DevToolHomePageState& state(ScreenFixture& screen) {
  return screen.state();
}

}  // namespace

class HomePageReleaseTest : public QObject {
  Q_OBJECT

 private slots:
  void withoutInputFolderOnlyAsksToSelectOne() {
    ScreenFixture screen;
    screen.open();
    screen.click("createReleaseButton");
    screen.settle();
    QCOMPARE(qLines(screen.log()), QStringList{"Please select an input directory first."});
    // The picker was never opened.
    QCOMPARE(screen.platform.pickerCount, 0);
  }

  void dismissedPickerInAFreshRunCancels() {
    ScreenFixture screen;
    const fs::path pack = screen.copyStarterPack();
    writeText(screen.configFile(),
              R"({"inputFolder":")" + pack.string() + R"(","outputFolder":"/stored/earlier"})");
    screen.open();
    const std::size_t before = screen.log().size();
    // No picker answer is queued, so the fake dismisses it.
    screen.click("createReleaseButton");  // the picker is dismissed
    screen.settle();
    QCOMPARE(qLines(screen.logFrom(before)), QStringList{"Release packaging cancelled."});
    // A cancelled release shows no reminder.
    QVERIFY(screen.platform.reminderHostNames.empty());
  }

  void releaseBuildsWithVersionsRemindsAndRepeatsIntoTheSameFolder() {
    ScreenFixture screen;
    screen.open();
    const fs::path pack = screen.copyStarterPack();
    const fs::path release = screen.root() / "release";
    screen.platform.pickerAnswers.push_back(pack.string());
    screen.click("selectInputFolderButton");
    QVERIFY(screen.waitForLine("✅ Build complete."));

    const std::size_t before = screen.log().size();
    screen.platform.pickerAnswers.push_back(release.string());
    screen.click("createReleaseButton");
    QVERIFY(screen.waitForLine(createdLine(release)));
    QCOMPARE(qLines(screen.logFrom(before)), qLines({kGenerating, createdLine(release)}));
    QVERIFY(
        QTest::qWaitFor([&] { return screen.platform.reminderHostNames.size() == 1; }, kWaitMs));
    QCOMPARE(qLines(screen.platform.reminderHostNames), QStringList{"repositories.quillory.app"});
    // The configuration is rewritten byte for byte with both folders.
    QCOMPARE(readFileBytes(screen.configFile()), R"({"inputFolder":")" + pack.string() +
                                                     R"(","outputFolder":")" + release.string() +
                                                     R"("})");

    const QStringList released = catalogueVersions(release / "systems.json");
    QVERIFY(!released.isEmpty());
    // The release stamps real versions, while the development build has only "dev".
    QVERIFY(!released.contains("dev"));
    for (const auto& version : catalogueVersions(screen.devOutput() / "systems.json")) {
      QCOMPARE(version, QString("dev"));
    }

    // Dismissing the picker now goes on into the folder chosen before.
    fs::remove(release / "systems.json");
    screen.click("createReleaseButton");
    QVERIFY(screen.waitForLine(createdLine(release), 2));
    QVERIFY(fs::exists(release / "systems.json"));
    // Three pickers: the input folder, the first release and the dismissed second one.
    QCOMPARE(screen.platform.pickerCount, 3);
  }

  void failingReleaseBuildIsReportedWithoutReminder() {
    ScreenFixture screen;
    const fs::path pack = screen.copyStarterPack();
    writeText(screen.configFile(),
              R"({"inputFolder":")" + pack.string() + R"(","outputFolder":null})");
    screen.open();
    const fs::path release = screen.root() / "release";
    // A folder named systems.json blocks writing the catalogue.
    fs::create_directories(release / "systems.json");  // cannot be written over
    screen.platform.pickerAnswers.push_back(release.string());
    const std::size_t before = screen.log().size();
    screen.click("createReleaseButton");
    QVERIFY(QTest::qWaitFor(
        [&] { return screen.lastLine().starts_with("❌ Error during release: "); }, kWaitMs));
    screen.settle();
    // Exactly the generating line and the error line.
    QCOMPARE(screen.logFrom(before).size(), 2u);
    QCOMPARE(screen.logFrom(before).front(), kGenerating);
    QVERIFY(screen.platform.reminderHostNames.empty());
  }

  // One release at a time: while one runs its button is disabled, so a
  // second picker cannot end up under the first release's reminder.
  void oneReleaseAtATimeWithTheButtonDisabledMeanwhile() {
    ScreenFixture screen;
    ScriptedBuild build;
    screen.build = build.function();
    const fs::path pack = screen.copyStarterPack();
    writeText(screen.configFile(),
              R"({"inputFolder":")" + pack.string() + R"(","outputFolder":null})");
    screen.open();
    auto* button = screen.button("createReleaseButton");
    QVERIFY(button->isEnabled());
    build.hold();
    screen.platform.pickerAnswers.push_back((screen.root() / "release").string());
    screen.click("createReleaseButton");
    QVERIFY(screen.waitForLine(kGenerating));
    QVERIFY(!button->isEnabled());
    // A click on the disabled button is ignored, and a direct call to the handler is ignored too.
    QTest::mouseClick(button, Qt::LeftButton);  // ignored
    state(screen)._handleCreateRelease();       // and so is a call behind the button's back
    // Only the first release opened a picker.
    QCOMPARE(screen.platform.pickerCount, 1);

    build.release();
    QVERIFY(screen.waitForLine(createdLine(screen.root() / "release")));
    // The button is enabled again once the release finished.
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), kWaitMs);
    QCOMPARE(screen.platform.reminderHostNames.size(), 1u);
    QCOMPARE(screen.count(kGenerating), 1);
  }

  // A release written below the input folder is no change of the sources.
  void releaseBelowTheInputFolderStartsNoDevelopmentBuild() {
    ScreenFixture screen;
    const fs::path pack = screen.copyStarterPack();
    writeText(screen.configFile(),
              R"({"inputFolder":")" + pack.string() + R"(","outputFolder":null})");
    screen.open();
    // The test treats two log lines as the sign that the watch has started.
    QVERIFY(QTest::qWaitFor([&] { return screen.log().size() == 2; }, kWaitMs));  // watching
    const fs::path release = pack / "release";
    screen.platform.pickerAnswers.push_back(release.string());
    screen.click("createReleaseButton");
    QVERIFY(screen.waitForLine(createdLine(release)));
    // A longer settle gives a build started by the release's writes time to show up.
    screen.settle(800);
    QCOMPARE(screen.count("🛠️ Building systems..."), 0);
    QVERIFY(fs::exists(release / "systems.json"));
  }

  void openSiteOpensTheDirectoryOnlyWhereAddressesCanBeOpened_data() {
    QTest::addColumn<bool>("canOpen");
    QTest::newRow("browser available") << true;
    QTest::newRow("nothing opens addresses") << false;
  }
  void openSiteOpensTheDirectoryOnlyWhereAddressesCanBeOpened() {
    QFETCH(bool, canOpen);
    ScreenFixture screen;
    const fs::path pack = screen.copyStarterPack();
    writeText(screen.configFile(),
              R"({"inputFolder":")" + pack.string() + R"(","outputFolder":null})");
    screen.open();
    // Set after opening, so it applies when the reminder's answer is handled.
    screen.platform.urlsCanBeOpened = canOpen;
    screen.platform.reminderAnswers.push_back(ReminderAnswer::openSite);
    screen.platform.pickerAnswers.push_back((screen.root() / "release").string());
    screen.click("createReleaseButton");
    QVERIFY(screen.waitForLine(createdLine(screen.root() / "release")));
    QVERIFY(
        QTest::qWaitFor([&] { return screen.platform.reminderHostNames.size() == 1; }, kWaitMs));
    const std::size_t linesAfterDialog = screen.log().size();
    screen.settle();
    QCOMPARE(screen.log().size(), linesAfterDialog);  // nothing reported either way
    // The directory address is opened only when addresses can be opened.
    QCOMPARE(qLines(screen.platform.openedUrls),
             canOpen ? QStringList{kCommunityRepositoryDirectoryUrl} : QStringList{});
  }
};

QTEST_MAIN(HomePageReleaseTest)
#include "home_page_release_test.moc"
