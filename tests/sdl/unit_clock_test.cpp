// The unit clock without an audio device (SDL's dummy driver): no thread
// keeps time then, so the program's waits must: real time that passed
// while the program worked, or waited for a key, counts on its clock.
#include "platform/sdl/unit_clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace drills::detail {
namespace {

using namespace std::chrono_literals;

constexpr auto worked = 300ms;
const auto worked_units = static_cast<uint64_t>(std::chrono::duration<double>(worked).count() / unit_seconds);

class SilentClock : public testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    testing::internal::CaptureStderr();
    clock_.start("silent");
    EXPECT_FALSE(clock_.has_device());  // the first opening has ended by then
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("silent: no audio device"));
  }
  void TearDown() override { clock_.stop(); }
  UnitClock clock_;
};

TEST_F(SilentClock, AWaitAfterWorkStartsWithinATickOfRealTime) {
  std::this_thread::sleep_for(worked);
  clock_.wait_for_unit(clock_.now() + 1, [] {});
  EXPECT_GE(clock_.now() + units_per_tick, worked_units);
}

TEST_F(SilentClock, AKeyWaitCountsTheRealTimeItTook) {
  const auto before = clock_.now();
  {
    KeyWaitRest rest(clock_);
    rest.begin();
    std::this_thread::sleep_for(worked);
  }
  EXPECT_GE(clock_.now(), before + worked_units);
}

}  // namespace
}  // namespace drills::detail
