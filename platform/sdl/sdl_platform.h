// The platform of the real programs: a window (full-screen at start, Alt+Enter
// toggles a window), the keyboard, the clock and an audio device, on SDL2.
// No SDL type appears here, so the programs' main files stay free of SDL.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>

#include "platform/platform.h"
#include "platform/sdl/unit_clock.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace drills {

class SdlPlatform final : public Platform {
 public:
  // Opens the window and the audio device. Without a display, prints one
  // line naming the cause to standard error and returns nullptr. Without an
  // audio device it prints one line saying so, and the program runs on
  // silently, with the same timing.
  static std::unique_ptr<SdlPlatform> open(const char* title);
  ~SdlPlatform() override;
  SdlPlatform(const SdlPlatform&) = delete;
  SdlPlatform& operator=(const SdlPlatform&) = delete;

  bool has_audio() const { return clock_.has_device(); }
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
  void sound_changed() override { clock_.wake(); }
  void attach_sound(SoundSource* source) override { clock_.attach(source); }
  void report_error(std::string_view line) override;
  void finish() override;

 private:
  explicit SdlPlatform(const char* title);
  bool open_window();
  void open_audio();

  void pump_events();
  void handle_event(const SDL_Event& event);
  void toggle_window();
  void show_texture();

  const char* title_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  bool finished_ = false;

  detail::UnitClock clock_;

  int shown_height_ = 0;  // 0 until the first present
  std::chrono::steady_clock::time_point last_present_{};
  std::deque<uint8_t> keys_;  // program thread only: events are handled there
  bool stop_ = false;
#ifdef DRILLS_SDL_TRACE
  bool traced_first_present_ = false;
#endif
};

}  // namespace drills
