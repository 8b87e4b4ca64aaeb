// Where each value of a composed document was written, and what it replaced:
// a tree that follows the document's shape (one child per member or element,
// in the same order), built while the document is composed for `kel explain`.
#pragma once

#include "base/json.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kel {

// A place in a source: a file with the 1-based line and column (in code
// points) of a value's first character, or a folder (line 0) for a value that
// no file wrote. `source` indexes the explanation's list of sources.
struct SourcePosition {
  std::uint32_t source = 0;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// A value that a later one replaced at the same place.
struct ReplacedValue {
  JsonValue value;
  SourcePosition where;
};

// The origins of one value. For a container, `where` is its opening bracket
// where that one token holds all of it, otherwise the folder that made it (of
// an index file and parts, or by merging two containers), and `replaced` holds
// what the container replaced as a whole; its members' own histories live in
// `children`.
class ValueOrigins {
 public:
  using Children = std::vector<ValueOrigins>;

  ValueOrigins() = default;
  explicit ValueOrigins(SourcePosition where) : where(where) {}

  SourcePosition where;
  Children children;
  std::vector<ReplacedValue> replaced;  // oldest first

  // The merge's hooks (see NoOrigins in merge_internal.h).
  ValueOrigins& child(std::size_t index) { return children[index]; }
  const ValueOrigins& child(std::size_t index) const { return children[index]; }
  void appendChild(const ValueOrigins& origins) { children.push_back(origins); }
  void appendChild(ValueOrigins&& origins) { children.push_back(std::move(origins)); }
  void replacedBy(JsonValue& value, const ValueOrigins& next);
  void overlayWins(JsonValue& value, const JsonValue& overlay, const ValueOrigins& next);
  void meet(const JsonObject& base, const JsonObject& overlay, const ValueOrigins& next,
            bool keyed);
  void meet(const JsonArray& base, const JsonArray& overlay, const ValueOrigins& next, bool keyed);
  Children takeChildren() { return std::move(children); }
  void setChildren(Children&& gathered) { children = std::move(gathered); }
  static ValueOrigins arrayAround(ValueOrigins element, const ValueOrigins& bracketFrom);

 private:
  void meetContainers(bool baseEmpty, const JsonValue& emptyBase, bool overlayEmpty,
                      const ValueOrigins& next, bool keyed);
};

// Where the merges of this thread happen, while it lives: the folder whose
// composition merges values (a container that a merge makes of two is
// placed there, since no one token holds all of it), and who hears of every
// value that an overlay replaced outright (two scalars, or a container and a
// scalar). Sites nest; the innermost one counts.
class MergeSite {
 public:
  class Listener {
   public:
    virtual void overlayWon(const JsonValue& replaced, SourcePosition replacedAt,
                            const JsonValue& overlay, SourcePosition overlayAt) = 0;

   protected:
    ~Listener() = default;
  };

  MergeSite(SourcePosition folder, Listener* listener);
  ~MergeSite();
  MergeSite(const MergeSite&) = delete;
  MergeSite& operator=(const MergeSite&) = delete;

  // The innermost site of this thread; null when there is none.
  static const MergeSite* current();

  const SourcePosition folder;
  Listener* const listener;

 private:
  const MergeSite* outer_;
};

}  // namespace kel
