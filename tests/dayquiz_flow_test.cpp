// The weekday drill driven by scripted keys on the virtual platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dayquiz/dayquiz.h"
#include "platform/virtual/virtual_platform.h"
#include "screen_reader.h"
#include "work_dir.h"

namespace drills::dayquiz {
namespace {

using drills::testing::read_cell;
using drills::testing::read_text;
using drills::testing::Shot;

class DayquizFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    platform.on_key_wait = [this](const Frame& f) { shots.push_back(Shot::of(f)); };
  }

  // Runs the drill with the keys typed one at a time; returns the status.
  int run(std::string_view keys) {
    platform.script_keys(keys);
    return run_program([&] { quiz.run(); });
  }

  drills::testing::WorkDir work_;  // the drill writes its log here
  VirtualPlatform platform;
  Dayquiz quiz{platform};
  std::vector<Shot> shots;
};

// Where the text of a question ends: 45 characters from column 7.
constexpr int question_length = 45;

TEST_F(DayquizFlow, QuestionOneScreen) {
  run("");
  ASSERT_EQ(shots.size(), 1u);
  const Shot& s = shots[0];
  EXPECT_EQ(s.palette[0], 7) << "light grey background";

  uint8_t colour = 0;
  EXPECT_EQ(read_text(s, 4, 25, 30, &colour), instruction);
  EXPECT_EQ(colour, 1);
  for (const WeekdayQuestion& q : questions) {
    std::string text = read_text(s, q.row, 7, question_length, &colour);
    if (q.row == 9) {
      EXPECT_EQ(read_cell(s, 9, 48), (drills::testing::Cell{0xDB, 14})) << "the answer block";
      text[41] = ' ';
    }
    EXPECT_EQ(text, q.screen_text) << q.row;
    EXPECT_EQ(colour, 4) << q.row;
    EXPECT_EQ(read_cell(s, q.row, 51)->code, '?');
  }
  for (const WeekdayEntry& e : weekday_list) {
    EXPECT_EQ(read_text(s, e.row, 60, static_cast<int>(e.text.size()), &colour), e.text);
    EXPECT_EQ(colour, 14);
  }
}

TEST_F(DayquizFlow, IgnoredKeysChangeNothing) {
  EXPECT_EQ(run("a089 \r\x81"), 0);  // keys ran out: the run ends as by Ctrl+Break
  ASSERT_EQ(shots.size(), 8u);
  for (size_t i = 1; i < shots.size(); ++i) EXPECT_EQ(shots[i].pixels, shots[0].pixels) << i;
  EXPECT_EQ(quiz.right_count(), 0);
  EXPECT_EQ(quiz.wrong_count(), 0);
  EXPECT_TRUE(platform.tones().empty()) << "no sound for an ignored key";
}

TEST_F(DayquizFlow, CountsRightAndWrongAnswers) {
  // Question 1 wrong twice, then right; question 2 wrong once, then right.
  run("31715");
  EXPECT_EQ(quiz.right_count(), 2);
  EXPECT_EQ(quiz.wrong_count(), 3);
  // The block marks question 3 now, and question 1's cell is blank again.
  const Shot& s = shots.back();
  EXPECT_EQ(read_cell(s, 13, 48), (drills::testing::Cell{0xDB, 14}));
  EXPECT_EQ(read_cell(s, 9, 48), (drills::testing::Cell{' ', 0}));
  EXPECT_EQ(read_cell(s, 11, 48), (drills::testing::Cell{' ', 0}));
}

TEST_F(DayquizFlow, QuestionsSixAndSevenBothTakeFour) {
  run("7531244");
  EXPECT_EQ(quiz.right_count(), 7);
  EXPECT_EQ(quiz.wrong_count(), 0);
}

TEST_F(DayquizFlow, EscapeGoesToTheClosingScreen) {
  // clang-format off
  EXPECT_EQ(run("1\x1b" "x"), 0);
  // clang-format on
  EXPECT_EQ(quiz.right_count(), 0);
  EXPECT_EQ(quiz.wrong_count(), 1);
  ASSERT_EQ(shots.size(), 3u);
  const Shot& closing = shots[2];
  EXPECT_EQ(closing.palette[0], 4) << "red";
  uint8_t colour = 0;
  EXPECT_EQ(read_text(closing, 19, 1, 46, &colour), "EINE STATISTISCHE AUSWERTUNG FINDEN SIE IN DER");
  EXPECT_EQ(colour, 15);
  EXPECT_EQ(read_text(closing, 20, 1, 17), "DATEI 'TAGE.TXT' ");
  for (int row = 1; row <= 18; ++row) EXPECT_EQ(read_text(closing, row, 1, 80), std::string(80, ' ')) << row;
  EXPECT_TRUE(platform.finished());
  EXPECT_EQ(quiz.console().mode(), DisplayMode::text);
  EXPECT_FALSE(platform.keys_ran_out());
}

TEST_F(DayquizFlow, AllRightShowsSuccessThenClosing) {
  EXPECT_EQ(run("753124465xx"), 0);
  EXPECT_FALSE(platform.keys_ran_out());
  EXPECT_EQ(quiz.right_count(), 9);
  EXPECT_EQ(quiz.wrong_count(), 0);
  ASSERT_EQ(shots.size(), 11u);
  const Shot& success = shots[9];
  EXPECT_EQ(success.palette[0], 4);
  EXPECT_EQ(read_text(success, 10, 1, 80), std::string(80, '\xC4'));
  EXPECT_EQ(read_text(success, 11, 25, 20), "Ganz toll gemacht!!!");
  EXPECT_EQ(read_text(success, 12, 1, 80), std::string(80, '\xC4'));
  uint8_t colour = 0;
  EXPECT_EQ(read_text(success, 18, 25, 7, &colour), "<TASTE>");
  EXPECT_EQ(colour, 15);
  EXPECT_EQ(read_text(shots[10], 19, 1, 46), "EINE STATISTISCHE AUSWERTUNG FINDEN SIE IN DER");
  // The run ends on the text screen, light grey on black.
  EXPECT_EQ(quiz.console().text_attribute(), 7);
}

TEST_F(DayquizFlow, ClosingScreenPausesBeforeItsKey) {
  // From the closing screen's first clear to its key wait: three pauses of
  // 18 ticks and one of 91.
  run("\x1b");
  const uint64_t at_key = platform.now_unit();
  EXPECT_EQ(at_key, uint64_t(3 * 18 + 91) * units_per_tick);
}

TEST_F(DayquizFlow, BreakEndsAtOnce) {
  platform.script_keys({{'3', false}, {0, true}});
  EXPECT_EQ(run_program([&] { quiz.run(); }), 0);
  EXPECT_EQ(shots.size(), 2u) << "no closing screen";
  EXPECT_EQ(quiz.console().mode(), DisplayMode::text);
}

TEST_F(DayquizFlow, KeysTypedAheadAnswerInOrder) {
  platform.type("753124465xx");
  EXPECT_EQ(run_program([&] { quiz.run(); }), 0);
  EXPECT_EQ(quiz.right_count(), 9);
  EXPECT_TRUE(shots.empty()) << "no wait found the queue empty";
}

}  // namespace
}  // namespace drills::dayquiz
