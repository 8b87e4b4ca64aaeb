// Inputs that once made `kel build` wait forever, grow without bound or never
// end run here through the executable, under a time and memory cap, so that a
// regression fails the test instead of taking the machine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/run_shell.h"
#include "support/temp_tree.h"

namespace kel {
namespace {

using test::runShell;
using test::shellQuoted;
using test::TempTree;

const std::string kKel = KEL_EXECUTABLE;

// `kel build input target` with its console lines, stopped after 30 s or
// when it needs more than 2 GB of address space.
test::CommandResult boundedBuild(const std::filesystem::path& input,
                                 const std::filesystem::path& target) {
  return runShell("ulimit -v 2000000; timeout 30 " + kKel + " build " +
                  shellQuoted(input.string()) + " " + shellQuoted(target.string()) + " 2>&1");
}

bool hasLine(const std::string& output, const std::string& line) {
  return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

// One system "s" from parts (no base file needed), a folder "f" of one part
// file, one resource "r", and a legacy system "l" only when asked for.
void layOutSystems(const TempTree& tree) {
  tree.write("in/s/system/id.json", R"("s")");
  tree.write("in/s/system/name.json", R"("S")");
  tree.write("in/s/system/f/a.json", "1");
  tree.write("in/s/resource_instances/r.json", R"({"id": "r", "name": "R"})");
  tree.mkdir("in/l");
}

TEST(HostileInputs, SpecialFilesAreSkippedAsIfAbsent) {
  struct Place {
    const char* path;  // below in/
    bool warns;        // read by name, not found by a listing
  };
  const Place places[] = {
      {"s/system/system.kel.json", true},  {"s/system/f/index.json", true},
      {"s/system/f/index.kel.json", true}, {"l/system.kel.json", true},
      {"s/system/p.json", false},          {"s/resource_instances/x.json", false},
  };
  for (const bool fifo : {true, false}) {
    for (const Place& place : places) {
      SCOPED_TRACE(std::string(place.path) + (fifo ? " as a FIFO" : " as a link to /dev/zero"));
      TempTree tree;
      layOutSystems(tree);
      const std::filesystem::path special = tree / "in" / place.path;
      if (fifo) {
        ASSERT_EQ(::mkfifo(special.c_str(), 0644), 0);
      } else {
        std::filesystem::create_symlink("/dev/zero", special);
      }

      const auto result = boundedBuild(tree / "in", tree / "out");
      ASSERT_EQ(result.exitCode, 0) << result.out;
      EXPECT_EQ(hasLine(result.out,
                        "[builder][WARN] Skipping " + special.string() + ": not a regular file"),
                place.warns)
          << result.out;
      EXPECT_TRUE(hasLine(result.out, "[builder] Skip '" + (tree / "in/l").string() +
                                          "': no 'system/' folder and no 'system.kel.json'."))
          << result.out;
      EXPECT_EQ(
          compactJson(
              decodeJson(TempTree::read(tree / "out/systems.json")).at("systems").at(0).at("path")),
          R"("s")");
      EXPECT_EQ(TempTree::read(tree / "out/s/system.composed.json"),
                prettyJson(decodeJson(R"({"f": [1], "id": "s", "name": "S"})")));
      EXPECT_EQ(decodeJson(TempTree::read(tree / "out/s/resources.json"))
                    .at("resources")
                    .get_array()
                    .size(),
                1u);
    }
  }
}

// Two links to their own folder doubled the work at each of the 40 levels the
// kernel follows; now each is one line and the build ends.
TEST(HostileInputs, LinkCyclesEndTheBuild) {
  TempTree tree;
  layOutSystems(tree);
  std::filesystem::create_symlink(".", tree / "in/s/system/f/l1");
  std::filesystem::create_symlink(".", tree / "in/s/system/f/l2");
  std::filesystem::create_symlink(".", tree / "in/self");

  const auto result = boundedBuild(tree / "in", tree / "out");
  ASSERT_EQ(result.exitCode, 0) << result.out;
  for (const char* link : {"s/system/f/l1", "s/system/f/l2", "self"}) {
    EXPECT_TRUE(hasLine(result.out,
                        "[builder][WARN] Skipping link cycle at " + (tree / "in" / link).string()))
        << link << "\n"
        << result.out;
  }
  EXPECT_EQ(TempTree::read(tree / "out/s/system.composed.json"),
            prettyJson(decodeJson(R"({"f": [1], "id": "s", "name": "S"})")));
}

}  // namespace
}  // namespace kel
