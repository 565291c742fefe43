#include "platform/web/web_platform.h"

#include <algorithm>
#include <cmath>

namespace drills {

namespace {

constexpr double unit_ms = unit_seconds * 1000.0;
constexpr uint64_t units_per_second = static_cast<uint64_t>(1.0 / unit_seconds);

// A resumed audio output that has not called back after this long is taken
// as refused (no device, or a browser that wants another gesture): the
// program goes on with the timer clock, silently and with the same timing.
constexpr double audio_start_timeout_ms = 500;
// Callbacks that stop coming for this long (a device taken away, a tab the
// system froze) hand the clock back to the timer.
constexpr double audio_gap_ms = 1000;
// A running audio output costs the page a few percent of a core even when it
// plays silence, so it is suspended once a key wait has been silent for a
// second, and resumed when the next tone comes.
constexpr uint64_t idle_units = units_per_second;
// Without sound, a wait for the player wakes this often (10 ms), as the
// desktop's clock thread does.
constexpr uint64_t timer_batch_units = 6;
// Margin of the lookahead over one audio buffer, in units.
constexpr uint64_t lookahead_margin_units = 2;
// A closing page runs at most this much of the program's time at once (a
// minute): enough for any tune and pause before the next log write.
constexpr uint64_t closing_units = 60 * units_per_second;

}  // namespace

WebPlatform::WebPlatform(WebHost& host, Options options) : host_(host), options_(options) {
  set_audio_format(options.sample_rate, options.buffer_samples);
}

void WebPlatform::set_audio_format(int sample_rate, int buffer_samples) {
  options_.sample_rate = sample_rate;
  options_.buffer_samples = buffer_samples;
  const double buffer_units = buffer_samples / (sample_rate * unit_seconds);
  lookahead_ = static_cast<uint64_t>(std::ceil(buffer_units)) + lookahead_margin_units;
}

void WebPlatform::start() {
  started_ = true;
  unit_ = rendered_ = base_unit_ = 0;
  base_ms_ = host_.now_ms();
  clock_ = Clock::timer;
  // The page's start gesture left the audio running; it plays nothing yet.
  host_.stop_audio();
}

// ---- the clock ----

void WebPlatform::step() {
  ++unit_;
  const uint16_t divisor = source_ ? source_->advance_unit(unit_) : 0;
  divisors_[unit_ % ring_units] = divisor;
  if (divisor != 0) {
    last_sound_unit_ = unit_;
    if (clock_ == Clock::timer && !audio_refused_ && !finished_) begin_audio();
  }
}

void WebPlatform::update_rendered() {
  const double now = host_.now_ms();
  switch (clock_) {
    case Clock::timer: {
      const auto elapsed = static_cast<uint64_t>(std::max(0.0, std::floor((now - base_ms_) / unit_ms)));
      rendered_ = std::max(rendered_, base_unit_ + elapsed);
      break;
    }
    case Clock::starting:
      // The page goes on asking for the audio at each key or tap (the
      // gestures browsers want); audio_resumed() says when it came.
      if (now - starting_since_ms_ >= audio_start_timeout_ms) {
        audio_refused_ = true;
        to_timer(now);
      }
      break;
    case Clock::audio:
      if (now - last_render_ms_ >= audio_gap_ms) to_timer(now);
      break;
  }
}

void WebPlatform::to_timer(double now) {
  clock_ = Clock::timer;
  base_ms_ = now;
  base_unit_ = rendered_;
}

void WebPlatform::begin_audio() {
  clock_ = Clock::starting;
  starting_since_ms_ = host_.now_ms();
  host_.start_audio();
}

// True when the player has stood stopped on a tick boundary after `unit`:
// it starts only on a boundary and only after an append, so it stays
// stopped until the program runs again.
bool WebPlatform::quiet_since(uint64_t unit) const {
  if (!source_) return true;
  const uint64_t boundary = (std::max(unit, last_sound_unit_) / units_per_tick + 1) * units_per_tick;
  return unit_ >= boundary;
}

void WebPlatform::wait_clock(const std::function<bool()>& done, std::optional<uint64_t> target) {
  for (;;) {
    update_rendered();
    for (;;) {
      if (done()) return;
      if (closing_ && closing_units_left_ > 0) {
        --closing_units_left_;
      } else if (unit_ >= due()) {
        break;
      }
      step();
    }
    wait_ = Wait::clock;
    arm_clock_timer(target);
    host_.sleep();
    wait_ = Wait::none;
  }
}

// The timer clock: wakes when the rendered unit lets the program's clock
// reach `unit` (a unit beyond the rendered one now).
void WebPlatform::time_unit(uint64_t unit) {
  const uint64_t need = std::max(unit > lookahead_ ? unit - lookahead_ : 0, rendered_ + 1);
  const double at = base_ms_ + static_cast<double>(need - base_unit_) * unit_ms;
  host_.set_timer(std::max(0.0, at - host_.now_ms()) + 0.05);
}

// Audio that is starting: wakes when it has taken too long.
void WebPlatform::time_audio_start() {
  host_.set_timer(std::max(0.0, starting_since_ms_ + audio_start_timeout_ms - host_.now_ms()));
}

void WebPlatform::arm_clock_timer(std::optional<uint64_t> target) {
  switch (clock_) {
    case Clock::timer: {
      // The rendered unit that lets the program's clock reach the target
      // (or the next batch of units); it lies beyond the rendered unit now.
      time_unit(target.value_or(unit_ + timer_batch_units));
      break;
    }
    case Clock::starting:
      time_audio_start();
      break;
    case Clock::audio:
      host_.set_timer(audio_gap_ms);  // the callbacks wake the wait; this watches for their end
      break;
  }
}

// A key wait on the timer clock: the player is stepped at every tick
// boundary until it stands stopped, then nothing more can happen until the
// program runs.
void WebPlatform::arm_quiet_timer() {
  switch (clock_) {
    case Clock::timer:
      if (quiet_since(wait_start_)) {
        host_.cancel_timer();
      } else {
        time_unit((unit_ / units_per_tick + 1) * units_per_tick);
      }
      break;
    case Clock::starting:
      time_audio_start();
      break;
    case Clock::audio:
      host_.cancel_timer();  // the callbacks step the player
      break;
  }
}

void WebPlatform::timer() {
  if (!started_ || finished_) return;
  update_rendered();
  switch (wait_) {
    case Wait::clock:
      host_.wake();
      break;
    case Wait::keys:
      if (clock_ == Clock::timer) {
        while (unit_ < due()) step();
      }
      arm_quiet_timer();
      break;
    case Wait::other:
    case Wait::none:
      break;
  }
}

uint16_t WebPlatform::Replay::advance_unit(uint64_t unit) {
  // The renderer overtakes the program's clock only when something held the
  // program up for longer than the lookahead (a slow commit of the log, a
  // long stretch of drawing). The generator then holds its divisor until
  // the program catches up: the program's units stay those of quizrun, and
  // only that stretch of sound is not what quizrun's WAV holds.
  const uint64_t u = platform.audio_offset_ + unit;
  if (u <= platform.unit_) return platform.divisors_[u % ring_units];
  ++platform.late_units_;
  return platform.divisors_[platform.unit_ % ring_units];
}

void WebPlatform::render(std::span<float> out) {
  if (!started_ || finished_ || clock_ == Clock::timer) {
    // A callback still on its way after the output was suspended.
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  const double now = host_.now_ms();
  if (clock_ == Clock::starting) {
    clock_ = Clock::audio;
    audio_offset_ = rendered_;
    sampler_.emplace(options_.sample_rate);
  }
  samples_.resize(out.size());
  sampler_->render(replay_, samples_);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(samples_[i]) / 32768.0f;
  rendered_ = audio_offset_ + sampler_->unit();
  last_render_ms_ = now;
  if (wait_ == Wait::keys) {
    // The player runs on with the sound, the lookahead ahead of it as in
    // the program's own waits.
    while (unit_ < due()) step();
    if (rendered_ >= std::max(wait_start_, last_sound_unit_) + idle_units && quiet_since(wait_start_)) {
      host_.stop_audio();
      to_timer(now);
    }
  } else if (wait_ == Wait::clock) {
    host_.wake();
  }
}

void WebPlatform::audio_resumed() {
  if (!audio_refused_) return;
  audio_refused_ = false;
  // Late, after the timer clock took over: it waits, suspended, for the
  // next tone.
  if (clock_ == Clock::timer) host_.stop_audio();
}

void WebPlatform::audio_stopped() {
  if (clock_ == Clock::timer) return;
  update_rendered();
  to_timer(host_.now_ms());
  if (wait_ == Wait::clock) host_.wake();
}

void WebPlatform::wait_tick_change() {
  // On a boundary the wait lasts a whole tick; inside a tick, to its end.
  const uint64_t target = (unit_ / units_per_tick + 1) * units_per_tick;
  wait_clock([this, target] { return unit_ >= target; }, target);
}

void WebPlatform::wait_sound(const std::function<bool()>& done) { wait_clock(done, std::nullopt); }

// ---- keys ----

void WebPlatform::key(uint8_t code) {
  if (!takes_keys()) return;
  (options_.hold_keys ? held_ : keys_).push_back(code);
  if (wait_ == Wait::keys) host_.wake();
}

void WebPlatform::request_stop() {
  stop_ = true;
  if (wait_ == Wait::keys) host_.wake();
}

void WebPlatform::close_page() {
  if (!closing_) closing_units_left_ = closing_units;
  closing_ = true;
  stop_ = true;
  if (wait_ == Wait::keys || wait_ == Wait::clock) host_.wake();
}

void WebPlatform::wait_for_keys(const std::deque<uint8_t>& keys) {
  wait_start_ = unit_;
  if (!keys.empty() || stop_) return;
  // Time passes while a key is awaited: the player runs on with the
  // lookahead ahead of the sound, as in the program's own waits.
  update_rendered();
  while (unit_ < due()) step();
  while (keys.empty() && !stop_) {
    wait_ = Wait::keys;
    arm_quiet_timer();
    host_.sleep();
    wait_ = Wait::none;
  }
  // A quiet player was left standing on the timer clock; it catches up
  // with the time that has passed, so the key comes now, not back then.
  if (clock_ == Clock::timer) {
    update_rendered();
    while (unit_ < due()) step();
  }
}

KeyEvent WebPlatform::wait_key() {
  if (stop_ || finished_) return {true, 0};
  if (keys_.empty()) {
    host_.key_wait(++key_waits_, screen_text_.lines());
    if (options_.hold_keys) {
      const uint64_t typed_at = unit_ + options_.key_delay;
      wait_for_keys(held_);
      if (!stop_ && options_.key_delay > 0) {
        wait_clock([this, typed_at] { return unit_ >= typed_at; }, typed_at);
      }
      if (!stop_) {
        keys_.push_back(held_.front());
        held_.pop_front();
      }
    } else {
      wait_for_keys(keys_);
    }
  }
  if (stop_) return {true, 0};
  const uint8_t code = keys_.front();
  keys_.pop_front();
  return {false, code};
}

void WebPlatform::discard_keys() {
  keys_.clear();
  held_.clear();
}

// ---- files ----

// A commit takes none of the program's units, as a file write takes none in
// quizrun: the clock stands still for it and catches up afterwards.
int WebPlatform::file_closed(std::string_view) {
  const Wait outer = wait_;
  wait_ = Wait::other;
  const int error = host_.sync_files();
  wait_ = outer;
  return error;
}

// ---- display ----

void WebPlatform::present(const Frame& frame) {
  const int height = std::clamp(frame.height, 1, graphics_height);
  const size_t count = static_cast<size_t>(height) * screen_width;
  if (frame.pixels.size() < count) return;
  const auto pixels = frame.pixels.first(count);
  screen_text_.presented({pixels, height, frame.palette});
  // Only a frame that changed is put on the canvas.
  if (height == shown_height_ && frame.palette == shown_palette_ &&
      std::equal(pixels.begin(), pixels.end(), shown_pixels_.begin(), shown_pixels_.end()))
    return;
  shown_pixels_.assign(pixels.begin(), pixels.end());
  shown_palette_ = frame.palette;
  shown_height_ = height;

  std::array<uint32_t, 16> colours{};
  for (size_t i = 0; i < colours.size(); ++i) {
    const Rgb c = ega_rgb(frame.palette[i]);
    // RGBA bytes in memory order; wasm and x86 are little-endian.
    colours[i] = uint32_t{c.r} | uint32_t{c.g} << 8 | uint32_t{c.b} << 16 | 0xFF000000u;
  }
  rgba_.resize(count);
  for (size_t i = 0; i < count; ++i) rgba_[i] = colours[pixels[i] & 15];
  host_.show({reinterpret_cast<const uint8_t*>(rgba_.data()), count * 4}, height);
}

// ---- the end ----

void WebPlatform::finish() {
  if (finished_) return;
  finished_ = true;
  host_.cancel_timer();
  host_.stop_audio();
  host_.finished();
}

}  // namespace drills
