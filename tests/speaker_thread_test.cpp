// The tone queue and the program's waits with the player on a thread of its
// own, as on a real audio device: entries arrive whole and in order, waits
// end on a consistent state. Run under ThreadSanitizer by .ci/tsan.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/drill_sounds.h"
#include "services/console.h"
#include "services/speaker.h"

namespace drills {
namespace {

// A unit clock on a std::thread, as fast as the machine goes. The clock
// publishes unit u before it advances the player to it, so a program that
// sees the player's state of unit u also sees the clock at u or later.
class ThreadedPlatform final : public Platform {
 public:
  ~ThreadedPlatform() override { stop(); }

  void start() {
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    quit_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  std::vector<ToneStart> tones() {
    std::lock_guard lock(mutex_);
    return tones_;
  }

  void present(const Frame&) override {}
  KeyEvent wait_key() override { return {true, 0}; }
  bool stop_requested() override { return false; }
  void discard_keys() override {}
  uint64_t now_unit() override { return unit_.load(std::memory_order_acquire); }
  void wait_tick_change() override {
    const uint64_t tick = now_unit() / units_per_tick;
    wait_sound([&] { return now_unit() / units_per_tick != tick; });
  }
  void wait_sound(const std::function<bool()>& done) override {
    std::unique_lock lock(mutex_);
    moved_.wait(lock, [&] { return done(); });
  }
  void attach_sound(SoundSource* source) override { source_.store(source, std::memory_order_release); }
  void tone_started(const ToneStart& t) override {
    std::lock_guard lock(mutex_);
    tones_.push_back(t);
  }
  void report_error(std::string_view, std::string_view) override {}

 private:
  void run() {
    for (uint64_t u = 1; !quit_.load(std::memory_order_relaxed); ++u) {
      unit_.store(u, std::memory_order_release);
      if (SoundSource* s = source_.load(std::memory_order_acquire)) s->advance_unit(u);
      { std::lock_guard lock(mutex_); }
      moved_.notify_all();
      std::this_thread::yield();
    }
  }

  std::atomic<SoundSource*> source_{nullptr};
  std::atomic<uint64_t> unit_{0};
  std::atomic<bool> quit_{false};
  std::thread thread_;
  std::mutex mutex_;  // tones_, and the waits' wake-ups
  std::condition_variable moved_;
  std::vector<ToneStart> tones_;
};

class SpeakerThread : public ::testing::Test {
 protected:
  SpeakerThread() { platform.start(); }
  ~SpeakerThread() override { platform.stop(); }  // before the speaker goes

  ThreadedPlatform platform;
  Console console{platform};
  Speaker speaker{console};
};

TEST_F(SpeakerThread, ForegroundPlayReturnsNearTheEndOfItsLastNote) {
  constexpr int plays = 40;
  for (int i = 0; i < plays; ++i) {
    speaker.play(wrong_tune);
    const uint64_t now = platform.now_unit();
    EXPECT_EQ(speaker.queued(), 0u);
    const std::vector<ToneStart> t = platform.tones();
    ASSERT_EQ(t.size(), size_t(7) * (i + 1));
    EXPECT_EQ(t.back().divisor, 2008);
    EXPECT_GE(now, t.back().start_unit + 19) << "returned before the D had 10 units left";
  }
  speaker.finish();
  const std::vector<ToneStart> t = platform.tones();
  const uint16_t divisors[7] = {602, 753, 903, 1129, 1355, 1694, 2008};
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].divisor, divisors[i % 7]) << i;
    EXPECT_EQ(t[i].sound_units, i % 7 == 6 ? 29u : 7u) << i;
    if (i > 0) {
      EXPECT_GT(t[i].start_unit, t[i - 1].start_unit) << i;
    }
  }
}

TEST_F(SpeakerThread, EntriesThroughAFullQueueArriveWholeAndInOrder) {
  constexpr int count = 3000;  // the queue fills and drains many times over
  for (int i = 0; i < count; ++i) speaker.tone(37 + i, (1 + i % 3) / 32.0);
  speaker.finish();
  const std::vector<ToneStart> t = platform.tones();
  ASSERT_EQ(t.size(), size_t(count));
  for (int i = 0; i < count; ++i) {
    const auto k = static_cast<size_t>(i);
    EXPECT_EQ(t[k].divisor, std::max(1193182 / (37 + i), 36)) << i;
    EXPECT_EQ(t[k].sound_units, uint32_t(1 + i % 3)) << i;
    EXPECT_EQ(t[k].silent_units, 0u) << i;
  }
}

TEST_F(SpeakerThread, ToneZeroFromTheProgramThreadDropsWhatCameBefore) {
  for (int i = 0; i < 20; ++i) speaker.tone(440, 1000);
  speaker.tone(440, 0);
  for (int f : {500, 600, 700}) speaker.tone(f, 1);
  speaker.finish();
  const std::vector<ToneStart> t = platform.tones();
  ASSERT_GE(t.size(), 3u);
  EXPECT_LE(t.size(), 4u) << "at most the first long tone started before the stop";
  const size_t first = t.size() - 3;
  EXPECT_EQ(t[first].divisor, 1193182 / 500);
  EXPECT_EQ(t[first + 1].divisor, 1193182 / 600);
  EXPECT_EQ(t[first + 2].divisor, 1193182 / 700);
  EXPECT_EQ(t[first].start_unit % units_per_tick, 1u) << "restarted one unit after the stopping boundary";
}

}  // namespace
}  // namespace drills
