// The one boundary between the drills and the machine. The services are
// written against this interface only; SdlPlatform shows a real window and
// plays real sound, VirtualPlatform steps an exact virtual clock for tests
// and the headless runner.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace drills {

// Time. Every time of the system is counted in periods of the timer chip's
// 1,193,182 Hz input clock: the clock tick is 65536 of them, and the sound
// unit, the finest grid of the system, 2048 (1/32 of a tick). A tone is this
// clock divided by its 16-bit divisor.
inline constexpr uint64_t pit_clock_hz = 1193182;
inline constexpr uint64_t pit_counts_per_tick = 65536;
inline constexpr uint64_t pit_counts_per_unit = 2048;
inline constexpr int units_per_tick = static_cast<int>(pit_counts_per_tick / pit_counts_per_unit);
inline constexpr double pit_hz = static_cast<double>(pit_clock_hz);
inline constexpr double unit_seconds = static_cast<double>(pit_counts_per_unit) / pit_hz;
inline constexpr double tick_seconds = static_cast<double>(pit_counts_per_tick) / pit_hz;
// 18.206512451171875, exact in a double as the tick count is a power of two.
inline constexpr double ticks_per_second = pit_hz / static_cast<double>(pit_counts_per_tick);
// A pause counts its ticks at 1193180 / 65536 = 18.20648193359375 a second:
// the tick rate that pauses have always been timed by (the input clock
// rounded to 1193180 Hz), not the tick's own rate above, so a long pause
// waits as many ticks as it always did. The tick itself still lasts
// tick_seconds. The value is exact in a double (again a power of two below).
inline constexpr double pause_ticks_per_second = 18.20648193359375;

// The divisor the generator is set to for silence: 1193182 / 36 is 33144 Hz,
// above hearing, so the tone player writes it where a tune rests, and every
// divisor up to it plays as silence.
inline constexpr uint16_t silence_divisor = 36;

inline constexpr int screen_width = 640;
inline constexpr int graphics_height = 480;
inline constexpr int text_height = 400;  // 25 rows of 16 pixels

// The 6-bit EGA colour values of the default palette, indices 0-15.
inline constexpr std::array<uint8_t, 16> default_palette = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};

// What the platform shows: colour indices of 640 x height pixels and the
// palette that maps them (6-bit values). The console renders the text screen
// into the same form, so the platform never needs the font.
struct Frame {
  std::span<const uint8_t> pixels;  // width * height indices, row by row
  int height = graphics_height;     // 480 graphics, 400 text
  std::array<uint8_t, 16> palette = default_palette;
};

// RGB of a 6-bit EGA value: bits 0-2 blue, green, red at two thirds (170),
// bits 3-5 the same at one third (85).
struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb ega_rgb(uint8_t v) {
  auto level = [v](int hi, int lo) { return static_cast<uint8_t>(((v >> hi) & 1) * 170 + ((v >> lo) & 1) * 85); };
  return {level(2, 5), level(1, 4), level(0, 3)};
}

// The tone player of the speaker service. The platform owns the unit clock
// and calls advance_unit at every unit boundary, from whichever thread runs
// the clock (the audio callback on a real device).
class SoundSource {
 public:
  virtual ~SoundSource() = default;
  // The clock has reached unit boundary `unit` (counted from 0 at program
  // start). Returns the divisor that sounds during the unit now beginning;
  // 0 means the generator is released (silent).
  virtual uint16_t advance_unit(uint64_t unit) = 0;
};

// One queue entry as the player starts it; reported for the tones file.
struct ToneStart {
  uint64_t start_unit;
  uint16_t divisor;
  uint32_t sound_units;
  uint16_t silent_units;
};

// A key read: a code-page-437 code, or the stop request (Ctrl+Break, a
// closed window, SIGINT, or scripted keys that ran out).
struct KeyEvent {
  bool stop = false;
  uint8_t code = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Display. `present` shows the frame now: called whenever the program is
  // about to wait. The frame's pixels stay valid and unchanged until the
  // program's next output. A frame equal to the one shown last may cost no
  // more than the comparison. After output operations the console asks
  // frame_due, so long stretches of drawing are shown at a bounded rate.
  virtual void present(const Frame& frame) = 0;
  virtual bool frame_due() { return false; }
  // A text the console is about to print from (row, column) of the screen
  // in force, in code page 437: the web page reads the screen's texts out
  // to screen readers. The pixels still come only through present.
  virtual void text_shown(int row, int column, std::string_view cp437_text) {
    (void)row;
    (void)column;
    (void)cp437_text;
  }

  // Keyboard. Keys are never flushed except by discard_keys (acting on the
  // stop request). wait_key blocks until a key is typed or the stop request
  // is raised; a pending stop request wins over queued keys.
  virtual KeyEvent wait_key() = 0;
  virtual bool stop_requested() = 0;
  virtual void discard_keys() = 0;

  // Clock. now_unit is the unit clock; the tick counter is now_unit / 32.
  virtual uint64_t now_unit() = 0;
  // Blocks until the tick counter changes.
  virtual void wait_tick_change() = 0;
  // Blocks until done() holds; done reads the player's state and is checked
  // again whenever the player has advanced.
  virtual void wait_sound(const std::function<bool()>& done) = 0;

  // Sound. The player is attached once, before the first tone.
  virtual void attach_sound(SoundSource* source) = 0;
  // The player has started a queue entry. Called from inside advance_unit,
  // so on whichever thread advances the clock at that moment: the program
  // thread in its waits, or the audio callback (SDL) while the program
  // draws; there it must neither block nor allocate.
  virtual void tone_started(const ToneStart& t) { (void)t; }

  // Ending. error_found gets the screen as it stood when a fault was found.
  // report_error gets the error line ("Error N at pgm-ctr: M", ASCII) and
  // one line in the user's language saying what went wrong in plain words
  // and what to do (UTF-8, may be empty), for standard error and wherever a
  // user without a terminal can see them. The text screen with its error line has been presented
  // before it is called.
  virtual void error_found(const Frame& frame) { (void)frame; }
  virtual void report_error(std::string_view line, std::string_view explanation) = 0;
  // The program has ended: close the window and give the display back.
  virtual void finish() {}

  // Files. A log the program wrote has just been closed, under `path` as it
  // went to the disk: a platform that keeps files only when told (the
  // browser's storage) keeps it now, before the program goes on. 0, or the
  // errno of a failure to keep it (storage full or refused), which fails the
  // close as a full disk does. A file released while an exception unwinds is
  // not reported.
  virtual int file_closed(std::string_view path) {
    (void)path;
    return 0;
  }
  // The folder of the installed data files (sumquiz's picture), found
  // from where the program itself lies; empty when there is none.
  virtual std::string data_folder() { return {}; }
};

}  // namespace drills
