/*
 * Checks that localIsoTime writes a time point as local date and time with milliseconds always and
 * microseconds only when they are not zero, against a local zone pinned through TZ.
 */
#include "system_builder/composition/iso_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace kel {
namespace {

// Pins the local zone so the expected texts are fixed; restores it after.
class LocalZone : public ::testing::Test {
 protected:
  void useZone(const char* zone) {
    // setenv alone does not change the zone the C library uses; tzset makes it reread TZ, so both
    // steps are needed before each conversion.
    setenv("TZ", zone, 1);
    tzset();
  }
  void SetUp() override {
    // saved_ stays empty when TZ was unset, so TearDown unsets it again instead of leaving the
    // test zone behind.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LocalZone, MillisecondsAlwaysMicrosecondsOnlyWhenNotZero) {
  using namespace std::chrono;
  useZone("UTC");
  const system_clock::time_point epoch{};
  const auto leapDay = epoch + seconds(1709211909);  // 2024-02-29T13:05:09Z
  // The last case shows times before the epoch round down: one microsecond before it falls on the
  // previous day with 999999, not a negative fraction.
  const std::vector<std::pair<system_clock::time_point, std::string>> cases = {
      {epoch, "1970-01-01T00:00:00.000"},
      {leapDay, "2024-02-29T13:05:09.000"},
      {leapDay + milliseconds(7), "2024-02-29T13:05:09.007"},
      {leapDay + microseconds(123000), "2024-02-29T13:05:09.123"},
      {leapDay + microseconds(123456), "2024-02-29T13:05:09.123456"},
      {leapDay + microseconds(1), "2024-02-29T13:05:09.000001"},
      {leapDay + nanoseconds(999), "2024-02-29T13:05:09.000"},  // below a microsecond is dropped
      {epoch - microseconds(1), "1969-12-31T23:59:59.999999"},
  };
  for (const auto& [when, text] : cases) EXPECT_EQ(localIsoTime(when), text);
}

TEST_F(LocalZone, UsesTheLocalZone) {
  useZone("XST-05:30");  // fixed offset five and a half hours east, no daylight saving
  EXPECT_EQ(localIsoTime(std::chrono::system_clock::time_point{}), "1970-01-01T05:30:00.000");
}

}  // namespace
}  // namespace kel
