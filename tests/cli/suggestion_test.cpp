// "Did you mean": the distance counts a swap of neighbours as one slip, and a
// suggestion is made only when the word is near enough to be a slip at all.
#include "cli/suggestion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::cli {
namespace {

TEST(Suggestion, EditDistanceCountsSlips) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  };
  const Case cases[] = {
      {"", "", 0},
      {"build", "build", 0},
      {"biuld", "build", 1},   // a swap
      {"buld", "build", 1},    // a letter left out
      {"buuild", "build", 1},  // one too many
      {"bxild", "build", 1},   // one wrong
      {"--relase", "--release", 1},
      {"ca", "abc", 3},  // no part edited twice
      {"", "dev", 3},
      {"dev", "", 3},
      {"sérve", "serve", 1},  // characters, not bytes
      {"kitten", "sitting", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
    EXPECT_EQ(editDistance(c.b, c.a), c.distance) << c.b << " " << c.a;
  }
}

TEST(Suggestion, OnlyNearWordsAreSuggestedTheFirstOfEquallyNearOnes) {
  const std::vector<std::string_view> commands = {"build", "compose", "dev", "explain",
                                                  "new",   "serve",   "help"};
  struct Case {
    const char* word;
    const char* suggestion;  // "" for none
  };
  const Case cases[] = {
      {"biuld", "build"}, {"buidl", "build"}, {"compsoe", "compose"},
      {"nwe", "new"},  // 1 of 3: less than half
      {"de", ""},      // 1 of 2: not less than half
      {"x", ""},          {"frobnicate", ""}, {"serv", "serve"},
      {"srvee", "serve"},                                   // 2 of 5
      {"hlp", "help"},    {"dve", "dev"},     {"evx", ""},  // 2 of 3 from dev
  };
  for (const Case& c : cases) {
    const auto nearest = nearestName(c.word, commands);
    EXPECT_EQ(nearest.value_or(""), c.suggestion) << c.word;
    EXPECT_EQ(didYouMean(c.word, commands),
              *c.suggestion ? std::string(" (did you mean '") + c.suggestion + "'?)" : "");
  }
  // Equally near: the first in the given order.
  const std::vector<std::string_view> tied = {"--port", "--sort"};
  EXPECT_EQ(nearestName("--xort", tied), "--port");
  const std::vector<std::string_view> reversed = {"--sort", "--port"};
  EXPECT_EQ(nearestName("--xort", reversed), "--sort");
}

}  // namespace
}  // namespace kel::cli
