/*
 * Keeps the screen as data and turns it into frames on demand: graphics as one colour index a
 * pixel in surface_, text as code-and-attribute cells that are drawn through the font when a frame
 * is asked for. Both modes share one cursor, whose column 0 means that column 80 was just filled
 * and the scroll is still owed. Output methods change this state and then call output_done, which
 * presents when a frame is due; read_keys and pause present before they wait. Normal ends, stop
 * requests and errors meet in finish_program, which throws ProgramEnd for run_program to turn into
 * an exit status.
 */
#include "services/console.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/word_lines.h"
#include "services/explanations.h"
#include "services/font.h"
#include "services/log.h"
#include "services/speaker.h"

namespace drills {

namespace {

constexpr int cell_width = glyph_width;
constexpr int cell_height = glyph_height;

// The frame-buffer window: 80 bytes a pixel row, 480 rows shown; the rest of
// the 64 KiB window can be stored to and shows nothing.
constexpr uint32_t frame_bytes_per_row = screen_width / 8;
// 80 bytes x 480 rows = 38400; store_frame_bytes skips offsets from here on.
constexpr uint32_t frame_bytes_shown = frame_bytes_per_row * graphics_height;

// The bell: about 800 Hz for about 0.25 s.
constexpr ToneEntry bell_tone = {1492, 144, 0};

// The longest pause accepted: a day.
constexpr double longest_pause = 86400.0;

constexpr int longest_repeat = 32767;

}  // namespace

Console::Console(Platform& platform)
    : platform_(platform),
      surface_(static_cast<size_t>(screen_width) * graphics_height, 0),
      text_pixels_(static_cast<size_t>(screen_width) * text_height, 0) {
  // A cell holds the character code in its low byte and the attribute in its high byte, so a blank
  // in attribute 7 is 0x0720.
  cells_.fill(static_cast<uint16_t>(' ' | (7 << 8)));
}

// ---- screens ----

void Console::screen_graphics() {
  mode_ = DisplayMode::graphics;
  std::fill(surface_.begin(), surface_.end(), uint8_t{0});
  reset_palette();
  foreground_ = 15;
  window_ = GraphicsWindow{};
  draw_.color = 15;
  draw_.angle = 0;
  // The centre of the full window: (639 + 1) / 2 = 320 across, (479 + 1) / 2 = 240 down. The draw
  // scale is not touched here.
  draw_.pen_x = static_cast<int16_t>((window_.x2 + 1) / 2);
  draw_.pen_y = static_cast<int16_t>((window_.y2 + 1) / 2);
  row_ = 1;
  column_ = 1;
  output_done();
}

// Switches and blanks the text screen without presenting it, so that the ending code can add its
// error line first. The old cells are lost, so callers that want to keep a text screen must test
// the mode before calling.
void Console::enter_text_screen() {
  mode_ = DisplayMode::text;
  reset_palette();
  attribute_ = 7;
  cells_.fill(static_cast<uint16_t>(' ' | (attribute_ << 8)));
  row_ = 1;
  column_ = 1;
}

void Console::screen_text() {
  enter_text_screen();
  output_done();
}

void Console::reset_palette() { palette_ = default_palette; }

// In graphics the foreground is masked to 0..15 and affects later characters only, while a
// background replaces palette entry 0, which recolours all pixels of index 0 at once without
// touching the surface. In text mode values out of range are errors, and only cells written
// afterwards take the new attribute.
void Console::set_color(int foreground, std::optional<int> background, Where where) {
  if (mode_ == DisplayMode::graphics) {
    foreground_ = static_cast<uint8_t>(foreground & 15);
    if (background) {
      palette_ = default_palette;
      palette_[0] = static_cast<uint8_t>(*background & 63);
    }
  } else {
    if (foreground < 0 || foreground > 31) stop_with_error(error_argument, where);
    if (background && (*background < 0 || *background > 15)) stop_with_error(error_argument, where);
    const int back = background ? (*background % 8) : ((attribute_ >> 4) & 7);
    // Foreground 16..31 is colour 0..15 with bit 7 set. Foreground 20 on background 1 gives 4 +
    // 128 + 16 = 148 (0x94).
    attribute_ = static_cast<uint8_t>((foreground % 16) + (foreground >= 16 ? 128 : 0) + 16 * back);
  }
  output_done();
}

void Console::clear_screen() {
  if (mode_ == DisplayMode::graphics) {
    // Only the window is cleared; pixels outside it stay. Its edges are inclusive, hence the + 1
    // at the end of the fill.
    for (int y = window_.y1; y <= window_.y2; ++y) {
      auto* line = &surface_[static_cast<size_t>(y) * screen_width];
      std::fill(line + window_.x1, line + window_.x2 + 1, uint8_t{0});
    }
    draw_.pen_x = static_cast<int16_t>((window_.x1 + window_.x2 + 1) / 2);
    draw_.pen_y = static_cast<int16_t>((window_.y1 + window_.y2 + 1) / 2);
  } else {
    cells_.fill(static_cast<uint16_t>(' ' | (attribute_ << 8)));
  }
  row_ = 1;
  column_ = 1;
  output_done();
}

// ---- text ----

void Console::locate(std::optional<int> row, std::optional<int> column, Where where) {
  const int r = row.value_or(row_);
  // With a wrap pending, an omitted column means column 80, the one just filled. The pending wrap
  // is thereby dropped, and the next character overwrites that cell.
  const int c = column.value_or(column_ == 0 ? grid_columns : column_);
  if (r < 1 || r > rows() || c < 1 || c > grid_columns) stop_with_error(error_argument, where);
  row_ = r;
  column_ = c;
}

uint16_t Console::text_cell(int row, int column) const {
  return cells_[static_cast<size_t>(row - 1) * grid_columns + (column - 1)];
}

// Rows 1 to rows()-1 scroll; the last row never does.
void Console::scroll() {
  const int last_scrolling = rows() - 1;
  if (mode_ == DisplayMode::graphics) {
    const size_t row_bytes = static_cast<size_t>(screen_width) * cell_height;
    // With 30 rows, rows 2 to 29 move up to 1 to 28 and row 29 is blanked; row 30 stays. Source
    // and destination overlap, so this must be memmove.
    std::memmove(surface_.data(), surface_.data() + row_bytes, row_bytes * (last_scrolling - 1));
    std::fill_n(surface_.data() + row_bytes * (last_scrolling - 1), row_bytes, uint8_t{0});
  } else {
    std::memmove(cells_.data(), cells_.data() + grid_columns, sizeof(cells_[0]) * grid_columns * (last_scrolling - 1));
    std::fill_n(cells_.data() + grid_columns * (last_scrolling - 1), grid_columns,
                static_cast<uint16_t>(' ' | (attribute_ << 8)));
  }
  // The cursor lands on the blanked row, even when it stood on the fixed last row before.
  row_ = last_scrolling;
  column_ = 1;
}

// Draws at the cursor without moving it. The column must be 1 to 80: print_text settles a pending
// wrap before it gets here, since column 0 would address the cell before the row. In graphics the
// clear bits of the glyph are painted as index 0, so old pixels do not show through.
void Console::put_char(uint8_t code) {
  if (mode_ == DisplayMode::text) {
    cells_[static_cast<size_t>(row_ - 1) * grid_columns + (column_ - 1)] =
        static_cast<uint16_t>(code | (attribute_ << 8));
    return;
  }
  const auto& glyph = font_glyphs[code];
  uint8_t* cell = &surface_[static_cast<size_t>((row_ - 1) * cell_height) * screen_width + (column_ - 1) * cell_width];
  for (int y = 0; y < cell_height; ++y, cell += screen_width) {
    const uint8_t bits = glyph[y];
    for (int x = 0; x < cell_width; ++x) cell[x] = (bits & (0x80 >> x)) ? foreground_ : 0;
  }
}

// After a character at column 80: the next row, or on the last two rows a
// scroll when more follows, else the wrap-pending state.
void Console::advance_after_char(bool more_follow) {
  if (column_ < grid_columns) {
    ++column_;
    return;
  }
  if (row_ < rows() - 1) {
    ++row_;
    column_ = 1;
  } else if (more_follow) {
    scroll();
  } else {
    // Scrolling waits until more output comes, so a text that ends exactly at column 80 does not
    // push the top row off yet. From the last row the cursor also moves up to the last scrolling
    // row.
    row_ = rows() - 1;
    column_ = 0;
  }
}

void Console::control(uint8_t code) {
  const int last = rows();
  switch (code) {
    case 7:
      if (speaker_) speaker_->append(bell_tone);
      break;
    case 10:
    // Each of the two codes ends a line by itself, so a 13 followed by a 10 moves down two rows.
    case 13:
      new_line();
      break;
    case 11:
      row_ = 1;
      column_ = 1;
      break;
    case 12:
      clear_screen();
      break;
    case 28:
      if (column_ < grid_columns) {
        ++column_;
      } else if (row_ < last - 1) {
        ++row_;
        column_ = 1;
      }
      break;
    case 29:
      if (column_ > 1) {
        --column_;
      } else if (row_ > 1) {
        --row_;
        column_ = grid_columns;
      }
      break;
    case 30:
      if (row_ > 1) --row_;
      break;
    case 31:
      // Stops at the last scrolling row; cursor-down never enters the fixed last row.
      if (row_ + 1 < last) ++row_;
      break;
  }
}

namespace {
// Code 9 counts as a control code, but print_text expands tabs before it asks; codes not listed
// here are drawn as glyphs.
bool is_control(uint8_t code) { return code == 7 || (code >= 9 && code <= 13) || (code >= 28 && code <= 31); }
}  // namespace

void Console::print_text(std::string_view text) {
  // While ending, a stop request is ignored: acting on it would abandon the error line being
  // printed and end with status 0 instead of 1.
  if (platform_.stop_requested() && !ending_) act_on_stop_request();
  const int n = static_cast<int>(text.size());
  // A text that does not fit in the rest of the row starts on a new one: at column 75, 6
  // characters end at column 80 and stay, 7 move down. A text longer than 80 starts where the
  // cursor is and wraps. Control codes count as one character each.
  if (column_ + n - 1 > grid_columns && n <= grid_columns) new_line();
  if (column_ == 0) scroll();
  platform_.text_shown(row_, column_, text);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto code = static_cast<uint8_t>(text[i]);
    const bool more_follow = i + 1 < text.size();
    if (code == 9) {
      // Tab stops are at columns 1, 9, 17 and so on: from column 10, 8 - 9 % 8 = 7 blanks lead to
      // column 17.
      const int blanks = 8 - (column_ - 1) % 8;
      for (int b = 0; b < blanks; ++b) {
        put_char(' ');
        advance_after_char(more_follow || b + 1 < blanks);
      }
    } else if (is_control(code)) {
      control(code);
    } else {
      put_char(code);
      advance_after_char(more_follow);
    }
  }
  output_done();
}

void Console::new_line() {
  // The owed scroll is done first and the line end then scrolls again, leaving an empty row.
  // Higher up the result is the same: a row filled to column 80 has already moved the cursor down
  // before the line end moves it once more.
  if (column_ == 0) scroll();
  if (row_ < rows() - 1) {
    ++row_;
    column_ = 1;
  } else {
    scroll();
  }
  output_done();
}

void Console::print_at(int row, int column, std::string_view text, Where where) {
  locate(row, column, where);
  print_text(text);
  new_line();
}

std::string Console::repeat_char(int count, std::string_view text, Where where) {
  // An empty text is an error even for a count of 0; of a longer text only the first byte is
  // repeated.
  if (count < 0 || count > longest_repeat || text.empty()) stop_with_error(error_argument, where);
  return std::string(static_cast<size_t>(count), text[0]);
}

std::string Console::char_string(int code, Where where) {
  if (code < 0 || code > 255) stop_with_error(error_argument, where);
  return std::string(1, static_cast<char>(code));
}

// ---- keys and time ----

std::string Console::read_keys(int count, Where where) {
  if (count < 0) stop_with_error(error_argument, where);
  std::string keys;
  for (int i = 0; i < count; ++i) {
    if (platform_.stop_requested()) act_on_stop_request();
    // output_done may have held back the latest output because no frame was due, so it is shown
    // before the program blocks on a key.
    present();
    const KeyEvent key = platform_.wait_key();
    if (key.stop) act_on_stop_request();
    keys.push_back(static_cast<char>(key.code));
  }
  return keys;
}

long pause_ticks(double seconds) {
  const double product = seconds * pause_ticks_per_second;
  // The product's rounding error, exactly: product + error is the true
  // product of the two doubles.
  const double error = std::fma(seconds, pause_ticks_per_second, -product);
  const double whole = std::floor(product);
  // The product looks like an exact half but is not, so the sign of the error decides: 2.5 with a
  // positive error gives 3, where rounding the double to even would give 2. A true half has error
  // 0 and goes on to nearbyint.
  if (product - whole == 0.5 && error != 0) return static_cast<long>(error > 0 ? whole + 1 : whole);
  // nearbyint rounds halves to even in the default rounding mode.
  return static_cast<long>(std::nearbyint(product));
}

void Console::pause(double seconds, Where where) {
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  if (!(seconds >= 0 && seconds <= longest_pause)) stop_with_error(error_argument, where);
  long ticks = pause_ticks(seconds);
  if (ticks == 0) return;
  present();
  for (; ticks > 0; --ticks) platform_.wait_tick_change();
}

void Console::store_frame_bytes(uint32_t offset, std::span<const uint8_t> bytes) {
  for (size_t j = 0; j < bytes.size(); ++j) {
    // Added in 64 bits, so an offset near the top of the 32-bit range cannot wrap round to the
    // visible bytes.
    const uint64_t k = uint64_t{offset} + j;
    if (k >= frame_bytes_shown) continue;
    // One byte covers eight pixels, the high bit leftmost: offset 81 is row 1, pixels 8 to 15. Set
    // bits become colour 15 and clear bits 0.
    uint8_t* p = &surface_[(k / frame_bytes_per_row) * screen_width + (k % frame_bytes_per_row) * 8];
    for (int i = 0; i < 8; ++i) p[i] = (bytes[j] & (0x80 >> i)) ? 15 : 0;
  }
  output_done();
}

// ---- display ----

void Console::output_done() {
  if (platform_.frame_due()) present();
}

void Console::present() { platform_.present(frame()); }

void Console::render_text() {
  for (int r = 0; r < text_rows; ++r) {
    for (int c = 0; c < grid_columns; ++c) {
      const uint16_t cell = cells_[static_cast<size_t>(r) * grid_columns + c];
      const auto& glyph = font_glyphs[cell & 0xFF];
      const auto attr = static_cast<uint8_t>(cell >> 8);
      // The low four bits are the foreground and the next three the background. Bit 7 stays in the
      // cell but has no effect on the pixels: 0x94 is drawn as 4 on 1.
      const auto fore = static_cast<uint8_t>(attr & 15);
      const auto back = static_cast<uint8_t>((attr >> 4) & 7);
      uint8_t* p = &text_pixels_[static_cast<size_t>(r * cell_height) * screen_width + c * cell_width];
      for (int y = 0; y < cell_height; ++y, p += screen_width) {
        for (int x = 0; x < cell_width; ++x) p[x] = (glyph[y] & (0x80 >> x)) ? fore : back;
      }
    }
  }
}

Frame Console::frame() {
  if (mode_ == DisplayMode::graphics) return Frame{surface_, graphics_height, palette_};
  render_text();
  return Frame{text_pixels_, text_height, default_palette};
}

// ---- the end ----

void Console::act_on_stop_request() {
  // Must come first, as end_program throws and does not return.
  platform_.discard_keys();
  end_program();
}

void Console::finish_program(int status) {
  // Set before the file is closed, so that an error raised by the close takes the short way
  // through stop_explained, which reports it and throws, instead of starting a second ending.
  ending_ = true;
  if (speaker_) speaker_->finish();
  // The pointer is cleared before the close, so a failing close cannot lead to another attempt on
  // the same file.
  if (TextFile* file = std::exchange(open_file_, nullptr)) {
    // A failing close still lets the program end properly, as an error stop.
    try {
      file->close();
    } catch (const ProgramEnd& failed) {
      status = failed.status;
    }
  }
  reset_palette();
  // After an error stop the text screen is already up, so it is not entered again, which would
  // wipe the error line.
  if (mode_ != startup_mode_) enter_text_screen();
  present();
  platform_.finish();
  throw ProgramEnd{status};
}

void Console::end_program() { finish_program(0); }

int run_program(const std::function<void()>& program) {
  try {
    program();
  } catch (const ProgramEnd& end) {
    // Other exceptions are not caught here and pass on to the caller.
    return end.status;
  }
  return 0;
}

std::string Console::error_line(int error, Where where) const {
  // A statement line set by an interpreting tool takes precedence over the caller's source line.
  return "Error " + std::to_string(error) + " at pgm-ctr: " + std::to_string(statement_line_.value_or(where.line()));
}

void Console::stop_with_error(int error, Where where) { stop_explained(error, explain_error(error, {}), where); }

void Console::stop_with_file_error(int error, std::string_view file, Where where) {
  stop_explained(error, explain_error(error, file), where);
}

namespace {

// The explanation as the text screen can show it: code page 437, with "?"
// for whatever it lacks and for control codes, which would act instead.
std::string screen_text_of(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const std::optional<char32_t> c = detail::next_utf8(utf8, i);
    // A byte that does not decode is stepped over alone and becomes one "?". Each decoded
    // character also gives exactly one byte, so a line that word_lines measured in characters
    // keeps its width on the screen.
    if (!c) ++i;
    const std::optional<uint8_t> code = c ? cp437_from_unicode(*c) : std::nullopt;
    out.push_back(code && *code >= 0x20 && *code != 0x7F ? static_cast<char>(*code) : '?');
  }
  return out;
}

}  // namespace

void Console::stop_explained(int error, const std::string& explanation, Where where) {
  if (ending_) {
    // A fault while ending (closing the last file): report it and let the
    // end go on.
    platform_.report_error(error_line(error, where), explanation);
    throw ProgramEnd{1};
  }
  ending_ = true;
  // Handed over before the palette and mode change below, while the frame still shows what the
  // program had drawn.
  platform_.error_found(frame());
  reset_palette();
  if (mode_ != startup_mode_) enter_text_screen();
  if (speaker_) speaker_->finish();
  attribute_ = 7;
  // A text screen that was already up keeps its contents, so the cursor may stand in mid-row; the
  // error line starts on a row of its own.
  if (column_ != 1) new_line();
  const std::string line = error_line(error, where);
  print_text(line);
  new_line();
  // Below the error line, which stays as it is.
  // Broken between words: a line that fills all 80 columns moves on by
  // itself.
  if (!explanation.empty()) {
    for (const std::string& part : word_lines(explanation, grid_columns)) {
      print_text(screen_text_of(part));
      if (column_ != 1) new_line();
    }
  }
  // The text screen with its error line is on the screen before any box
  // opens over it, whether or not the sound wait presented it.
  present();
  platform_.report_error(line, explanation);
  finish_program(1);
}

}  // namespace drills
