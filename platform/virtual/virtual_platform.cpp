/*
 * Plays a scripted run on a unit clock that moves only in step(), where the waits end up and the
 * attached source names each unit's divisor. Keys come from queue_ first; script_ is drawn on only
 * when that is empty, at a cost of key_delay_ units a key. Once stop_ is raised nothing here
 * lowers it, so every later wait_key returns a break.
 */
#include "platform/virtual/virtual_platform.h"

#include <cstdlib>

namespace drills {

void VirtualPlatform::type_ahead(const std::vector<Key>& keys) {
  for (const Key& k : keys) {
    if (k.is_break) {
      // Not queued in its place: wait_key tests stop_ first, so keys listed before the break stay
      // undelivered too.
      stop_ = true;
    } else {
      queue_.push_back(k);
    }
  }
}

void VirtualPlatform::script_keys(std::string_view cp437_keys) {
  script_.clear();
  for (char c : cp437_keys) script_.push_back({static_cast<uint8_t>(c), false});
}

int VirtualPlatform::error_number() const {
  if (!error_line_) return 0;
  // In "Error 5 at pgm-ctr: 12" the first space is at index 5, so atoi starts at 6 and reads 5.
  // With no space, npos + 1 wraps to 0 and parsing starts at the beginning.
  const size_t digits = error_line_->find(' ') + 1;
  return std::atoi(error_line_->c_str() + digits);
}

void VirtualPlatform::type(std::string_view cp437_keys) {
  for (char c : cp437_keys) queue_.push_back({static_cast<uint8_t>(c), false});
}

void VirtualPlatform::present(const Frame& frame) {
  shown_ = frame;
  if (on_present) on_present(frame);
}

KeyEvent VirtualPlatform::wait_key() {
  if (stop_) return {true, 0};
  if (queue_.empty()) {
    ++key_waits_;
    // Runs before script_ is tested, so a script set from this callback still serves this wait.
    if (on_key_wait) on_key_wait(shown_);
    if (script_.empty()) {
      // Nothing more will be typed: end the run as Ctrl+Break would.
      keys_ran_out_ = true;
      stop_ = true;
      return {true, 0};
    }
    advance_to(now_ + key_delay_);
    Key k = script_.front();
    script_.pop_front();
    if (k.is_break) {
      stop_ = true;
      return {true, 0};
    }
    queue_.push_back(k);
  }
  Key k = queue_.front();
  queue_.pop_front();
  return {false, k.code};
}

void VirtualPlatform::discard_keys() {
  queue_.clear();
  script_.clear();
}

void VirtualPlatform::step() {
  ++now_;
  const uint16_t divisor = source_ ? source_->advance_unit(now_) : 0;
  if (record_units_) {
    // Entry 0 and units passed while recording was off read 0.
    unit_divisors_.resize(now_ + 1, 0);
    unit_divisors_[now_] = divisor;
  }
  if (on_unit) on_unit(now_, divisor);
}

void VirtualPlatform::tone_started(const ToneStart& t) {
  if (keep_tones_) tones_.push_back(t);
  if (on_tone_start) on_tone_start(t);
}

void VirtualPlatform::advance_to(uint64_t unit) {
  while (now_ < unit) step();
}

void VirtualPlatform::wait_tick_change() {
  // On a boundary the wait lasts a whole tick; inside a tick, to its end.
  advance_to((now_ / units_per_tick + 1) * units_per_tick);
}

void VirtualPlatform::wait_sound(const std::function<bool()>& done) {
  while (!done()) step();
}

void VirtualPlatform::error_found(const Frame& frame) {
  if (on_error_frame) on_error_frame(frame);
}

}  // namespace drills
