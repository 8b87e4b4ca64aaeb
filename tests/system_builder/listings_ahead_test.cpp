#include "system_builder/engine/listings_ahead.h"

#include "support/temp_tree.h"
#include "support/test_work_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kel {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesOf(const InstancesListing& listing) {
  std::vector<std::string> names;
  for (const ListedEntry& entry : listing.files) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

SystemStep stepFor(const test::TempTree& tree, const ListingScope& scope, const fs::path& source) {
  SystemStep step;
  step.scope = &scope;
  step.source = source;
  step.target = tree / "out/s";
  step.relative = step.name = "s";
  step.number = step.count = 1;
  return step;
}

// One system "in/s" building into "out/s"; each test writes its files first,
// since the listing starts with the ListingsAhead.
class ListingsAheadOfOneSystem : public ::testing::Test {
 protected:
  const test::TestWorkPool pool{2};  // one worker lists ahead
  test::TempTree tree;
  const ListingScope scope{};
  const std::vector<SystemStep> steps{stepFor(tree, scope, tree / "in/s")};
};

TEST_F(ListingsAheadOfOneSystem, TakesWhatItListedAndListsAnotherFolderAnew) {
  tree.write("in/s/resources/a.json", "{}");
  tree.write("in/s/resources/notes.txt", "");
  tree.write("out/s/resources/a.kel", "");
  ListingsAhead ahead(steps);

  const std::optional<ResourcesFolder> packages = ahead.packages(0);
  ASSERT_TRUE(packages.has_value());
  ASSERT_EQ(packages->files.size(), 1u);
  EXPECT_EQ(packages->files[0].inside, "a.kel");

  // The build settled on another folder than the one listed ahead (it
  // appeared meanwhile): that one is listed now.
  tree.write("in/s/resource_instances/b.JSON", "{}");
  EXPECT_EQ(namesOf(ahead.instances(0, tree / "in/s/resource_instances")),
            std::vector<std::string>{"b.JSON"});
}

TEST_F(ListingsAheadOfOneSystem, TheFolderListedAheadIsTheOneTheBuildFinds) {
  tree.write("in/s/resources/a.json", "{}");
  tree.write("in/s/resource_instances/b.json", "{}");
  ListingsAhead ahead(steps);
  const InstancesListing listing = ahead.instances(0, tree / "in/s/resource_instances");
  EXPECT_EQ(listing.folder, tree / "in/s/resource_instances");
  EXPECT_EQ(namesOf(listing), std::vector<std::string>{"b.json"});
  EXPECT_FALSE(ahead.packages(0).value().exists);  // no target folder yet
}

TEST(ListingsAhead, ATargetAnEarlierSystemWritesIsLeftForItsTurn) {
  test::TempTree tree;
  tree.write("in/s1/resources/a.json", "{}");
  tree.write("in/s2/resources/b.json", "{}");
  const ListingScope scope{};
  // Two source folders whose names become the same target folder.
  const std::vector<SystemStep> steps{stepFor(tree, scope, tree / "in/s1"),
                                      stepFor(tree, scope, tree / "in/s2")};
  ListingsAhead ahead(steps);
  EXPECT_TRUE(ahead.packages(0).has_value());
  EXPECT_FALSE(ahead.packages(1).has_value());
  EXPECT_EQ(namesOf(ahead.instances(1, tree / "in/s2/resources")),
            std::vector<std::string>{"b.json"});
}

}  // namespace
}  // namespace kel
