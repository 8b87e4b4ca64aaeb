// Records kept by a 64-bit key in one sorted vector: a build state holds tens
// of thousands of them, and a table of nodes would cost an allocation each to
// read and to free. Records are put while a build runs and found in the
// previous build's table, which is read sorted. Internal to the builder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace kel {

template <typename Record>
class RecordTable {
 public:
  using Entry = std::pair<std::uint64_t, Record>;

  // Adds or replaces; seal the table before searching it often.
  void put(std::uint64_t key, Record record) {
    entries_.emplace_back(key, std::move(record));
    sorted_ = false;
  }

  // Sorts by key; of records put under one key the last one stays.
  void seal() {
    if (sorted_) return;
    const auto byKey = [](const Entry& a, const Entry& b) { return a.first < b.first; };
    // Records usually arrive in key order already (a decoded table).
    if (!std::is_sorted(entries_.begin(), entries_.end(), byKey))
      std::stable_sort(entries_.begin(), entries_.end(), byKey);
    auto kept = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it + 1 != entries_.end() && (it + 1)->first == it->first) continue;
      if (kept != it) *kept = std::move(*it);
      ++kept;
    }
    entries_.erase(kept, entries_.end());
    sorted_ = true;
  }

  // On a table put to since it was sealed, a search from the newest record
  // back: slow, but never a miss.
  const Record* find(std::uint64_t key) const {
    if (!sorted_) {
      for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->first == key) return &it->second;
      }
      return nullptr;
    }
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const Entry& e, std::uint64_t k) { return e.first < k; });
    return at != entries_.end() && at->first == key ? &at->second : nullptr;
  }
  Record* find(std::uint64_t key) {
    return const_cast<Record*>(static_cast<const RecordTable&>(*this).find(key));
  }
  bool contains(std::uint64_t key) const { return find(key) != nullptr; }

  void reserve(std::size_t count) { entries_.reserve(count); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() {
    entries_.clear();
    sorted_ = true;
  }
  bool sealed() const { return sorted_; }

  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
  bool sorted_ = true;
};

}  // namespace kel
