// The session as `kel dev` and the window run it, mostly with the real
// builder on a copy of the starter pack: a failure caused by a file being
// written is not shown, one that a build reproduces is; build events list
// what each build changed; the server starts after the first build; a dev
// build and a release side by side share one budget of threads.
#include "dev_loop/dev_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "support/counting_thread_starter.h"
#include "support/temp_tree.h"
#include "wait_until.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::letStragglersArrive;
using test::TempTree;
using test::waitUntil;
using Clock = std::chrono::steady_clock;

struct BuildEventSeen {
  bool ok = false;
  std::vector<std::string> changed;
  bool operator==(const BuildEventSeen&) const = default;
};

void PrintTo(const BuildEventSeen& event, std::ostream* out) {
  *out << (event.ok ? "ok" : "failed") << " " << testing::PrintToString(event.changed);
}

// What a session reported, from its threads.
class SessionLog {
 public:
  DevSessionReports reports() {
    DevSessionReports reports;
    reports.loop.onBuildFinished = [this](const DevBuildOutcome& outcome) {
      std::lock_guard lock(mutex_);
      outcomes_.push_back(outcome);
      finishedAt_.push_back(Clock::now());
    };
    reports.onBuildEvent = [this](bool ok, std::vector<std::string> changed) {
      std::lock_guard lock(mutex_);
      events_.push_back({ok, std::move(changed)});
    };
    return reports;
  }
  std::vector<DevBuildOutcome> outcomes() {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }
  std::vector<Clock::time_point> finishedAt() {
    std::lock_guard lock(mutex_);
    return finishedAt_;
  }
  std::vector<BuildEventSeen> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Failures the author is shown: neither superseded nor cancelled.
  std::vector<DevBuildOutcome> shownFailures() {
    std::vector<DevBuildOutcome> shown;
    for (const auto& outcome : outcomes()) {
      if (!outcome.succeeded() && !outcome.superseded && !outcome.cancelled)
        shown.push_back(outcome);
    }
    return shown;
  }
  std::size_t superseded() {
    std::size_t count = 0;
    for (const auto& outcome : outcomes()) count += outcome.superseded ? 1 : 0;
    return count;
  }
  bool waitForOutcomes(std::size_t count) {
    return waitUntil([&] { return outcomes().size() >= count; });
  }
  bool waitForEvents(std::size_t count) {
    return waitUntil([&] { return events().size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::vector<DevBuildOutcome> outcomes_;
  std::vector<Clock::time_point> finishedAt_;
  std::vector<BuildEventSeen> events_;
};

class DevSessionTest : public testing::Test {
 protected:
  DevSessionTest() {
    fs::copy(fs::path(KEL_SOURCE_DIR) / "examples" / "starter-pack", tree_ / "pack",
             fs::copy_options::recursive);
    settings_.loop.input = tree_ / "pack";
    settings_.loop.target = tree_ / "output";
    // Wide enough that a test's burst of writes is one burst on a busy machine.
    settings_.loop.settle = std::chrono::milliseconds(150);
    settings_.loop.buildOptions.stateFolder = tree_ / "state";
  }
  std::unique_ptr<DevSession> startSession() {
    auto session = std::make_unique<DevSession>(settings_, log_.reports());
    session->start();
    return session;
  }

  TempTree tree_;
  DevSessionSettings settings_;
  SessionLog log_;
};

// Writes `text` to `file` as an editor's autosave might: the file is
// truncated and written in two parts with a moment between them, so that a
// build may read it half written.
void saveInTwoParts(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const std::size_t half = text.size() / 2;
  out.write(text.data(), static_cast<std::streamsize>(half)).flush();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  out.write(text.data() + half, static_cast<std::streamsize>(text.size() - half));
}

TEST_F(DevSessionTest, AFileSavedEveryFewMillisecondsShowsNoFailureAndTheLastSaveIsBuilt) {
  settings_.loop.settle = kBurstSettle;  // as the product waits
  auto session = startSession();
  ASSERT_TRUE(log_.waitForOutcomes(1));

  const fs::path name = tree_ / "pack" / "ember-realms" / "system" / "name.json";
  const auto end = Clock::now() + std::chrono::seconds(3);
  int saves = 0;
  while (Clock::now() < end) {
    saveInTwoParts(name, "\"Ember save " + std::to_string(++saves) + "\"");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string lastSave = "\"Ember save " + std::to_string(saves) + "\"";
  const fs::path composed = tree_ / "output" / "ember-realms" / "system.composed.json";
  EXPECT_TRUE(waitUntil([&] {
    return TempTree::read(composed).find(lastSave) != std::string::npos && !session->building();
  })) << "the last save was never built";
  const auto shown = log_.shownFailures();
  EXPECT_TRUE(shown.empty()) << shown.size()
                             << " failures shown, the first: " << shown.front().errorMessage << "; "
                             << log_.superseded() << " superseded of " << log_.outcomes().size();
  RecordProperty("superseded", static_cast<int>(log_.superseded()));
}

// A broken file that nobody touches is reported at once, also while another
// file is being saved again and again meanwhile.
TEST_F(DevSessionTest, AFailureOnAFileLeftAsItWasIsShown) {
  auto session = startSession();
  ASSERT_TRUE(log_.waitForOutcomes(1));
  const fs::path broken = tree_.write("pack/ember-realms/system/broken.json", "{\n  \"a\" 1\n}\n");
  ASSERT_TRUE(log_.waitForOutcomes(2));
  ASSERT_EQ(log_.shownFailures().size(), 1u);
  EXPECT_EQ(log_.shownFailures()[0].errorMessage,
            broken.string() + ":2:7: expected ':' after an object key");
  EXPECT_FALSE(log_.outcomes()[1].superseded);

  const fs::path other = tree_ / "pack" / "ember-realms" / "system" / "rules" / "resting.json";
  for (int save = 0; save < 20; ++save) {
    saveInTwoParts(other, "{\"save\": " + std::to_string(save) + "}");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  letStragglersArrive();
  ASSERT_TRUE(waitUntil([&] { return !session->building(); }));
  for (const DevBuildOutcome& outcome : log_.outcomes()) {
    if (outcome.failedPath == broken) {
      EXPECT_FALSE(outcome.superseded);
    }
  }
  EXPECT_GE(log_.shownFailures().size(), 2u);
}

// A build that fails on its input file and rewrites it as it goes: every
// failure is on a file that changed since the build began.
BuildFunction failingWhileRewriting(const fs::path& file, std::atomic<int>& builds,
                                    std::atomic<bool>& fixed,
                                    std::chrono::milliseconds takes = {}) {
  return [&file, &builds, &fixed, takes](const fs::path&, const fs::path&,
                                         const BuildOptions&) -> BuildReport {
    ++builds;
    if (fixed) return BuildReport{};
    std::this_thread::sleep_for(takes);
    std::ofstream(file) << "\"rewritten " << builds << "\"";
    throw JsonDecodeError(file.string(), 1, 1, "unexpected end of text");
  };
}

TEST_F(DevSessionTest, AFailureSupersededTenTimesInARowIsShownAllTheSame) {
  const fs::path file = tree_ / "pack" / "ember-realms" / "system" / "name.json";
  std::atomic<int> builds = 0;
  std::atomic<bool> fixed = false;
  settings_.loop.build = failingWhileRewriting(file, builds, fixed);
  auto session = startSession();
  ASSERT_TRUE(waitUntil([&] { return !log_.shownFailures().empty(); }));
  fixed = true;

  const auto outcomes = log_.outcomes();
  ASSERT_GE(outcomes.size(), 11u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(outcomes[i].superseded) << i;
  EXPECT_FALSE(outcomes[10].superseded);
  EXPECT_FALSE(outcomes[10].succeeded());
  EXPECT_EQ(outcomes[10].failedPath, file);
  // Superseded builds give no event; the failure shown gives one.
  ASSERT_FALSE(log_.events().empty());
  EXPECT_EQ(log_.events()[0], (BuildEventSeen{false, {}}));
}

TEST_F(DevSessionTest, AFailureSupersededForTheWholeSpanIsShownAllTheSame) {
  const fs::path file = tree_ / "pack" / "ember-realms" / "system" / "name.json";
  settings_.loop.supersede.span = std::chrono::milliseconds(1000);
  std::atomic<int> builds = 0;
  std::atomic<bool> fixed = false;
  settings_.loop.build = failingWhileRewriting(file, builds, fixed, std::chrono::milliseconds(250));
  auto session = startSession();
  ASSERT_TRUE(waitUntil([&] { return !log_.shownFailures().empty(); }));
  fixed = true;

  const auto outcomes = log_.outcomes();
  const auto finishedAt = log_.finishedAt();
  std::size_t firstShown = 0;
  while (outcomes[firstShown].superseded) ++firstShown;
  EXPECT_GE(firstShown, 1u);
  EXPECT_LT(firstShown, 10u) << "the count, not the span, ended the run";
  // The span runs from the first failure superseded, just before its report.
  EXPECT_GE(finishedAt[firstShown] - finishedAt[0], std::chrono::milliseconds(900));
}

TEST_F(DevSessionTest, BuildEventsListTheOutputsEachBuildChanged) {
  auto session = startSession();
  ASSERT_TRUE(log_.waitForEvents(1));
  {
    // The first build into an empty folder writes everything.
    const BuildEventSeen first = log_.events()[0];
    EXPECT_TRUE(first.ok);
    for (const char* file : {"systems.json", "systems.kel", "ember-realms/system.kel",
                             "ember-realms/resources.kel.gzip", "clockwork-skies/resources.json"}) {
      EXPECT_NE(std::find(first.changed.begin(), first.changed.end(), file), first.changed.end())
          << file;
    }
    EXPECT_TRUE(std::is_sorted(first.changed.begin(), first.changed.end()));
  }

  // The system's name is in its document and in the catalogue.
  tree_.write("pack/ember-realms/system/name.json", R"("Ember Realms Reforged")");
  ASSERT_TRUE(log_.waitForEvents(2));
  EXPECT_EQ(log_.events()[1],
            (BuildEventSeen{true,
                            {"ember-realms/system.composed.json", "ember-realms/system.kel",
                             "systems.json", "systems.kel"}}));

  // A failed build: what it wrote before the broken resource stopped it.
  tree_.write("pack/ember-realms/system/name.json", R"("Ember Realms III")");
  tree_.write("pack/ember-realms/resource_instances/goblin.json", "{");
  ASSERT_TRUE(log_.waitForEvents(3));
  EXPECT_EQ(
      log_.events()[2],
      (BuildEventSeen{false, {"ember-realms/system.composed.json", "ember-realms/system.kel"}}));
  letStragglersArrive();
  EXPECT_EQ(log_.events().size(), 3u);
}

TEST_F(DevSessionTest, TheServerStartsOnlyOnceTheFirstBuildHasEnded) {
  std::mutex mutex;
  std::condition_variable released;
  bool holding = true;
  std::atomic<bool> firstBuildRunning = false;
  settings_.loop.build = [&](const fs::path& input, const fs::path& target,
                             const BuildOptions& options) {
    firstBuildRunning = true;
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return !holding; });
    return buildAll(input, target, options);
  };
  LocalServerOptions serverOptions;
  serverOptions.port = 0;
  serverOptions.bindAddress = "127.0.0.1";
  serverOptions.announceAddress = "";
  settings_.server = std::make_shared<LocalServer>(serverOptions);
  std::atomic<int> started = 0;
  std::atomic<std::size_t> outcomesWhenStarted = 0;
  auto session = std::make_unique<DevSession>(settings_, log_.reports());
  session->start(ServerCallbacks{[&](std::vector<std::string>) {
                                   outcomesWhenStarted = log_.outcomes().size();
                                   ++started;
                                 },
                                 [](const std::exception& error) { FAIL() << error.what(); }});
  ASSERT_TRUE(waitUntil([&] { return firstBuildRunning.load(); }));
  letStragglersArrive();
  EXPECT_EQ(started, 0);
  {
    std::lock_guard lock(mutex);
    holding = false;
  }
  released.notify_all();
  ASSERT_TRUE(waitUntil([&] { return started == 1; }));
  EXPECT_EQ(outcomesWhenStarted, 1u);

  // Later builds start nothing more.
  tree_.write("pack/ember-realms/system/name.json", R"("Ember Realms Reforged")");
  ASSERT_TRUE(log_.waitForOutcomes(2));
  letStragglersArrive();
  EXPECT_EQ(started, 1);
  session->stop();
  session->stopServerNow();
}

// Work threads for the whole session: a dev build and a release that run at
// the same time start no more of them than one build would.
TEST_F(DevSessionTest, ADevBuildAndAReleaseSideBySideStayWithinOneBudgetOfThreads) {
  settings_.threads = 4;  // as `kel dev -j 4` sets it
  test::CountingStarter starter;
  // Each build waits at its first progress until the other is there too.
  std::mutex mutex;
  std::condition_variable met;
  int arrived = 0;
  unsigned runningTogether = 0;
  const auto meet = [&] {
    std::unique_lock lock(mutex);
    if (++arrived == 2) {
      runningTogether = starter.running();
      met.notify_all();
      return;
    }
    met.wait_for(lock, test::kWaitBound, [&] { return arrived == 2; });
  };
  std::once_flag devOnce, releaseOnce;
  DevSessionReports reports = log_.reports();
  reports.loop.onProgress = [&](const BuildProgress&) { std::call_once(devOnce, meet); };
  auto session = std::make_unique<DevSession>(settings_, reports);
  session->start();

  std::atomic<bool> released = false;
  DevBuildOutcome release;
  ReleaseReports releaseReports;
  releaseReports.onProgress = [&](const BuildProgress&) { std::call_once(releaseOnce, meet); };
  releaseReports.onFinished = [&](const DevBuildOutcome& outcome) {
    release = outcome;
    released = true;
  };
  session->release(tree_ / "pack", tree_ / "release", releaseReports);
  ASSERT_TRUE(waitUntil([&] { return released && log_.outcomes().size() == 1; }));

  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(arrived, 2) << "the two builds never ran side by side";
  }
  EXPECT_TRUE(log_.outcomes()[0].succeeded()) << log_.outcomes()[0].errorMessage;
  EXPECT_TRUE(release.succeeded()) << release.errorMessage;
  // A budget of 4: three workers, the fourth thread being a build's own.
  EXPECT_LE(runningTogether, 3u);
  EXPECT_LE(starter.started(), 3u);
  // The release is a release: its catalogue carries the systems' versions.
  EXPECT_EQ(TempTree::read(tree_ / "release" / "systems.json").find("\"dev\""), std::string::npos);
}

// A front end learns of the end of every release it asked for, however it
// ended, so that its button comes back; the releases are built with the
// release build function, as releases.
TEST_F(DevSessionTest, EveryReleaseReportsItsEnd) {
  enum class Ends { built, cancelledFirst, failedOutsideTheBuild };
  for (const Ends ends : {Ends::built, Ends::cancelledFirst, Ends::failedOutsideTheBuild}) {
    SCOPED_TRACE(static_cast<int>(ends));
    std::atomic<int> devBuilds = 0;
    std::atomic<int> releaseBuilds = 0;
    std::atomic<bool> releaseWasDev = true;
    DevSessionSettings settings = settings_;
    settings.loop.build = [&](const fs::path&, const fs::path&, const BuildOptions&) {
      ++devBuilds;
      return BuildReport{};
    };
    settings.releaseBuild = [&](const fs::path&, const fs::path&, const BuildOptions& options) {
      ++releaseBuilds;
      releaseWasDev = options.isDev;
      return BuildReport{};
    };
    DevSession session(settings, log_.reports());
    if (ends == Ends::cancelledFirst) session.cancel();

    std::atomic<bool> started = false;
    std::mutex mutex;
    std::optional<DevBuildOutcome> finished;
    ReleaseReports reports;
    reports.onStarted = [&] {
      started = true;
      // No memory left for what the release sets up around its build.
      if (ends == Ends::failedOutsideTheBuild) throw std::bad_alloc();
    };
    reports.onFinished = [&](const DevBuildOutcome& outcome) {
      std::lock_guard lock(mutex);
      finished = outcome;
    };
    session.release(tree_ / "pack", tree_ / "release", reports);
    ASSERT_TRUE(waitUntil([&] {
      std::lock_guard lock(mutex);
      return finished.has_value();
    }));
    session.stop();

    EXPECT_EQ(devBuilds.load(), 0);
    EXPECT_EQ(started.load(), ends != Ends::cancelledFirst);
    EXPECT_EQ(finished->cancelled, ends == Ends::cancelledFirst);
    EXPECT_EQ(finished->succeeded(), ends == Ends::built) << finished->errorMessage;
    EXPECT_EQ(releaseBuilds.load(), ends == Ends::built ? 1 : 0);
    if (ends == Ends::built) {
      EXPECT_FALSE(releaseWasDev.load());
    }
    if (ends == Ends::failedOutsideTheBuild) {
      EXPECT_FALSE(finished->errorText.empty());
    }
  }
}

}  // namespace
}  // namespace kel
