// A build killed at any moment must leave only whole files behind: every
// package, archive and JSON file in the target decodes completely, and the
// next build clears the temporary files of the killed one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "base/file_io.h"
#include "base/json.h"
#include "support/run_shell.h"
#include "support/target_comparison.h"
#include "support/temp_tree.h"
#include "system_builder/archive_test_support.h"

namespace kel {
namespace {

using test::runShell;
using test::shellQuoted;
using test::TempTree;

const std::string kKel = KEL_EXECUTABLE;

pid_t startBuild(const std::string& input, const std::string& output) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    ::execl(kKel.c_str(), kKel.c_str(), "build", input.c_str(), output.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// A temporary name of the builder's atomic writes.
bool isTemporaryName(const std::filesystem::path& file) {
  return temporaryTagOf(file.filename().string()).has_value();
}

// Starts a build and kills it after `delay`; false when it could not start.
bool killBuildAfter(const std::string& input, const std::string& output,
                    std::chrono::microseconds delay) {
  const pid_t pid = startBuild(input, output);
  if (pid <= 0) return false;
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return true;
}

// Checks every output file; returns how many were checked.
int checkEveryFileIsWhole(const std::filesystem::path& target) {
  int checked = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (isTemporaryName(entry.path())) continue;
    const std::string bytes = TempTree::read(entry.path());
    SCOPED_TRACE(entry.path().string());
    if (name.ends_with(".json")) {
      EXPECT_NO_THROW(decodeJson(bytes));
    } else if (name.ends_with(".kel.gzip")) {
      std::string tar;
      EXPECT_NO_THROW(tar = test::gunzip(bytes));
      EXPECT_NO_THROW(test::readTar(tar));
      EXPECT_TRUE(tar.size() >= 1024 &&
                  tar.find_first_not_of('\0', tar.size() - 1024) == std::string::npos);
    } else if (name.ends_with(".kel")) {
      std::string text;
      EXPECT_NO_THROW(text = test::gunzip(bytes));
      EXPECT_NO_THROW(decodeJson(text));
    } else {
      ADD_FAILURE() << "unexpected file";
    }
    ++checked;
  }
  return checked;
}

// The bench's small input: one system, 200 resources.
void generateSmallInput(const std::string& input) {
  const auto generated =
      runShell("python3 " + shellQuoted(std::string(KEL_SOURCE_DIR) + "/bench/gen_input.py") +
               " small " + shellQuoted(input) + " 2>&1");
  ASSERT_EQ(generated.exitCode, 0) << generated.out;
}

TEST(InterruptedBuild, KilledBuildsLeaveOnlyWholeFiles) {
  TempTree tree;
  const std::string input = (tree / "in").string();
  const std::string output = (tree / "out").string();
  ASSERT_NO_FATAL_FAILURE(generateSmallInput(input));

  // How long one whole build takes here, to spread the kills over it.
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(
      runShell(kKel + " build " + shellQuoted(input) + " " + shellQuoted(output) + " >/dev/null")
          .exitCode,
      0);
  auto full = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);

  std::mt19937 random(12345);
  std::uniform_int_distribution<long> moment(0, std::max<long>(full.count(), 1000));
  for (int round = 0; round < 25; ++round) {
    ASSERT_TRUE(killBuildAfter(input, output, std::chrono::microseconds(moment(random))));
    EXPECT_GT(checkEveryFileIsWhole(output), 0);
  }

  ASSERT_EQ(
      runShell(kKel + " build " + shellQuoted(input) + " " + shellQuoted(output) + " >/dev/null")
          .exitCode,
      0);
  checkEveryFileIsWhole(output);
  for (const std::filesystem::path& folder :
       {std::filesystem::path(output), std::filesystem::path(output) / "system_0",
        std::filesystem::path(output) / "system_0" / "resources"}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      EXPECT_FALSE(isTemporaryName(entry.path())) << entry.path();
    }
  }
}

// Builds that reuse a build state, killed while they work: every file stays
// whole, and the state never vouches for an output that is not on disk as it
// says, so the build after the kills gives what a full build gives.
TEST(InterruptedBuild, KilledIncrementalBuildsLeaveAStateThatHolds) {
  TempTree tree;
  const std::string input = (tree / "in").string();
  const std::string output = (tree / "out").string();
  ASSERT_NO_FATAL_FAILURE(generateSmallInput(input));
  const auto build = [&](const std::string& target, const std::string& flags = "") {
    return runShell(kKel + " build " + shellQuoted(input) + " " + shellQuoted(target) + flags +
                    " >/dev/null")
        .exitCode;
  };
  ASSERT_EQ(build(output), 0);

  std::vector<std::filesystem::path> resources;
  for (const auto& entry :
       std::filesystem::directory_iterator(tree / "in/system_0/resource_instances")) {
    resources.push_back(entry.path());
  }
  std::sort(resources.begin(), resources.end());
  std::mt19937 random(777);
  // Edits that make the next build do real work: new values in a few
  // resources (the size changes with them), sometimes a new resource.
  const auto edit = [&](int round) {
    for (int k = 0; k < 3; ++k) {
      const auto& file = resources[random() % resources.size()];
      const std::string name = "Edited " + std::to_string(round) + "-" + std::to_string(k);
      tree.write(
          file.lexically_relative(tree.root()).string(),
          R"({"name": ")" + name + R"(", "level": )" + std::to_string(random() % 1000) + "}");
    }
    if (round % 5 == 0) {
      const std::string added = "added_" + std::to_string(round);
      tree.write("in/system_0/resource_instances/" + added + ".json",
                 R"({"name": ")" + added + R"("})");
    }
  };

  edit(0);
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(build(output), 0);
  const auto oneBuild = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  std::uniform_int_distribution<long> moment(0, std::max<long>(oneBuild.count(), 1000));
  for (int round = 1; round <= 25; ++round) {
    edit(round);
    ASSERT_TRUE(killBuildAfter(input, output, std::chrono::microseconds(moment(random))));
    EXPECT_GT(checkEveryFileIsWhole(output), 0);
  }

  std::filesystem::copy(output, tree / "full", std::filesystem::copy_options::recursive);
  // What the last killed build left half written is the next build's to
  // remove, and no output of the copy.
  std::vector<std::filesystem::path> leftovers;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree / "full")) {
    if (isTemporaryName(entry.path())) leftovers.push_back(entry.path());
  }
  for (const auto& file : leftovers) std::filesystem::remove(file);
  ASSERT_EQ(build(output), 0);
  ASSERT_EQ(build((tree / "full").string(), " --full"), 0);
  test::expectSameTargets(tree / "full", output, test::ResourceTimes::ignored);
}

}  // namespace
}  // namespace kel
