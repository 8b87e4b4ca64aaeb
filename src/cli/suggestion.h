// "Did you mean ...?" for a mistyped command, option or choice.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kel::cli {

// The Damerau-Levenshtein distance (insertions, deletions, substitutions and
// swaps of two neighbours, no part edited twice) between two UTF-8 words,
// counted in code points.
std::size_t editDistance(std::string_view a, std::string_view b);

// The candidate that `word` most likely misspells: the nearest, when it is at
// most 2 edits away and fewer than half of the word's characters; the first
// in the given order among equally near ones. Nothing when none is that near.
std::optional<std::string_view> nearestName(std::string_view word,
                                            std::span<const std::string_view> candidates);

// " (did you mean 'NAME'?)" for the nearest candidate, or "" when none is near.
std::string didYouMean(std::string_view word, std::span<const std::string_view> candidates);

}  // namespace kel::cli
