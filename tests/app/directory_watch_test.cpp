// The folder watch on real files in a temporary folder, for each backend.
#include "app/directory_watch.h"
#include "support/screen_fixture.h"

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <mutex>

using namespace kel;
namespace fs = std::filesystem;

// Registers WatchOptions with Qt's metatype system so it can be a QTest data column in addBackends
// and read back with QFETCH.
Q_DECLARE_METATYPE(kel::WatchOptions)

namespace {

// Collects what a watch reports, from its thread.
class Recorder {
 public:
  // Both callbacks capture this, so the Recorder must outlive the watch; each test declares the
  // watch after the recorder, so the watch is destroyed first.
  WatchCallbacks callbacks() {
    return {
        [this](const WatchEvent& event) {
          std::lock_guard lock(mutex_);
          // Each event is stored as "<change word> <full path>", the same form that expected()
          // builds.
          events_.push_back(std::string(watchChangeWord(event.change)) + " " + event.path.string());
        },
        [this](const std::string& problem) {
          std::lock_guard lock(mutex_);
          problems_.push_back(problem);
        }};
  }
  // Returns a copy taken under the lock, so a test can compare it while the watch thread keeps
  // appending.
  QStringList events() {
    std::lock_guard lock(mutex_);
    QStringList list;
    for (const auto& each : events_) list << QString::fromStdString(each);
    return list;
  }
  std::vector<std::string> problems() {
    std::lock_guard lock(mutex_);
    return problems_;
  }
  // Only events are cleared; problems accumulate over the whole test, which the later checks of
  // exactly one problem rely on.
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  bool waitForEvents(int count) {
    // Keeps processing events until at least count events arrived, up to test::kWaitMs; false
    // means a timeout.
    return QTest::qWaitFor([&] { return events().size() >= count; }, test::kWaitMs);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::string> problems_;
};

QString expected(const char* word, const fs::path& path) {
  return QString::fromStdString(std::string(word) + " " + path.string());
}

// Longer than the watch's own delays (write coalescing, polling interval), so
// anything still to come has arrived.
void letStragglersArrive() {
  QTest::qWait(400);
}

}  // namespace

class DirectoryWatchTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  fs::path root_;

  // Two rows: default options, which this test names "notifications", and polling every 40 ms.
  void addBackends() {
    QTest::addColumn<WatchOptions>("options");
    WatchOptions inotify;
    WatchOptions polling;
    polling.backend = WatchBackend::polling;
    polling.pollInterval = std::chrono::milliseconds(40);
    QTest::newRow("notifications") << inotify;
    QTest::newRow("polling") << polling;
  }

 private slots:
  void init() {
    const char* tag = QTest::currentDataTag();
    // Each test function and data row gets its own root, e.g.
    // <tmp>/renamesAreARemovalAndAnAddition/polling, so rows never see each other's files; the tag
    // is null for tests without data rows.
    root_ = fs::path(dir_.path().toStdString()) / QTest::currentTestFunction() / (tag ? tag : "");
    fs::create_directories(root_ / "existing");
    test::writeText(root_ / "existing" / "old.json", "{}");
  }

  void reportsEachChangeOnceWithItsFullPath_data() { addBackends(); }
  void reportsEachChangeOnceWithItsFullPath() {
    QFETCH(WatchOptions, options);
    Recorder recorder;
    auto watch = startDirectoryWatch(root_, recorder.callbacks(), options);

    const fs::path file = root_ / "existing" / "goblin.json";
    test::writeText(file, R"({"hp": 7})");
    // Waiting for the first event and then for stragglers, before comparing the exact list, shows
    // that a single write is reported once and not also as a second event.
    QVERIFY(recorder.waitForEvents(1));
    letStragglersArrive();
    QCOMPARE(recorder.events(), QStringList{expected("add", file)});

    recorder.clear();
    test::writeText(file, R"({"hp": 12, "armor": 3})");
    QVERIFY(recorder.waitForEvents(1));
    letStragglersArrive();
    QCOMPARE(recorder.events(), QStringList{expected("modify", file)});

    recorder.clear();
    fs::remove(root_ / "existing" / "old.json");
    QVERIFY(recorder.waitForEvents(1));
    letStragglersArrive();
    QCOMPARE(recorder.events(), QStringList{expected("remove", root_ / "existing" / "old.json")});
    QVERIFY(recorder.problems().empty());
  }

  void coversFoldersCreatedAfterTheStart_data() { addBackends(); }
  void coversFoldersCreatedAfterTheStart() {
    QFETCH(WatchOptions, options);
    Recorder recorder;
    auto watch = startDirectoryWatch(root_, recorder.callbacks(), options);

    // Created together with its file, faster than a watch could be added.
    const fs::path deep = root_ / "new" / "deeper" / "notes.txt";
    // Neither "new" nor "deeper" exists yet, so writing the file creates them too; only the file's
    // addition is expected, not the folders'.
    test::writeText(deep, "any kind of file counts");
    QVERIFY(recorder.waitForEvents(1));
    letStragglersArrive();
    QCOMPARE(recorder.events(), QStringList{expected("add", deep)});

    // The new folder is watched from now on.
    recorder.clear();
    const fs::path later = root_ / "new" / "deeper" / "later.json";
    // A second file in the new folder must be reported, which shows the folder is now watched.
    test::writeText(later, "[]");
    QVERIFY(recorder.waitForEvents(1));
    letStragglersArrive();
    QCOMPARE(recorder.events(), QStringList{expected("add", later)});
  }

  void renamesAreARemovalAndAnAddition_data() { addBackends(); }
  void renamesAreARemovalAndAnAddition() {
    QFETCH(WatchOptions, options);
    Recorder recorder;
    auto watch = startDirectoryWatch(root_, recorder.callbacks(), options);

    // A rename within a watched folder is expected as a removal of the old path followed by an
    // addition of the new one, in that order.
    fs::rename(root_ / "existing" / "old.json", root_ / "existing" / "new.json");
    QVERIFY(recorder.waitForEvents(2));
    letStragglersArrive();
    QCOMPARE(recorder.events(), (QStringList{expected("remove", root_ / "existing" / "old.json"),
                                             expected("add", root_ / "existing" / "new.json")}));

    // A renamed folder takes its files along; later edits use the new path.
    recorder.clear();
    // Renaming a folder reports each file inside it under its old and its new path.
    fs::rename(root_ / "existing", root_ / "moved");
    QVERIFY(recorder.waitForEvents(2));
    letStragglersArrive();
    QCOMPARE(recorder.events(), (QStringList{expected("remove", root_ / "existing" / "new.json"),
                                             expected("add", root_ / "moved" / "new.json")}));
    recorder.clear();
    test::writeText(root_ / "moved" / "new.json", "[1, 2, 3]");
    QVERIFY(recorder.waitForEvents(1));
    letStragglersArrive();
    QCOMPARE(recorder.events(), QStringList{expected("modify", root_ / "moved" / "new.json")});
  }

  void replacingAFileByRenameIsAModification_data() { addBackends(); }
  void replacingAFileByRenameIsAModification() {
    QFETCH(WatchOptions, options);
    Recorder recorder;
    auto watch = startDirectoryWatch(root_, recorder.callbacks(), options);
    // How many editors save: write a temporary file beside, rename it over.
    const fs::path target = root_ / "existing" / "old.json";
    // The scratch file's own event is awaited first, so the rename is seen as a separate change.
    test::writeText(root_ / "scratch.tmp", R"({"saved": true})");
    QVERIFY(recorder.waitForEvents(1));
    fs::rename(root_ / "scratch.tmp", target);
    QVERIFY(recorder.waitForEvents(2));
    letStragglersArrive();
    const QStringList events = recorder.events();
    // The last event must be a modification of the target; if an addition of the scratch file was
    // reported, a removal of it must be reported as well.
    QCOMPARE(events.last(), expected("modify", target));
    QVERIFY(events.contains(expected("remove", root_ / "scratch.tmp")) ||
            !events.contains(expected("add", root_ / "scratch.tmp")));
  }

  void cancellingStopsAllEvents_data() { addBackends(); }
  void cancellingStopsAllEvents() {
    QFETCH(WatchOptions, options);
    Recorder recorder;
    auto watch = startDirectoryWatch(root_, recorder.callbacks(), options);
    test::writeText(root_ / "before.json", "1");
    QVERIFY(recorder.waitForEvents(1));
    // Clearing after cancelling means that any event recorded from here on fails the test.
    watch->cancel();
    recorder.clear();
    test::writeText(root_ / "after.json", "2");
    fs::create_directories(root_ / "folder" / "inside");
    test::writeText(root_ / "folder" / "inside" / "x.json", "3");
    fs::remove(root_ / "before.json");
    letStragglersArrive();
    QCOMPARE(recorder.events(), QStringList{});
    watch.reset();  // destroying a cancelled watch is fine
  }

  void removedFolderIsReportedAndPickedUpAgain_data() { addBackends(); }
  void removedFolderIsReportedAndPickedUpAgain() {
    QFETCH(WatchOptions, options);
    // Set for both rows, so the polling row notices the removal quickly.
    options.pollInterval = std::chrono::milliseconds(40);
    Recorder recorder;
    auto watch = startDirectoryWatch(root_, recorder.callbacks(), options);
    // Removes the watched root itself, not only its contents.
    fs::remove_all(root_);
    QVERIFY(recorder.waitForEvents(1));
    QVERIFY(QTest::qWaitFor([&] { return !recorder.problems().empty(); }, test::kWaitMs));
    letStragglersArrive();
    // Exactly one removal for the only file that existed, and exactly one problem line naming the
    // root.
    QCOMPARE(recorder.events(), QStringList{expected("remove", root_ / "existing" / "old.json")});
    QCOMPARE(recorder.problems().size(), 1u);
    QVERIFY2(recorder.problems()[0].starts_with("⚠️ The watched folder " + root_.string()),
             recorder.problems()[0].c_str());

    recorder.clear();
    // Writing back.json recreates the root; the watch reports it without a second problem line.
    test::writeText(root_ / "back.json", "{}");
    QVERIFY(recorder.waitForEvents(1));
    QCOMPARE(recorder.events(), QStringList{expected("add", root_ / "back.json")});
    QCOMPARE(recorder.problems().size(), 1u);
  }

  // The kernel's watch limit is simulated; the fallback is real polling.
  void watchLimitFallsBackToPollingWithOneClearLine() {
    WatchOptions options;
    // A limit of 2 covers exactly the root and "existing", so creating "a/b" needs more watches
    // and forces the fallback.
    options.inotifyWatchLimit = 2;  // the root and "existing"
    options.pollInterval = std::chrono::milliseconds(40);
    Recorder recorder;
    auto watch = startDirectoryWatch(root_, recorder.callbacks(), options);
    QVERIFY(recorder.problems().empty());

    const fs::path first = root_ / "a" / "b" / "one.json";
    test::writeText(first, "1");
    // The single problem line must name the kernel setting and mention polling.
    QVERIFY(QTest::qWaitFor([&] { return !recorder.problems().empty(); }, test::kWaitMs));
    const std::string problem = recorder.problems()[0];
    QVERIFY2(problem.starts_with("⚠️ "), problem.c_str());
    QVERIFY2(problem.find("fs.inotify.max_user_watches") != std::string::npos, problem.c_str());
    QVERIFY2(problem.find("polling") != std::string::npos, problem.c_str());

    // Still watching, now by polling, in old and new folders alike.
    recorder.clear();
    // After the fallback, a file in a newly created folder and a change in an old folder must both
    // be seen.
    const fs::path second = root_ / "a" / "b" / "c" / "two.json";
    test::writeText(second, "2");
    test::writeText(root_ / "existing" / "old.json", "changed");
    QVERIFY(recorder.waitForEvents(2));
    letStragglersArrive();
    QVERIFY(recorder.events().contains(expected("add", second)));
    QVERIFY(recorder.events().contains(expected("modify", root_ / "existing" / "old.json")));
    QCOMPARE(recorder.problems().size(), 1u);
  }

  void treeOverTheLimitAtStartIsPolledFromTheStart() {
    WatchOptions options;
    // A limit of 1 is below the two folders present at the start, so the problem is reported
    // before anything changes, and polling then picks up new files.
    options.inotifyWatchLimit = 1;
    options.pollInterval = std::chrono::milliseconds(40);
    Recorder recorder;
    auto watch = startDirectoryWatch(root_, recorder.callbacks(), options);
    QVERIFY(QTest::qWaitFor([&] { return !recorder.problems().empty(); }, test::kWaitMs));
    test::writeText(root_ / "existing" / "new.json", "{}");
    QVERIFY(recorder.waitForEvents(1));
    QCOMPARE(recorder.events(), QStringList{expected("add", root_ / "existing" / "new.json")});
  }
};

QTEST_GUILESS_MAIN(DirectoryWatchTest)
#include "directory_watch_test.moc"
