// The virtual machine of the tests and the headless runner: a clock that
// moves only while the program waits, so every run is exact and repeatable;
// scripted keys; the screens and tones as they were shown and played.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace drills {

class VirtualPlatform final : public Platform {
 public:
  // A key of a script: a code, or Ctrl+Break.
  struct Key {
    uint8_t code = 0;
    bool is_break = false;
  };

  VirtualPlatform() = default;

  // Keys delivered one at a time, each when the program waits for a key with
  // none queued, after `key_delay` units of waiting.
  void script_keys(std::vector<Key> keys) { script_.assign(keys.begin(), keys.end()); }
  void script_keys(std::string_view cp437_keys);
  void set_key_delay(uint64_t units) { key_delay_ = units; }
  // Keys queued at once, as if typed before the program began (or now).
  void type_ahead(const std::vector<Key>& keys);
  void type(std::string_view cp437_keys);
  // Raises the stop request, as Ctrl+Break does.
  void press_break() { stop_ = true; }

  // Called each time the program waits for a key with none queued, with the
  // screen as shown.
  std::function<void(const Frame&)> on_key_wait;
  // Called at every present, with the frame shown.
  std::function<void(const Frame&)> on_present;
  // Called whenever the console asks whether a frame is due, which it does
  // during long stretches of drawing too (a fill, a long draw string).
  std::function<void()> on_output;
  // Called when an error stop finds its fault, with the screen at that time.
  std::function<void(const Frame&)> on_error_frame;
  // Called when the error is reported, with the screen shown at that time
  // (what a box would open over).
  std::function<void(const Frame&)> on_error_report;
  // Records the divisor of every unit (for rendering the run's sound).
  void record_units(bool on) { record_units_ = on; }
  // Keeps every tone start for tones(); on unless turned off, as by a run
  // that takes them from on_tone_start and must not grow with its length.
  void keep_tones(bool on) { keep_tones_ = on; }
  // Called at every tone start.
  std::function<void(const ToneStart&)> on_tone_start;
  // Called at every unit boundary with the divisor that sounds during the
  // unit now beginning (0 for silence).
  std::function<void(uint64_t unit, uint16_t divisor)> on_unit;

  // What happened.
  bool keys_ran_out() const { return keys_ran_out_; }
  const std::vector<ToneStart>& tones() const { return tones_; }
  const std::vector<uint16_t>& unit_divisors() const { return unit_divisors_; }
  const std::optional<std::string>& error_line() const { return error_line_; }
  // The plain-words line that came with the error line; empty when none.
  const std::string& error_explanation() const { return error_explanation_; }
  // The N of the error line "Error N at pgm-ctr: M"; 0 when there is none.
  int error_number() const;
  const Frame& shown() const { return shown_; }
  int key_waits() const { return key_waits_; }
  size_t keys_queued() const { return queue_.size(); }
  bool finished() const { return finished_; }

  // Moves the clock on to `unit`, advancing the player at every boundary.
  void advance_to(uint64_t unit);

  // Platform
  void present(const Frame& frame) override;
  bool frame_due() override {
    if (on_output) on_output();
    return false;
  }
  KeyEvent wait_key() override;
  bool stop_requested() override { return stop_; }
  void discard_keys() override;
  uint64_t now_unit() override { return now_; }
  void wait_tick_change() override;
  void wait_sound(const std::function<bool()>& done) override;
  void attach_sound(SoundSource* source) override { source_ = source; }
  void tone_started(const ToneStart& t) override;
  void error_found(const Frame& frame) override;
  void report_error(std::string_view line, std::string_view explanation) override {
    error_line_ = std::string(line);
    error_explanation_ = std::string(explanation);
    if (on_error_report) on_error_report(shown_);
  }
  void finish() override { finished_ = true; }

 private:
  void step();

  std::deque<Key> queue_;
  std::deque<Key> script_;
  uint64_t key_delay_ = 0;
  bool stop_ = false;
  bool keys_ran_out_ = false;
  bool finished_ = false;

  uint64_t now_ = 0;
  SoundSource* source_ = nullptr;
  bool record_units_ = false;
  bool keep_tones_ = true;
  std::vector<uint16_t> unit_divisors_;  // [u] sounds during unit u
  std::vector<ToneStart> tones_;

  Frame shown_;
  int key_waits_ = 0;
  std::optional<std::string> error_line_;
  std::string error_explanation_;
};

}  // namespace drills
