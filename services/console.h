// The console: the screen (640x480 graphics with an 80x30 text grid, or the
// 80x25 text screen), text colours and cursor, keys, pauses, and the end of
// the program. It also holds the draw state that draw strings work from.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/source_location.h"
#include "services/interpreter_core.h"

namespace drills {

class Speaker;
class TextFile;

// Thrown by end_program: the program is over and the process should exit
// with `status` (0 normal end, 1 error stop). Nothing catches it but
// run_program.
struct ProgramEnd {
  int status;
};

// Runs a program to its end and returns its exit status: the status of its
// ProgramEnd, or 0 when it returns without one.
int run_program(const std::function<void()>& program);

// Runs a drill (a class built on a platform, whose run() ends the program)
// from its start.
template <class Drill>
int run_program(Platform& platform) {
  return run_program([&platform] { Drill(platform).run(); });
}

enum class DisplayMode { text, graphics };

// The ticks a pause of `seconds` waits: seconds x pause_ticks_per_second to
// the nearest whole number, halves to even, of the exact product (not of
// its double, which can round a product just off a half onto it).
long pause_ticks(double seconds);

inline constexpr int grid_columns = 80;
inline constexpr int graphics_rows = 30;
inline constexpr int text_rows = 25;

// Error numbers of the console and the draw and tune strings.
inline constexpr int error_argument = 5;

struct GraphicsWindow {
  int x1 = 0, y1 = 0, x2 = screen_width - 1, y2 = graphics_height - 1;
};

// The pen and settings that draw strings keep from one call to the next.
struct DrawState {
  int16_t pen_x = 320, pen_y = 240;
  uint8_t color = 15;
  int scale = 4;  // one unit is scale/4 pixel
  int angle = 0;  // degrees, -359..359
};

class Console {
 public:
  using Where = SourceLocation;

  explicit Console(Platform& platform);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void screen_graphics();
  void screen_text();
  void set_color(int foreground, std::optional<int> background = std::nullopt, Where where = Where::current());
  void clear_screen();
  void locate(std::optional<int> row, std::optional<int> column, Where where = Where::current());
  void print_text(std::string_view text);
  void new_line();
  // locate, print_text, new_line: how the programs put a text on the screen.
  void print_at(int row, int column, std::string_view text, Where where = Where::current());
  std::string repeat_char(int count, std::string_view text, Where where = Where::current());
  std::string char_string(int code, Where where = Where::current());
  std::string read_keys(int count, Where where = Where::current());
  void pause(double seconds, Where where = Where::current());
  void store_frame_bytes(uint32_t offset, std::span<const uint8_t> bytes);
  [[noreturn]] void end_program();
  // Below the error line, on the text screen, in the error box and on
  // standard error, one line in the user's language says what went wrong
  // (services/explanations.h).
  [[noreturn]] void stop_with_error(int error, Where where = Where::current());
  // The same for a failure of a file: the line names `file` (its full path).
  [[noreturn]] void stop_with_file_error(int error, std::string_view file, Where where = Where::current());

  // Wiring of the other services.
  void attach_speaker(Speaker* speaker) { speaker_ = speaker; }
  void set_open_file(TextFile* file) { open_file_ = file; }
  Platform& platform() { return platform_; }
  // A program interpreted by a tool names its own statement positions: when
  // set, error lines report this line instead of the caller's source line.
  void set_statement_line(std::optional<unsigned> line) { statement_line_ = line; }

  // For draw strings: the surface, the window and the draw state.
  DisplayMode mode() const { return mode_; }
  std::span<uint8_t> surface() { return surface_; }
  const GraphicsWindow& window() const { return window_; }
  DrawState& draw_state() { return draw_; }
  // The variables the run's draw and tune strings may call by reference.
  Variables& variables() { return variables_; }
  const Variables& variables() const { return variables_; }
  // Call after changing the surface: shows it now and then on a real screen.
  void output_done();
  // Shows the screen now; the program is about to wait.
  void present();

  // What the screen shows now (text screen rendered through the font).
  Frame frame();
  uint8_t pixel(int x, int y) const { return surface_[y * screen_width + x]; }
  uint8_t foreground() const { return foreground_; }
  const std::array<uint8_t, 16>& palette() const { return palette_; }
  int cursor_row() const { return row_; }
  int cursor_column() const { return column_; }   // 0: wrap pending
  uint16_t text_cell(int row, int column) const;  // code | attribute << 8
  uint8_t text_attribute() const { return attribute_; }

 private:
  int rows() const { return mode_ == DisplayMode::graphics ? graphics_rows : text_rows; }
  void scroll();
  void put_char(uint8_t code);
  void advance_after_char(bool more_follow);
  void control(uint8_t code);
  void act_on_stop_request();
  void reset_palette();
  void enter_text_screen();
  void render_text();
  [[noreturn]] void finish_program(int status);
  std::string error_line(int error, Where where) const;
  [[noreturn]] void stop_explained(int error, const std::string& explanation, Where where);

  Platform& platform_;
  Speaker* speaker_ = nullptr;
  TextFile* open_file_ = nullptr;

  DisplayMode mode_ = DisplayMode::text;
  DisplayMode startup_mode_ = DisplayMode::text;
  std::vector<uint8_t> surface_;      // 640x480 colour indices
  std::vector<uint8_t> text_pixels_;  // the text screen rendered, 640x400
  std::array<uint16_t, grid_columns * text_rows> cells_{};
  std::array<uint8_t, 16> palette_ = default_palette;
  GraphicsWindow window_;
  DrawState draw_;
  Variables variables_;

  uint8_t foreground_ = 15;
  uint8_t attribute_ = 7;
  int row_ = 1;
  int column_ = 1;
  bool ending_ = false;
  std::optional<unsigned> statement_line_;
};

}  // namespace drills
