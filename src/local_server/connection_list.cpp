/*
 * Keeps a doubly linked list threaded through the members themselves, adding at the newest end and
 * removing in constant time. list_ records which list holds a member. Each change of the oldest
 * entry republishes its time in an atomic that other threads can read.
 */
#include "local_server/connection_list_internal.h"

namespace kel {

void ConnectionList::add(Member& member) {
  if (member.list_ == this) return;
  unlist(member);
  member.list_ = this;
  member.since_ = Clock::now();
  member.previous_ = newest_;
  member.next_ = nullptr;
  (newest_ != nullptr ? newest_->next_ : oldest_) = &member;
  newest_ = &member;
  if (oldest_ == &member) publishOldest();
}

void ConnectionList::remove(Member& member) {
  if (member.list_ != this) return;
  member.list_ = nullptr;
  const bool wasOldest = oldest_ == &member;
  (member.previous_ != nullptr ? member.previous_->next_ : oldest_) = member.next_;
  (member.next_ != nullptr ? member.next_->previous_ : newest_) = member.previous_;
  member.previous_ = member.next_ = nullptr;
  if (wasOldest) publishOldest();
}

void ConnectionList::unlist(Member& member) {
  if (member.list_ != nullptr) member.list_->remove(member);
}

bool ConnectionList::evictOldest(Clock::time_point listedBy) {
  Member* const oldest = oldest_;
  // A member listed after listedBy is too new, so nothing is evicted.
  if (oldest == nullptr || oldest->since_ > listedBy) return false;
  // The member is unlisted before evict runs, so the list holds no link to it while it closes.
  remove(*oldest);
  oldest->evict();
  return true;
}

ConnectionList::Clock::time_point ConnectionList::oldestSince() const {
  return Clock::time_point(Clock::duration(oldestSince_.load(std::memory_order_relaxed)));
}

void ConnectionList::publishOldest() {
  const auto since = oldest_ != nullptr ? oldest_->since_ : Clock::time_point::max();
  oldestSince_.store(since.time_since_epoch().count(), std::memory_order_relaxed);
}

}  // namespace kel
