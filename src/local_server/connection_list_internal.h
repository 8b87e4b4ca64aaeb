// Lists of the connections of one I/O thread, oldest first. Each connection
// is in at most one list at a time, by what it waits for: a request (idle),
// a client that reads its answer (sending), a file change (held) or a build
// (an event stream). At its connection cap the server closes the oldest idle
// connection for a newcomer, or else the answer whose client has read nothing
// for the longest time: neither has anything in progress that its client is
// still taking, and a crowd of such clients must not lock everyone else out.
// Held requests and event streams wait by design and are never closed so.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kel {

class ConnectionList {
 public:
  using Clock = std::chrono::steady_clock;

  // A connection that can be listed: an intrusive link, so that listing and
  // unlisting on every request allocate nothing.
  class Member {
   public:
    // Closes the connection at once; called on its own thread.
    virtual void evict() = 0;

   protected:
    Member() = default;
    ~Member() = default;
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

   private:
    friend class ConnectionList;
    Member* previous_ = nullptr;
    Member* next_ = nullptr;
    ConnectionList* list_ = nullptr;
    Clock::time_point since_;
  };

  ConnectionList() = default;
  ConnectionList(const ConnectionList&) = delete;
  ConnectionList& operator=(const ConnectionList&) = delete;

  // The rest runs on the owning I/O thread only.
  // Newest; does nothing when already listed here (its time is kept). A
  // member listed elsewhere leaves that list first.
  void add(Member& member);
  void remove(Member& member);  // does nothing when not listed here
  // Unlists the member from whichever list holds it.
  static void unlist(Member& member);
  // Unlists and evicts the oldest member when it was listed at or before
  // `listedBy`; false when there is none such.
  bool evictOldest(Clock::time_point listedBy = Clock::time_point::max());

  // Calls `visit` with each member, oldest first. `visit` may unlist the
  // member it is given, and only that one.
  template <typename Visit>
  void forEach(Visit&& visit) {
    for (Member* member = oldest_; member != nullptr;) {
      Member* const next = member->next_;
      visit(*member);
      member = next;
    }
  }

  // When the oldest member was listed; Clock::time_point::max() when there is
  // none. Any thread may ask: the answer may be a moment old.
  Clock::time_point oldestSince() const;

 private:
  void publishOldest();

  Member* oldest_ = nullptr;
  Member* newest_ = nullptr;
  std::atomic<Clock::rep> oldestSince_{Clock::time_point::max().time_since_epoch().count()};
};

// The lists of one I/O thread.
struct ThreadConnections {
  ConnectionList idle;     // waiting for or receiving a request
  ConnectionList sending;  // an answer that the client does not take: listed since it stopped
  ConnectionList held;     // a request held until its file changes
  ConnectionList streams;  // event streams
};

}  // namespace kel
