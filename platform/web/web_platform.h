// The platform of the drills in a web page: the canvas, keyboard events and
// Web Audio. It is written against WebHost, the page's side; in the browser
// that is a little JavaScript (browser_host.cpp), in the tests a simulated
// page, so the clock below is tested natively with the real programs.
//
// Everything runs on the page's one thread. The program blocks in
// WebHost::sleep (with ASYNCIFY in the browser) and the page's events (keys,
// audio callbacks, timers) reach the platform through the event functions
// while it sleeps.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/square_wave.h"
#include "platform/web/screen_text.h"

namespace drills {

class WebHost {
 public:
  virtual ~WebHost() = default;
  // Milliseconds on a monotonic clock.
  virtual double now_ms() = 0;
  // Puts 640 x height RGBA pixels on the canvas.
  virtual void show(std::span<const uint8_t> rgba, int height) = 0;
  // Gives control back to the page until wake() is called; a wake() that
  // comes first makes the next sleep return at once.
  virtual void sleep() = 0;
  virtual void wake() = 0;
  // One timer: WebPlatform::timer() after delay_ms. A later call replaces it.
  virtual void set_timer(double delay_ms) = 0;
  virtual void cancel_timer() = 0;
  // Resumes or suspends the audio output, whose callbacks call render().
  virtual void start_audio() = 0;
  virtual void stop_audio() = 0;
  // Commits the log folder to the browser's storage and returns when that is
  // done: 0, or the errno value of the failure.
  virtual int sync_files() = 0;
  // The program waits for a key with none queued, for the count-th time;
  // `screen_text` is what its screen says (ScreenText::lines), for the
  // page's screen-reader region and its taps on the picture.
  virtual void key_wait(int count, std::string_view screen_text) {
    (void)count;
    (void)screen_text;
  }
  // The page's debug hook, off unless the page asks for it.
  virtual void tone_started(const ToneStart& t) { (void)t; }
  virtual void report_error(std::string_view line, std::string_view explanation) = 0;
  // The program has ended.
  virtual void finished() = 0;
};

// The samples each audio callback renders: at 48 kHz 21 ms, a buffer that a
// ScriptProcessorNode keeps fed without gaps on a slow tablet, while the
// latency stays that of one key press.
inline constexpr int web_audio_buffer_samples = 1024;

class WebPlatform final : public Platform {
 public:
  struct Options {
    int sample_rate = 48000;                        // of the audio output
    int buffer_samples = web_audio_buffer_samples;  // rendered by each audio callback
    // For the tests: typed keys are held back and given to the program one
    // at a time, each when it waits for a key with none queued and after
    // key_delay units of that wait, as quizrun's --keys and --key-delay do.
    bool hold_keys = false;
    uint64_t key_delay = 0;
  };

  WebPlatform(WebHost& host, Options options);

  // The audio output's format, known once the page has opened it.
  void set_audio_format(int sample_rate, int buffer_samples);
  // The program starts: unit 0 of the clock is now.
  void start();

  // Page events.
  // Whether keys go to the program now: while it runs (and, holding keys,
  // before it starts). Otherwise they are the page's own.
  bool takes_keys() const { return !finished_ && (started_ || options_.hold_keys); }
  // Whether the program waits for a key now, with none queued: a tap on the
  // picture answers only then, never ahead of a screen not yet shown.
  bool waiting_for_key() const { return wait_ == Wait::keys; }
  void key(uint8_t code);  // a typed key, or a button of the key pad
  void request_stop();     // Ctrl+Break, another tab taking over
  // The page is going away: a stop request, and whatever the program still
  // does before it sees it (the rest of a tune, the log line after it) runs
  // at once, without waiting for the clock, so the line is written while
  // the page is still there.
  void close_page();
  void render(std::span<float> out);
  void timer();
  void audio_stopped();  // the browser suspended the audio output
  void audio_resumed();  // it runs (after it was slow to start)

  uint64_t rendered_unit() const { return rendered_; }
  uint64_t lookahead() const { return lookahead_; }
  // Units the renderer reached before the program's clock did (something
  // held the program up), and played holding the divisor: 0 while the
  // lookahead holds.
  uint64_t late_units() const { return late_units_; }

  // Platform
  void present(const Frame& frame) override;
  void text_shown(int row, int column, std::string_view cp437_text) override {
    screen_text_.printed(row, column, cp437_text);
  }
  KeyEvent wait_key() override;
  bool stop_requested() override { return stop_; }
  void discard_keys() override;
  uint64_t now_unit() override { return unit_; }
  void wait_tick_change() override;
  void wait_sound(const std::function<bool()>& done) override;
  void attach_sound(SoundSource* source) override { source_ = source; }
  void tone_started(const ToneStart& t) override { host_.tone_started(t); }
  void report_error(std::string_view line, std::string_view explanation) override {
    host_.report_error(line, explanation);
  }
  void finish() override;
  // Commits the log folder to the browser's storage.
  int file_closed(std::string_view path) override;

  // Units the divisor ring keeps: the lookahead and a whole audio buffer
  // behind it, many times over.
  static constexpr size_t ring_units = 4096;

 private:
  // Where the rendered unit comes from: the wall clock (no sound is
  // playing), nowhere (the audio output is starting: the clock holds still
  // until its first callback, so no sound is lost), or the audio callbacks.
  enum class Clock { timer, starting, audio };
  enum class Wait { none, keys, clock, other };  // other: a commit of the log

  struct Replay final : SoundSource {
    explicit Replay(WebPlatform& p) : platform(p) {}
    uint16_t advance_unit(uint64_t unit) override;
    WebPlatform& platform;
  };

  uint64_t due() const { return rendered_ + lookahead_; }
  void step();
  void update_rendered();
  void to_timer(double now);
  void begin_audio();
  bool quiet_since(uint64_t unit) const;
  void wait_clock(const std::function<bool()>& done, std::optional<uint64_t> target);
  void wait_for_keys(const std::deque<uint8_t>& keys);
  void arm_clock_timer(std::optional<uint64_t> target);
  void arm_quiet_timer();
  void time_unit(uint64_t unit);
  void time_audio_start();

  WebHost& host_;
  Options options_;
  SoundSource* source_ = nullptr;

  // The program's clock runs up to `lookahead_` units ahead of the rendered
  // sound: the player is advanced on it, its divisors wait in the ring, and
  // the renderer plays them that much later. So the program sees exactly the
  // units quizrun shows for the same keys, and a part it appends reaches the
  // renderer before its first sample.
  uint64_t unit_ = 0;
  uint64_t rendered_ = 0;
  uint64_t lookahead_ = 0;
  std::array<uint16_t, ring_units> divisors_{};
  uint64_t last_sound_unit_ = 0;  // the last unit with the generator on

  Clock clock_ = Clock::timer;
  double base_ms_ = 0;  // timer clock: rendered_ was base_unit_ at base_ms_
  uint64_t base_unit_ = 0;
  double starting_since_ms_ = 0;
  bool audio_refused_ = false;  // it did not start when asked; timer until it does
  std::optional<UnitSampler> sampler_;
  uint64_t audio_offset_ = 0;  // the unit at the sampler's first sample
  double last_render_ms_ = 0;
  Replay replay_{*this};
  std::vector<int16_t> samples_;
  uint64_t late_units_ = 0;

  Wait wait_ = Wait::none;
  uint64_t wait_start_ = 0;
  bool started_ = false;
  bool finished_ = false;

  std::deque<uint8_t> keys_;
  std::deque<uint8_t> held_;
  bool stop_ = false;
  bool closing_ = false;
  uint64_t closing_units_left_ = 0;  // a bound on the units run at once
  int key_waits_ = 0;

  detail::ScreenText screen_text_;
  std::vector<uint8_t> shown_pixels_;
  std::array<uint8_t, 16> shown_palette_{};
  int shown_height_ = 0;
  std::vector<uint32_t> rgba_;
};

}  // namespace drills
