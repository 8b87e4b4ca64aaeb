// The connections of one I/O thread that wait for a request or are still
// receiving one, oldest first. When the server is at its connection cap it
// closes the oldest of them for a newcomer: they have nothing in progress that
// a client would lose, and a crowd of idle or trickling clients must not lock
// everyone else out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kel {

class IdleConnections {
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
    friend class IdleConnections;
    Member* previous_ = nullptr;
    Member* next_ = nullptr;
    bool listed_ = false;
    Clock::time_point since_;
  };

  IdleConnections() = default;
  IdleConnections(const IdleConnections&) = delete;
  IdleConnections& operator=(const IdleConnections&) = delete;

  // These three run on the owning I/O thread only.
  void add(Member& member);     // newest; does nothing when already listed
  void remove(Member& member);  // does nothing when not listed
  // Unlists and evicts the oldest member; false when there is none.
  bool evictOldest();

  // When the oldest member was listed; Clock::time_point::max() when there is
  // none. Any thread may ask: the answer may be a moment old.
  Clock::time_point oldestSince() const;

 private:
  void publishOldest();

  Member* oldest_ = nullptr;
  Member* newest_ = nullptr;
  std::atomic<Clock::rep> oldestSince_{Clock::time_point::max().time_since_epoch().count()};
};

}  // namespace kel
