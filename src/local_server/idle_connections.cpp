/*
 * Keeps one I/O thread's listed members in an intrusive doubly linked list in listing order,
 * oldest_ at the head and newest_ at the tail. add appends at the tail, remove unlinks from
 * anywhere, and evictOldest takes the head off and evicts it. Whenever the head changes,
 * publishOldest copies its listing time into an atomic, so any thread can read oldestSince without
 * touching the list.
 */
#include "local_server/idle_connections_internal.h"

namespace kel {

void IdleConnections::add(Member& member) {
  if (member.listed_) return;
  member.listed_ = true;
  member.since_ = Clock::now();
  member.previous_ = newest_;
  member.next_ = nullptr;
  (newest_ != nullptr ? newest_->next_ : oldest_) = &member;
  newest_ = &member;
  // Only a new head changes the published time; appending behind an existing head leaves it as it
  // was.
  if (oldest_ == &member) publishOldest();
}

void IdleConnections::remove(Member& member) {
  if (!member.listed_) return;
  member.listed_ = false;
  // Taken before unlinking, because unlinking the head rewrites oldest_.
  const bool wasOldest = oldest_ == &member;
  (member.previous_ != nullptr ? member.previous_->next_ : oldest_) = member.next_;
  (member.next_ != nullptr ? member.next_->previous_ : newest_) = member.previous_;
  member.previous_ = member.next_ = nullptr;
  if (wasOldest) publishOldest();
}

bool IdleConnections::evictOldest() {
  Member* const oldest = oldest_;
  if (oldest == nullptr) return false;
  // Unlisted before evict runs, so a remove called from within evict finds listed_ false and
  // returns at once.
  remove(*oldest);
  oldest->evict();
  return true;
}

IdleConnections::Clock::time_point IdleConnections::oldestSince() const {
  return Clock::time_point(Clock::duration(oldestSince_.load(std::memory_order_relaxed)));
}

void IdleConnections::publishOldest() {
  // An empty list publishes max(), the same value the atomic starts with.
  const auto since = oldest_ != nullptr ? oldest_->since_ : Clock::time_point::max();
  oldestSince_.store(since.time_since_epoch().count(), std::memory_order_relaxed);
}

}  // namespace kel
