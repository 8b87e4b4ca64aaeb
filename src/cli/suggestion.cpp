#include "cli/suggestion.h"

#include <algorithm>
#include <vector>

namespace kel::cli {
namespace {

// The code points of a word, each as its bytes: equal characters compare
// equal whatever their length.
std::vector<std::string_view> charactersOf(std::string_view word) {
  std::vector<std::string_view> characters;
  std::size_t start = 0;
  for (std::size_t index = 1; index <= word.size(); ++index) {
    if (index == word.size() || (static_cast<unsigned char>(word[index]) & 0xC0) != 0x80) {
      characters.push_back(word.substr(start, index - start));
      start = index;
    }
  }
  return characters;
}

}  // namespace

std::size_t editDistance(std::string_view a, std::string_view b) {
  const auto x = charactersOf(a);
  const auto y = charactersOf(b);
  // d[i][j]: the distance between the first i characters of x and the first
  // j of y; three rows suffice for the swap's look two back.
  const std::size_t width = y.size() + 1;
  std::vector<std::size_t> twoBack(width), previous(width), current(width);
  for (std::size_t j = 0; j < width; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j < width; ++j) {
      const std::size_t substitution = x[i - 1] == y[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + substitution});
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
        current[j] = std::min(current[j], twoBack[j - 2] + 1);
    }
    std::swap(twoBack, previous);
    std::swap(previous, current);
  }
  return previous[y.size()];
}

std::optional<std::string_view> nearestName(std::string_view word,
                                            std::span<const std::string_view> candidates) {
  const std::size_t length = charactersOf(word).size();
  std::optional<std::string_view> nearest;
  std::size_t nearestDistance = 0;
  for (const std::string_view candidate : candidates) {
    const std::size_t distance = editDistance(word, candidate);
    if (distance > 2 || 2 * distance >= length) continue;
    if (!nearest || distance < nearestDistance) {
      nearest = candidate;
      nearestDistance = distance;
    }
  }
  return nearest;
}

std::string didYouMean(std::string_view word, std::span<const std::string_view> candidates) {
  const auto nearest = nearestName(word, candidates);
  return nearest ? " (did you mean '" + std::string(*nearest) + "'?)" : "";
}

}  // namespace kel::cli
