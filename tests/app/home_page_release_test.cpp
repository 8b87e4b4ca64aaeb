// "Create Release Package": folder choice, the release build and the
// repository reminder.
#include "app/community_repository_directory.h"
#include "base/file_io.h"
#include "base/json.h"
#include "support/screen_fixture.h"

#include <QTest>

using namespace kel;
using namespace kel::test;
namespace fs = std::filesystem;

namespace {

const std::string kGenerating = "Generating release package...";

std::string createdLine(const fs::path& folder) {
  return "✅ Release package created in " + folder.string() + " (0s)";
}

// The "version" of every system in a catalogue.
QStringList catalogueVersions(const fs::path& catalogue) {
  QStringList versions;
  const auto value = decodeJson(readFileBytes(catalogue));
  const auto& systems = value.is_array() ? value.get_array() : value.at("systems").get_array();
  for (const auto& system : systems) {
    versions << QString::fromStdString(displayText(system.at("version")));
  }
  versions.sort();
  return versions;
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
    QCOMPARE(screen.platform.pickerCount, 0);
  }

  void dismissedPickerInAFreshRunCancels() {
    ScreenFixture screen;
    const fs::path pack = screen.copyStarterPack();
    writeText(screen.configFile(),
              R"({"inputFolder":")" + pack.string() + R"(","outputFolder":"/stored/earlier"})");
    screen.open();
    const std::size_t before = screen.log().size();
    screen.click("createReleaseButton");  // the picker is dismissed
    screen.settle();
    QCOMPARE(qLines(screen.logFrom(before)), QStringList{"Release packaging cancelled."});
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
    QCOMPARE(readFileBytes(screen.configFile()), R"({"inputFolder":")" + pack.string() +
                                                     R"(","outputFolder":")" + release.string() +
                                                     R"("})");

    const QStringList released = catalogueVersions(release / "systems.json");
    QVERIFY(!released.isEmpty());
    QVERIFY(!released.contains("dev"));
    for (const auto& version : catalogueVersions(screen.devOutput() / "systems.json")) {
      QCOMPARE(version, QString("dev"));
    }

    // Dismissing the picker now goes on into the folder chosen before.
    fs::remove(release / "systems.json");
    screen.click("createReleaseButton");
    QVERIFY(screen.waitForLine(createdLine(release), 2));
    QVERIFY(fs::exists(release / "systems.json"));
    QCOMPARE(screen.platform.pickerCount, 3);
  }

  void failingReleaseBuildIsReportedWithoutReminder() {
    ScreenFixture screen;
    const fs::path pack = screen.copyStarterPack();
    writeText(screen.configFile(),
              R"({"inputFolder":")" + pack.string() + R"(","outputFolder":null})");
    screen.open();
    const fs::path release = screen.root() / "release";
    fs::create_directories(release / "systems.json");  // cannot be written over
    screen.platform.pickerAnswers.push_back(release.string());
    const std::size_t before = screen.log().size();
    screen.click("createReleaseButton");
    QVERIFY(QTest::qWaitFor(
        [&] { return screen.log().back().starts_with("❌ Error during release: "); }, kWaitMs));
    screen.settle();
    QCOMPARE(screen.logFrom(before).size(), 2u);
    QCOMPARE(screen.logFrom(before).front(), kGenerating);
    QVERIFY(screen.platform.reminderHostNames.empty());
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
    QCOMPARE(qLines(screen.platform.openedUrls),
             canOpen ? QStringList{kCommunityRepositoryDirectoryUrl} : QStringList{});
  }
};

QTEST_MAIN(HomePageReleaseTest)
#include "home_page_release_test.moc"
