// The platform of the real programs: a window (full screen at start, Alt+Enter
// toggles a window that fits the screen), the keyboard, the clock and an audio device, on SDL2.
// No SDL type appears here, so the programs' main files stay free of SDL.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl/frame_convert.h"
#include "platform/sdl/unit_clock.h"
#include "platform/sdl/window_layout.h"
#include "platform/sdl/x11_window.h"

struct SDL_Window;
union SDL_Event;

namespace drills {

namespace detail {
// The text with every byte that is not part of valid UTF-8 shown as "?".
std::string valid_utf8(std::string_view text);
}  // namespace detail

// One at a time in a process: the stop signals, Xlib's error handler and
// SDL itself belong to the whole process.
class SdlPlatform final : public Platform {
 public:
  // Opens the window, and the audio device on the clock's thread while the
  // program draws its first screen. Without a display, prints one line
  // naming the cause to standard error and returns nullptr; so it does
  // while another platform of the process is open (until its finish, or for
  // good once another client destroyed its window: the process is to end).
  // Without an audio device it prints one line saying so, and the program
  // runs on silently, with the same timing.
  static std::unique_ptr<SdlPlatform> open(const char* title);
  ~SdlPlatform() override;
  SdlPlatform(const SdlPlatform&) = delete;
  SdlPlatform& operator=(const SdlPlatform&) = delete;

  bool has_audio() { return clock_.has_device(); }
  // The sound side, for measurements.
  const detail::UnitClock& unit_clock() const { return clock_; }

  // Platform
  void present(const Frame& frame) override;
  bool frame_due() override;
  KeyEvent wait_key() override;
  bool stop_requested() override;
  void discard_keys() override;
  uint64_t now_unit() override { return clock_.now(); }
  void wait_tick_change() override;
  void wait_sound(const std::function<bool()>& done) override;
  void attach_sound(SoundSource* source) override { clock_.attach(source); }
  void report_error(std::string_view line, std::string_view explanation) override;
  std::string data_folder() override;
  int file_closed(std::string_view path) override;

  // The log this run closed last, as the program named it: what the
  // desktop keeps of the run once it has ended. None before the first.
  const std::optional<std::string>& last_closed_file() const { return last_closed_file_; }
  void finish() override;

 private:
  explicit SdlPlatform(const char* title);
  bool open_window();
  void unset_window_class();
  void open_audio();

  void pump_events();
  void settle_before_first_frame();
  void handle_event(const SDL_Event& event);
  void toggle_window();
  void enter_full_screen();
  void enter_window();
  detail::WindowLayout window_layout();
  void lay_out_window();
  void window_settled();
  // Draws the changed part of the shown frame (all of it when `whole`) into
  // the window's surface and shows it.
  void draw_shown(bool whole);
  void wait_after_failed_box();
  bool window_gone() const { return x11_ && x11_->gone(); }

  const char* title_;
  std::vector<const char*> window_class_set_;  // the variables open_window set to the window's class
  SDL_Window* window_ = nullptr;
  std::unique_ptr<detail::X11Window> x11_;  // where the display is X11
  bool finished_ = false;
  bool full_screen_ = true;
  // In a window: the frame the last layout allowed for, and how many more
  // times a frame found different may lay the window out again.
  detail::Borders window_frame_{};
  int relayouts_left_ = 0;

  detail::UnitClock clock_;

  // The frame as last presented (the window shows it, or will once drawn).
  std::vector<uint8_t> shown_;
  int shown_height_ = 0;  // 0 until the first present
  std::array<uint8_t, 16> shown_palette_{};
  // The window surface holds the shown frame at this size and layout.
  bool surface_current_ = false;
  detail::Size surface_size_{};
  detail::FrameScaler scaler_;
  std::array<uint32_t, 16> lut_{};
  detail::Rect changed_{};  // the part of shown_ not yet drawn, picture coordinates

  std::chrono::steady_clock::time_point last_present_{};
  std::chrono::steady_clock::time_point last_pump_{};  // the window's events last handled
  std::optional<std::string> last_closed_file_;
  std::deque<uint8_t> keys_;  // program thread only: events are handled there
  bool stop_ = false;
#ifdef DRILLS_SDL_TRACE
  bool traced_first_present_ = false;
#endif
};

}  // namespace drills
