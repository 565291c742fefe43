// The reward sequence after a right answer, on the virtual platform.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dayquiz/dayquiz.h"
#include "platform/virtual/virtual_platform.h"
#include "screen_reader.h"
#include "work_dir.h"

namespace drills::dayquiz {
namespace {

using drills::testing::Cell;
using drills::testing::read_cell;
using drills::testing::read_text;
using drills::testing::Shot;

// The box column: every box and entry, and what the bands blank.
constexpr int column_x1 = 440, column_x2 = 615, column_y1 = 80, column_y2 = 431;

// The colour a pixel shows: the blanked column holds index 0 where the
// start-up picture had grey fill (index 7), and both show light grey.
uint8_t shown(const Shot& s, int x, int y) { return s.palette[s.at(x, y)]; }

bool same_region(const Shot& a, const Shot& b, int x1, int y1, int x2, int y2) {
  for (int y = y1; y <= y2; ++y) {
    for (int x = x1; x <= x2; ++x) {
      if (shown(a, x, y) != shown(b, x, y)) return false;
    }
  }
  return true;
}

class Reward : public ::testing::Test {
 protected:
  void SetUp() override {
    platform.on_key_wait = [this](const Frame& f) { waits.push_back({Shot::of(f), platform.now_unit()}); };
  }

  void run_scripted(std::string_view keys) {
    platform.script_keys(keys);
    EXPECT_EQ(run_program([&] { quiz.run(); }), 0);
  }

  struct Wait {
    Shot shot;
    uint64_t unit;
  };

  drills::testing::WorkDir work_;
  VirtualPlatform platform;
  Dayquiz quiz{platform};
  std::vector<Wait> waits;
};

TEST_F(Reward, BoxColumnComesBackAsItWas) {
  run_scripted("7");
  ASSERT_EQ(waits.size(), 2u);
  const Shot& before = waits[0].shot;
  const Shot& after = waits[1].shot;
  EXPECT_TRUE(same_region(before, after, column_x1, column_y1, column_x2, column_y2));
  // The question-2 screen equals the question-1 screen outside the two
  // answer cells.
  const int cell_x = (answer_column - 1) * 8;
  for (int y = 0; y < graphics_height; ++y) {
    for (int x = 0; x < screen_width; ++x) {
      const bool answer_cell =
          x >= cell_x && x < cell_x + 8 && ((y >= 8 * 16 && y < 9 * 16) || (y >= 10 * 16 && y < 11 * 16));
      if (!answer_cell) {
        ASSERT_EQ(shown(before, x, y), shown(after, x, y)) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(read_cell(after, 9, answer_column), (Cell{' ', 0}));
  EXPECT_EQ(read_cell(after, 11, answer_column), (Cell{0xDB, 14}));
}

TEST_F(Reward, BlockStaysAndPraiseRunsDuringTheSequence) {
  std::vector<Shot> shown;
  platform.on_present = [&](const Frame& f) { shown.push_back(Shot::of(f)); };
  run_scripted("7");
  bool saw_green = false, saw_yellow = false, saw_blank_column = false;
  for (const Shot& s : shown) {
    if (s.palette[0] != 7) break;  // the closing screens
    if (read_cell(s, 9, answer_column) != Cell{0xDB, 14}) {
      // Only the question-2 screen has question 1's cell blank.
      EXPECT_EQ(read_cell(s, 11, answer_column), (Cell{0xDB, 14}));
      continue;
    }
    uint8_t colour = 0;
    const std::string row8 = read_text(s, 8, 60, 15, &colour);
    if (row8 == "R I C H T I G !" && read_text(s, 26, 60, 15) == "R I C H T I G !") {
      (colour == 10 ? saw_green : saw_yellow) = true;
    }
    if (read_text(s, 8, 56, 22) == std::string(22, ' ') && read_text(s, 26, 56, 22) == std::string(22, ' ')) {
      saw_blank_column = true;
    }
  }
  EXPECT_TRUE(saw_green);
  EXPECT_TRUE(saw_yellow);
  EXPECT_TRUE(saw_blank_column);
}

TEST_F(Reward, OneSequenceIsTwentyOneSweepsAndOneHundredTwentyTwoTicks) {
  run_scripted("7");
  ASSERT_GE(waits.size(), 2u);
  // Question 1 is asked at unit 0, on a tick boundary, and nothing but the
  // sequence's pauses waits before question 2.
  EXPECT_EQ(waits[1].unit, uint64_t(122) * units_per_tick);

  const uint16_t sweep[15] = {23863, 11931, 7954, 11931, 5965, 3977, 7954, 3977,
                              2651,  5965,  2982, 1988,  4772, 2386, 1590};
  std::vector<ToneStart> clicks;
  for (const ToneStart& t : platform.tones()) {
    if (t.start_unit < waits[1].unit + 2 * units_per_tick) clicks.push_back(t);
  }
  ASSERT_EQ(clicks.size(), 21u * 15u);
  for (size_t i = 0; i < clicks.size(); ++i) {
    EXPECT_EQ(clicks[i].divisor, sweep[i % 15]) << i;
    EXPECT_EQ(clicks[i].sound_units, 3u) << i;
    EXPECT_EQ(clicks[i].silent_units, 0u) << i;
  }
}

// A praise text as a frame shows it on every row from 8 to 26.
struct Praise {
  std::string text;
  uint8_t colour = 0;
  bool operator==(const Praise&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Praise& p) {
    return out << "\"" << p.text << "\" in " << int{p.colour};
  }
};

TEST_F(Reward, PraiseAdvancesOnRightAnswersOnly) {
  // Each sequence shows its text on the whole column twice: the green run
  // down, then the yellow one.
  std::vector<Praise> shown;
  platform.on_present = [&](const Frame& f) {
    if (f.height != graphics_height) return;  // the text screen at the end
    const Shot s = Shot::of(f);
    Praise row8;
    row8.text = read_text(s, 8, 60, 15, &row8.colour);
    if (row8.text == std::string(15, ' ')) return;
    for (int row = 9; row <= 26; ++row) {
      Praise p;
      p.text = read_text(s, row, 60, 15, &p.colour);
      if (!(p == row8)) return;
    }
    if (shown.empty() || !(shown.back() == row8)) shown.push_back(row8);
  };
  // Right, wrong, then eight more right answers.
  // clang-format off
  run_scripted("7" "1" "5" "3124465xx");
  // clang-format on
  std::vector<Praise> want;
  for (const char* text :
       {"R I C H T I G !", "K L A S S E !!!", "P R I M A  !!!!", "S U P E R !!!!!", "E N O R M !!!!!",
        "S T A R K !!!!!", "R I E S I G !!!", "S T I M M T !!!", "!! S U P E R !!"}) {
    want.push_back({text, 10});
    want.push_back({text, 14});
  }
  EXPECT_EQ(shown, want);
  EXPECT_EQ(quiz.praise_number(), 9);
}

TEST_F(Reward, DigitTypedDuringTheSequenceAnswersTheNextQuestion) {
  platform.type("75");
  EXPECT_EQ(run_program([&] { quiz.run(); }), 0);
  EXPECT_EQ(quiz.right_count(), 2);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(read_cell(waits[0].shot, 13, answer_column), (Cell{0xDB, 14}));
}

}  // namespace
}  // namespace drills::dayquiz
