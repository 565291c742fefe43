// The weekday drill's screen at question 1, pixel by pixel: the tiles, bars,
// instruction band, main area, question panel edge and the seven boxes, as
// the real start-up draws them. Text cells are left out: they belong to the
// console's printing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dayquiz/dayquiz.h"
#include "dayquiz/questions.h"
#include "platform/virtual/virtual_platform.h"
#include "work_dir.h"

namespace drills::dayquiz {
namespace {

constexpr uint8_t white = 15, grey = 7, dark_grey = 8, red = 4;

class Expected {
 public:
  Expected() : pixels_(static_cast<size_t>(screen_width) * graphics_height, 0), text_(pixels_.size(), false) {}

  void rect(int x1, int y1, int x2, int y2, uint8_t c) {
    for (int y = y1; y <= y2; ++y) {
      for (int x = x1; x <= x2; ++x) pixels_[index(x, y)] = c;
    }
  }
  void edge(int x1, int y1, int x2, int y2, uint8_t c) {
    rect(x1, y1, x2, y1, c);
    rect(x1, y2, x2, y2, c);
    rect(x1, y1, x1, y2, c);
    rect(x2, y1, x2, y2, c);
  }
  // A tile or bar: white outer edge, light grey inner edge, `inside`.
  void tile(int x1, int y1, int x2, int y2, uint8_t inside) {
    edge(x1, y1, x2, y2, white);
    edge(x1 + 1, y1 + 1, x2 - 1, y2 - 1, grey);
    rect(x1 + 2, y1 + 2, x2 - 2, y2 - 2, inside);
  }
  void text(int row, int column, size_t length) {
    for (int y = (row - 1) * 16; y < row * 16; ++y) {
      for (int x = (column - 1) * 8; x < (column - 1 + static_cast<int>(length)) * 8; ++x) text_[index(x, y)] = true;
    }
  }

  uint8_t at(int x, int y) const { return pixels_[index(x, y)]; }
  bool is_text(int x, int y) const { return text_[index(x, y)]; }

 private:
  static size_t index(int x, int y) { return static_cast<size_t>(y) * screen_width + x; }
  std::vector<uint8_t> pixels_;
  std::vector<bool> text_;
};

// The layout of the screen after start-up.
Expected layout() {
  Expected e;
  e.tile(1, 1, 31, 31, red);
  e.tile(34, 1, 604, 31, red);
  e.tile(607, 1, 637, 31, red);
  e.edge(1, 34, 637, 64, white);
  e.rect(2, 35, 636, 63, grey);
  e.edge(1, 67, 637, 446, white);
  e.edge(2, 68, 636, 445, red);
  e.rect(3, 69, 635, 444, grey);
  e.tile(1, 449, 31, 479, dark_grey);
  e.tile(34, 449, 604, 479, red);
  e.tile(607, 449, 637, 479, dark_grey);

  // Question panel: a raised edge two pixels wide; the top right corners
  // are white, the bottom left ones dark grey.
  for (int i = 0; i < 2; ++i) {
    const int x1 = 35 + i, y1 = 100 + i, x2 = 437 - i, y2 = 424 - i;
    e.rect(x1, y1, x1, y2, white);
    e.rect(x2, y1, x2, y2, dark_grey);
    e.rect(x1, y2, x2, y2, dark_grey);
    e.rect(x1, y1, x2, y1, white);
  }

  // Weekday boxes, 147 x 33 from (460, top): raised outer rim, dark grey
  // ring, sunken inner rim; the top right corner of a rim takes the colour
  // of its right edge, the bottom left one that of its left edge.
  for (const int t : {101, 150, 198, 246, 295, 344, 392}) {
    auto rim = [&](int inset, uint8_t top_left, uint8_t bottom_right) {
      const int x1 = 460 + inset, y1 = t + inset, x2 = 606 - inset, y2 = t + 32 - inset;
      e.rect(x1, y1, x2, y1, top_left);
      e.rect(x2, y1, x2, y2, bottom_right);
      e.rect(x1, y2, x2, y2, bottom_right);
      e.rect(x1, y1, x1, y2, top_left);
    };
    rim(0, white, dark_grey);
    rim(1, dark_grey, dark_grey);
    rim(2, dark_grey, white);
  }

  for (const WeekdayEntry& entry : weekday_list) e.text(entry.row, entry_column, entry.text.size());
  e.text(instruction_row, instruction_column, instruction.size());
  for (const WeekdayQuestion& q : questions) e.text(q.row, question_column, q.screen_text.size());
  e.text(questions[0].row, answer_column, 1);
  return e;
}

TEST(DayquizFrame, StartUpScreenMatchesTheLayout) {
  drills::testing::WorkDir work;  // the drill writes its log here

  VirtualPlatform platform;
  std::vector<uint8_t> shot;
  std::array<uint8_t, 16> palette{};
  platform.on_key_wait = [&](const Frame& f) {
    if (!shot.empty()) return;
    shot.assign(f.pixels.begin(), f.pixels.end());
    palette = f.palette;
  };
  run_program<Dayquiz>(platform);

  ASSERT_EQ(shot.size(), static_cast<size_t>(screen_width) * graphics_height);
  EXPECT_EQ(palette[0], 7) << "background light grey";
  const Expected want = layout();
  int wrong = 0;
  for (int y = 0; y < graphics_height; ++y) {
    for (int x = 0; x < screen_width; ++x) {
      if (want.is_text(x, y)) continue;
      const int got = shot[static_cast<size_t>(y) * screen_width + x];
      if (got != want.at(x, y) && ++wrong <= 10) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << got << ", not " << int{want.at(x, y)};
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace drills::dayquiz
