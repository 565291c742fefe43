/*
 * Runs a Console on a VirtualPlatform and checks cursor moves, scrolling, colours, direct frame
 * bytes, pauses, key reads and the ways a program ends. Tests set a position with locate, print,
 * then read back pixels, text cells or the cursor. Calls that end the program go through end_of,
 * which turns the end into an error number, so the test can go on to inspect the same console and
 * platform. The fixture starts in cleared graphics mode, so text-screen tests must switch with
 * screen_text first. The close-failure test also replaces an entry in the shared file_calls table
 * and has to put it back.
 */
#include "services/console.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/virtual/virtual_platform.h"
#include "program_end.h"
#include "services/font.h"
#include "services/log.h"
#include "work_dir.h"

namespace drills {
namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so modes, colours and queued keys do not carry
  // over from one test to the next.
  void SetUp() override {
    console.screen_graphics();
    console.clear_screen();
  }

  // Runs fn, which must end the program; returns the error number of the
  // error line, or 0 for a normal end.
  int end_of(const std::function<void()>& fn) { return drills::testing::end_of(platform, fn); }

  // True when the cell shows exactly the glyph of `code` in `colour`.
  bool cell_shows(int row, int column, uint8_t code, uint8_t colour) {
    // Cells count from 1 and are 8 by 16 pixels: row 2, column 3 starts at pixel (16, 16). Pixels
    // outside the glyph must be index 0, so leftovers from earlier drawing fail the check as well.
    // For a glyph with no set bits, the colour passed makes no difference.
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 8; ++x) {
        // Bit 7 of a glyph byte is the leftmost pixel.
        const bool set = font_glyphs[code][y] & (0x80 >> x);
        if (console.pixel((column - 1) * 8 + x, (row - 1) * 16 + y) != (set ? colour : 0)) return false;
      }
    }
    return true;
  }

  // Must be declared before the console, which is constructed on it; members are built in
  // declaration order and destroyed in reverse.
  VirtualPlatform platform;
  Console console{platform};
};

// One print and the cursor position expected after it. A wanted column of 0 means a wrap is
// pending: the last column of the lowest scrolling row was filled, and the scroll waits for the
// next print.
struct CursorCase {
  const char* name;
  int row, column;  // where printing starts
  std::string text;
  bool then_new_line;
  int want_row, want_column;
};

class CursorTest : public ConsoleTest, public ::testing::WithParamInterface<CursorCase> {};

// Text that would pass column 80 moves to the next row first, if it fits in a row at all: 15
// characters from column 70 would end at 84, so they start on row 6 and leave the cursor at column
// 16. With 90 characters no row is wide enough, so 11 fill row 5, 79 go to row 6, and the cursor
// stops at column 80.
TEST_P(CursorTest, WhereTheCursorEndsAfterPrinting) {
  const CursorCase& c = GetParam();
  console.locate(c.row, c.column);
  console.print_text(c.text);
  // This comes on top of a wrap already done: 80 characters on row 10 leave the cursor on row 11,
  // and the new line takes it to row 12.
  if (c.then_new_line) console.new_line();
  EXPECT_EQ(console.cursor_row(), c.want_row);
  EXPECT_EQ(console.cursor_column(), c.want_column);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, CursorTest,
    ::testing::Values(
        CursorCase{"WrapThenNewLine", 10, 1, std::string(80, 'x'), true, 12, 1},
        CursorCase{"WrapAlone", 10, 1, std::string(80, 'x'), false, 11, 1},
        CursorCase{"FitRuleMovesToNextRow", 5, 70, std::string(15, 'x'), false, 6, 16},
        CursorCase{"LongTextWrapsInPlace", 5, 70, std::string(90, 'x'), false, 6, 80},
        CursorCase{"WrapPendingOnRow29", 29, 1, std::string(80, 'x'), false, 29, 0},
        CursorCase{"WrapPendingOnRow30", 30, 1, std::string(80, 'x'), false, 29, 0},
        CursorCase{"NewLineOnRow30", 30, 5, "", true, 29, 1},
        CursorCase{"Tab", 3, 3, "\t", false, 3, 9},
        CursorCase{"TabAtTabStop", 3, 9, "\t", false, 3, 17},
        CursorCase{"Home", 7, 7, "\x0b", false, 1, 1},
        CursorCase{"RightAtColumn80", 7, 80, "\x1c", false, 8, 1},
        CursorCase{"RightAtColumn80Row29", 29, 80, "\x1c", false, 29, 80},
        CursorCase{"LeftFromColumn1", 7, 1, "\x1d", false, 6, 80},
        CursorCase{"LeftAtHome", 1, 1, "\x1d", false, 1, 1},
        CursorCase{"UpOnRow1", 1, 4, "\x1e", false, 1, 4},
        CursorCase{"DownToRow29", 28, 4, "\x1f", false, 29, 4},
        CursorCase{"DownNotToRow30", 29, 4, "\x1f", false, 29, 4},
        CursorCase{"CarriageReturnIsNewLine", 4, 10, "ab\r", false, 5, 1},
        CursorCase{"LineFeedIsNewLine", 4, 10, "ab\n", false, 5, 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
// clang-format on

TEST_F(ConsoleTest, ExactFitDoesNotMove) {
  // The boundary of the fit rule: starting one column further right would move the whole text down
  // a row.
  console.locate(5, 66);
  console.print_text(std::string(15, 'x'));  // 66 + 15 - 1 = 80: fits
  EXPECT_EQ(console.cursor_row(), 6);
  EXPECT_EQ(console.cursor_column(), 1);
  EXPECT_TRUE(cell_shows(5, 80, 'x', 15));
}

TEST_F(ConsoleTest, ScrollMovesRows1To29AndLeavesRow30) {
  console.locate(2, 1);
  console.print_text("A");
  // Row 30 is filled before the scroll, so the test can show that it stays put while row 2 moves
  // to row 1 and row 29 to row 28.
  console.locate(30, 1);
  console.print_text("Z");
  console.locate(29, 1);
  console.print_text("Y");
  console.new_line();
  EXPECT_TRUE(cell_shows(1, 1, 'A', 15));
  EXPECT_TRUE(cell_shows(28, 1, 'Y', 15));
  EXPECT_TRUE(cell_shows(29, 1, ' ', 15));
  EXPECT_TRUE(cell_shows(30, 1, 'Z', 15));
  EXPECT_EQ(console.cursor_row(), 29);
  EXPECT_EQ(console.cursor_column(), 1);
}

TEST_F(ConsoleTest, WrapPendingScrollsOnNextPrint) {
  console.locate(29, 1);
  console.print_text(std::string(80, 'x'));
  EXPECT_TRUE(cell_shows(29, 80, 'x', 15));  // not scrolled yet
  // The pending scroll happens before this character is drawn, so the full row moves up to 28 and
  // the character starts row 29.
  console.print_text("y");
  EXPECT_TRUE(cell_shows(28, 80, 'x', 15));
  EXPECT_TRUE(cell_shows(29, 1, 'y', 15));
}

TEST_F(ConsoleTest, NewBackgroundRecoloursIndexZeroOnly) {
  console.set_color(14, 7);
  console.clear_screen();
  EXPECT_EQ(console.palette()[0], 7);
  console.locate(3, 3);
  console.print_text("Hallo");
  // The surface holds one palette index per byte, row by row. Index 7 equals the old background
  // colour number, so this pixel would expose a recolouring that went by colour value and not by
  // index 0.
  console.surface()[100 * screen_width + 100] = 7;  // a pixel drawn in colour 7
  console.set_color(14, 5);
  EXPECT_EQ(console.palette()[0], 5);
  EXPECT_EQ(console.palette()[7], 7);
  EXPECT_EQ(console.pixel(100, 100), 7);
  EXPECT_TRUE(cell_shows(3, 3, 'H', 14));  // glyph yellow, the rest index 0
  // Colours above 63 wrap to six bits; entries 1-15 keep their defaults.
  console.set_color(3, 64 + 6);
  // 70 modulo 64 is 6. The background changes entry 0 alone, so entry 6 still holds its default,
  // 20.
  EXPECT_EQ(console.palette()[0], 6);
  EXPECT_EQ(console.palette()[6], 20);
  // In graphics mode foreground 16 wraps to 0; with no second argument the background stays at 6.
  console.set_color(16);
  EXPECT_EQ(console.foreground(), 0);
  EXPECT_EQ(console.palette()[0], 6);
}

TEST_F(ConsoleTest, BlankClearsADrawnCell) {
  // Fills the screen with a non-zero index, so the blank passes only if printing it writes
  // background pixels too.
  std::fill(console.surface().begin(), console.surface().end(), uint8_t{4});
  console.locate(2, 2);
  console.print_text(" ");
  EXPECT_TRUE(cell_shows(2, 2, ' ', 15));
  EXPECT_EQ(console.pixel(16, 16), 4);  // the next cell keeps its pixels
}

TEST_F(ConsoleTest, ControlCodesPrintNothingButGlyphCodesDo) {
  console.locate(1, 1);
  console.print_text(std::string("\x01\x08\x1b", 3));
  EXPECT_TRUE(cell_shows(1, 1, 1, 15));
  EXPECT_TRUE(cell_shows(1, 2, 8, 15));
  EXPECT_TRUE(cell_shows(1, 3, 27, 15));
  console.locate(2, 1);
  // This code draws no glyph and leaves the cursor where it was, unlike the three codes above.
  console.print_text("\a");
  EXPECT_TRUE(cell_shows(2, 1, ' ', 15));
  EXPECT_EQ(console.cursor_column(), 1);
}

TEST_F(ConsoleTest, FormFeedClearsTheScreen) {
  console.locate(5, 5);
  // The form feed also homes the cursor, so the rest of the same string continues at row 1, column
  // 1.
  console.print_text("x\x0cy");
  EXPECT_TRUE(cell_shows(5, 5, ' ', 15));
  EXPECT_TRUE(cell_shows(1, 1, 'y', 15));
}

TEST_F(ConsoleTest, FrameBufferBytes) {
  const uint8_t byte = 0xF0;
  // One byte covers eight pixels and 80 bytes a row, so offset 80 is the left end of pixel row 1.
  // Set bits become colour 15, clear bits 0; 0xF0 lights the left four pixels.
  console.store_frame_bytes(80, {&byte, 1});
  for (int x = 0; x < 8; ++x) EXPECT_EQ(console.pixel(x, 1), x < 4 ? 15 : 0) << x;
  const std::vector<uint8_t> beyond(100, 0xFF);
  // 80 bytes times 480 rows is 38400, so offset 38399 covers the last eight pixels of the bottom
  // row.
  console.store_frame_bytes(38400 - 1, beyond);  // only the first lands on screen
  EXPECT_EQ(console.pixel(639, 479), 15);
  // A copy is needed, since the surface itself is what the next call might change.
  const std::vector<uint8_t> before(console.surface().begin(), console.surface().end());
  console.store_frame_bytes(65535, beyond);  // past the window: nothing, no fault
  EXPECT_TRUE(std::equal(before.begin(), before.end(), console.surface().begin()));
}

TEST_F(ConsoleTest, TextHelpers) {
  // A count of zero gives an empty string, while an empty text with a positive count is error 5,
  // as the RepeatEmpty case shows.
  EXPECT_EQ(console.repeat_char(0, "─"_cp437), "");
  EXPECT_EQ(console.repeat_char(3, "ab"), "aaa");
  EXPECT_EQ(console.char_string(255), "\xff");
}

// A call that must stop the program, with the error number it must report.
struct FaultCase {
  const char* name;
  std::function<void(Console&)> call;
  int error;
};

class FaultTest : public ConsoleTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, StopsWithItsError) {
  EXPECT_EQ(end_of([&] { GetParam().call(console); }), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultTest,
                         ::testing::Values(FaultCase{"LocateRow31", [](Console& c) { c.locate(31, 1); }, 5},
                                           FaultCase{"LocateRow0", [](Console& c) { c.locate(0, 5); }, 5},
                                           FaultCase{"LocateColumn81", [](Console& c) { c.locate(5, 81); }, 5},
                                           FaultCase{"PauseNegative", [](Console& c) { c.pause(-1); }, 5},
                                           FaultCase{"PauseOverADay", [](Console& c) { c.pause(86400.5); }, 5},
                                           FaultCase{"RepeatEmpty", [](Console& c) { c.repeat_char(3, ""); }, 5},
                                           FaultCase{"RepeatNegative", [](Console& c) { c.repeat_char(-1, "x"); }, 5},
                                           FaultCase{"CharString256", [](Console& c) { c.char_string(256); }, 5},
                                           FaultCase{"ReadKeysNegative", [](Console& c) { c.read_keys(-1); }, 5},
                                           FaultCase{"TextScreenRow26",
                                                     [](Console& c) {
                                                       // The switch matters: row 26 is a valid row on the
                                                       // graphics screen, but the text screen has 25.
                                                       c.screen_text();
                                                       c.locate(26, 1);
                                                     },
                                                     5},
                                           FaultCase{"TextScreenForeground32",
                                                     [](Console& c) {
                                                       c.screen_text();
                                                       c.set_color(32);
                                                     },
                                                     5},
                                           FaultCase{"TextScreenBackground16",
                                                     [](Console& c) {
                                                       // Graphics mode wraps large background numbers to
                                                       // six bits, while the text screen rejects 16.
                                                       c.screen_text();
                                                       c.set_color(7, 16);
                                                     },
                                                     5}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ConsoleTest, PrintAtNamesTheCallersLine) {
  // The text is followed by a new line, which from row 30 goes to row 29 and not below the screen.
  console.print_at(30, 75, "ab");
  EXPECT_TRUE(cell_shows(30, 75, 'a', 15));
  EXPECT_EQ(console.cursor_row(), 29);  // the new_line from row 30
  // The error line must name the line that called print_at, so this has to stay directly above
  // that call.
  const int line = __LINE__ + 1;
  EXPECT_EQ(end_of([&] { console.print_at(31, 1, "x"); }), 5);
  EXPECT_EQ(*platform.error_line(), "Error 5 at pgm-ctr: " + std::to_string(line));
}

TEST_F(ConsoleTest, LocateRow30IsAccepted) {
  console.locate(30, 1);
  EXPECT_EQ(console.cursor_row(), 30);
}

TEST_F(ConsoleTest, ErrorLineNamesTheCallersLine) {
  const int line = __LINE__ + 1;
  EXPECT_EQ(end_of([&] { console.locate(0, 1); }), 5);
  EXPECT_EQ(*platform.error_line(), "Error 5 at pgm-ctr: " + std::to_string(line));
  // The error ends on the text screen, which shows the line.
  EXPECT_EQ(console.mode(), DisplayMode::text);
  // A text cell keeps the character in its low byte and the attribute in its high byte; 7 is light
  // grey on black.
  EXPECT_EQ(console.text_cell(1, 1) & 0xFF, 'E');
  EXPECT_EQ(console.text_cell(1, 1) >> 8, 7);
  EXPECT_TRUE(platform.finished());
}

TEST_F(ConsoleTest, PauseWaitsWholeTicks) {
  // Seconds times about 18.2065, rounded to whole ticks: 0.2 gives 3.64, so 4; 5.0 gives 91.03, so
  // 91. Zero returns without moving the clock.
  for (auto [seconds, ticks] : {std::pair{0.1, 2}, {0.2, 4}, {1.0, 18}, {5.0, 91}, {0.0, 0}}) {
    const uint64_t start = platform.now_unit();
    console.pause(seconds);
    EXPECT_EQ(platform.now_unit() - start, uint64_t(ticks) * units_per_tick) << seconds;
  }
  // Inside a tick the first wait ends at the tick's end.
  platform.advance_to(platform.now_unit() + 10);
  // The pauses above ended on a tick boundary, so the clock is now 10 units into a tick and the
  // two-tick wait is 10 units shorter.
  const uint64_t start = platform.now_unit();
  console.pause(0.1);
  EXPECT_EQ(platform.now_unit() - start, uint64_t(2 * units_per_tick - 10));
}

// seconds x 18.20648193359375 to the nearest whole number, halves to even:
// exact halves (s an odd multiple of 8192), products whose double rounds
// onto a half though the true product lies just below or above it, and the
// longest pause (at 1193182 / 65536 a second it would wait 3 ticks more).
TEST(PauseTicks, NearestWholeTickHalvesToEven) {
  // Exactly 298295 / 16384, so a double holds it without error and 8192 seconds give exactly
  // 149147.5 ticks.
  const double c = 18.20648193359375;
  struct Case {
    double seconds;
    long ticks;
  };
  // The half of 149147.5 goes up to the even 149148, that of 447442.5 down to 447442. For 1.5 / c
  // and 2.5 / c, rounding the double product half to even would give 2 both times; the true
  // products lie just below and just above the half, hence 1 and 3.
  for (const Case& t : {Case{0.0, 0}, Case{0.5, 9}, Case{1.5, 27}, Case{2.5, 46}, Case{8192, 149148},
                        Case{24576, 447442}, Case{40960, 745738}, Case{57344, 1044032}, Case{73728, 1342328},
                        Case{0.5 / c, 0}, Case{1.5 / c, 1}, Case{2.5 / c, 3}, Case{86400, 1573040}}) {
    EXPECT_EQ(pause_ticks(t.seconds), t.ticks) << t.seconds;
  }
}

TEST_F(ConsoleTest, KeysComeInOrderWithoutEcho) {
  // The explicit length keeps the NUL, which is delivered as a key like the others.
  platform.type(std::string("a\0\x1b", 3));
  console.locate(1, 1);
  EXPECT_EQ(console.read_keys(2), std::string("a\0", 2));
  EXPECT_EQ(console.read_keys(1), "\x1b");
  EXPECT_EQ(console.read_keys(0), "");
  EXPECT_TRUE(cell_shows(1, 1, ' ', 15));
}

// The pending break takes effect inside print_text and counts as a normal end, number 0. Keys
// typed before it are discarded.
TEST_F(ConsoleTest, StopRequestEndsTheProgramAtTheNextPrint) {
  platform.type("123");
  platform.press_break();
  EXPECT_EQ(end_of([&] { console.print_text("x"); }), 0);
  EXPECT_EQ(platform.keys_queued(), 0u);
  EXPECT_EQ(console.mode(), DisplayMode::text);
}

TEST_F(ConsoleTest, StopRequestWhileWaitingForAKey) {
  // The second field marks a break, so it arrives while read_keys is already waiting.
  platform.script_keys({{0, true}});
  EXPECT_EQ(end_of([&] { console.read_keys(1); }), 0);
  EXPECT_TRUE(platform.finished());
}

TEST_F(ConsoleTest, FailingCloseAtTheEndStillEndsProperly) {
  // Names reach the disk in capitals, so work in a directory of our own.
  drills::testing::WorkDir work;
  TextFile file(console);
  // Left open on purpose, so that end_program has a file to close and meets the failing call.
  file.create("LOG.TXT");
  // The table outlives this test, so the saved copy goes back before the checks and before the
  // file object is destroyed.
  const auto saved = file_calls;
  // Really closes the descriptor, so none leaks, then reports failure. errno is set afterwards
  // because close may change it.
  file_calls.close = [](int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
  };
  const int error = end_of([&] { console.end_program(); });
  file_calls = saved;
  EXPECT_EQ(error, 72);
  EXPECT_TRUE(platform.finished());
  EXPECT_EQ(console.mode(), DisplayMode::text);
  EXPECT_EQ(console.palette(), default_palette);
}

TEST_F(ConsoleTest, TextScreen) {
  console.screen_text();
  console.set_color(14, 1);
  EXPECT_EQ(console.text_attribute(), 14 + 16);
  console.set_color(20, 9);
  // Foreground 20 is 16 + 4: colour 4 plus the blink bit, 128. Background 9 keeps its low three
  // bits, 1, which count 16.
  EXPECT_EQ(console.text_attribute(), 4 + 128 + 16);
  console.set_color(7, 0);
  console.locate(25, 1);
  console.print_text(std::string(80, 'x'));
  // Filling row 25 leaves a wrap pending on row 24, so the next print lands there.
  EXPECT_EQ(console.cursor_row(), 24);
  EXPECT_EQ(console.cursor_column(), 0);
  console.print_text("y");
  EXPECT_EQ(console.text_cell(25, 1) & 0xFF, 'x');  // row 25 never scrolls
  EXPECT_EQ(console.text_cell(24, 1) & 0xFF, 'y');
  const Frame f = console.frame();
  EXPECT_EQ(f.height, text_height);
  EXPECT_EQ(f.palette, default_palette);
}

}  // namespace
}  // namespace drills
