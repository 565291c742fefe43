// The word-problem drill driven by scripted keys on the virtual platform:
// its screens, answers, counts, log and ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/virtual/virtual_platform.h"
#include "program_end.h"
#include "screen_reader.h"
#include "sumquiz/picture.h"
#include "sumquiz/sumquiz.h"
#include "work_dir.h"

namespace drills::sumquiz {
namespace {

using drills::testing::read_file;
using drills::testing::write_file;

namespace fs = std::filesystem;
using drills::testing::Cell;
using drills::testing::read_cell;
using drills::testing::read_text;
using drills::testing::Shot;

// The right digit for each question in order: index 0 answers question 1, index 3 (a '3') question
// 4. A full run types "j", these nine digits and one key each for the result and closing screens.
constexpr std::string_view all_right = "123312213";
// The question box is 33 columns wide from column 47, so its rules end in column 79.
const std::string rule_33(33, '\xC4');

std::string line(std::string_view text) { return std::string(text) + "\r\n"; }

// The log's header block: rules, title, two empty lines, the heading.
std::string log_header() {
  // The texts are code page 437, one byte per umlaut, and line ends are CR LF. That gives three
  // rules of 82 bytes, five empty lines of 2, the title with 25 and the heading with 52: 333 in
  // all.
  const std::string double_rule(80, '\xCD'), single_rule(80, '\xC4');
  return line(double_rule) + line("") + line("RECHEN-ÜBUNG - 'BOLMAR'"_cp437) + line("") + line("") +
         line(single_rule) + line("") + line("NACHFOLGENDE AUFGABEN WURDEN NICHT RICHTIG GELÖST:"_cp437) +
         line(single_rule) + line("");
}

// An empty picture: a whole screen of 0-bits.
std::string empty_picture() {
  // A brace list and not a string literal, because a plain literal would end at its first zero
  // byte. The last two bytes, low byte first, are 0x9600 = 38400, the number of zero bytes
  // appended below.
  std::string file = {'\xFD', '\x00', '\xA0', '\x00', '\x00', '\x00', '\x96'};
  return file + std::string(38400, '\0') + '\x1A';
}

// Runs one quiz on a virtual platform and keeps a shot of the screen at each wait for a key. In a
// run with no wrong answers shots[0] is the intro, shots[1] to shots[9] are the questions,
// shots[10] is the result and shots[11] the closing screen. Each wrong or ignored key adds one
// more shot and moves the later ones up.
class SumquizFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file("bild.dat", empty_picture());
    // The hook also fires for the wait that finds the script empty, so a run that uses up its keys
    // leaves one shot more than it had keys.
    platform.on_key_wait = [this](const Frame& f) { shots.push_back(Shot::of(f)); };
  }

  // Runs the drill with the keys typed one at a time; returns the status.
  int run(std::string_view keys) {
    // Keys that contain a zero byte must come as a std::string with an explicit length, or the
    // view would stop at that byte.
    platform.script_keys(keys);
    return run_program([&] { quiz.run(); });
  }

  // Read afresh from disk at each call, so it shows the file as the run left it.
  std::string log() const { return read_file(work_.path() / "BOLMAR.TXT"); }

  // Declared before the quiz, which is constructed with a reference to it and must be destroyed
  // first.
  VirtualPlatform platform;
  Sumquiz quiz{platform};
  std::vector<Shot> shots;
  drills::testing::WorkDir work_;
};

// The key string is split after "\x1b" because the hex escape would otherwise take the following
// 'a' as another digit. Five keys and the wait that finds none left make six shots.
TEST_F(SumquizFlow, IntroWaitsForJAlone) {
  // ESC, other letters and a key without a code are read and dropped.
  // clang-format off
  EXPECT_EQ(run(std::string("\x1b" "a\0n\r", 5)), 0);  // the keys run out: ended as by Ctrl+Break
  // clang-format on
  ASSERT_EQ(shots.size(), 6u);
  // Equal pixels show that a dropped key neither redraws nor marks the screen.
  for (const Shot& s : shots) EXPECT_EQ(s.pixels, shots[0].pixels);
  const Shot& intro = shots[0];
  EXPECT_EQ(intro.palette[0], 5) << "magenta";
  uint8_t colour = 0;
  EXPECT_EQ(read_text(intro, 8, 25, 56, &colour), std::string(56, '\xC4'));
  EXPECT_EQ(colour, 15);
  EXPECT_EQ(read_text(intro, 10, 25, 27), "Bei diesem Spiel mußt Du 9 "_cp437);
  EXPECT_EQ(read_text(intro, 12, 25, 21), "Rechenaufgaben lösen."_cp437);
  EXPECT_EQ(read_text(intro, 14, 25, 35), "Wirst Du es schaffen, alle Aufgaben"_cp437);
  EXPECT_EQ(read_text(intro, 16, 25, 9), "zu lösen?"_cp437);
  EXPECT_EQ(read_text(intro, 18, 25, 56), std::string(56, '\xC4'));
  EXPECT_EQ(read_text(intro, 20, 25, 40, &colour), "Wenn Du bereit bist, drücke die Taste  J"_cp437);
  EXPECT_EQ(colour, 14);
  EXPECT_TRUE(platform.tones().empty());
  EXPECT_FALSE(fs::exists("BOLMAR.TXT")) << "no log before the picture";
}

// Each key gets its own platform and shots, so the second pass can't profit from the first. Two
// shots mean that the key was taken: the intro, then question 1 waiting on an empty script.
TEST_F(SumquizFlow, LowerAndUpperJBothGoOn) {
  for (std::string_view key : {"j", "J"}) {
    VirtualPlatform p;
    std::vector<Shot> s;
    p.on_key_wait = [&s](const Frame& f) { s.push_back(Shot::of(f)); };
    p.script_keys({{static_cast<uint8_t>(key[0]), false}});
    EXPECT_EQ(run_program<Sumquiz>(p), 0);
    ASSERT_EQ(s.size(), 2u) << key;
    EXPECT_EQ(read_text(s[1], 15, 47, 32), "Telm ist ??? cm größer als Ruko."_cp437) << key;
  }
}

TEST_F(SumquizFlow, EachQuestionOnItsBackground) {
  EXPECT_EQ(run("j" + std::string(all_right) + "xx"), 0);
  ASSERT_EQ(shots.size(), 12u);
  for (size_t q = 0; q < question_set.size(); ++q) {
    SCOPED_TRACE("question " + std::to_string(q + 1));
    const Question& question = question_set[q];
    const Shot& s = shots[q + 1];
    // A question without a background of its own is expected on colour 3, the cyan that question 1
    // shows.
    EXPECT_EQ(s.palette[0], question.background.value_or(3));
    uint8_t colour = 0;
    EXPECT_EQ(read_text(s, question.top_rule_row, 47, 33, &colour), rule_33);
    EXPECT_EQ(colour, 14);
    for (int i = 0; i < question.line_count; ++i) {
      const TextLine& l = question.text_lines[i];
      EXPECT_EQ(read_text(s, l.row, 47, static_cast<int>(l.text.size()), &colour), l.text);
      EXPECT_EQ(colour, 14);
    }
    // The option line with the digits inside the brackets: brackets and
    // answers in yellow, digits in the question's colour.
    for (int c = 0; c < static_cast<int>(question.options.size()); ++c) {
      const int column = 47 + c;
      const auto cell = read_cell(s, 17, column);
      ASSERT_TRUE(cell) << column;
      // At a digit column the digit is expected in place of the option text's own character: the
      // first entry of digit_columns gives '1', the second '2'. Spaces elsewhere in the option
      // text are not checked.
      const auto digit = std::find(digit_columns.begin(), digit_columns.end(), column);
      if (digit != digit_columns.end()) {
        EXPECT_EQ(*cell, (Cell{static_cast<uint8_t>('1' + (digit - digit_columns.begin())),
                               static_cast<uint8_t>(question.digit_color)}));
      } else if (question.options[c] != ' ') {
        EXPECT_EQ(*cell, (Cell{static_cast<uint8_t>(question.options[c]), 14})) << column;
      }
    }
    EXPECT_EQ(read_text(s, 19, 47, static_cast<int>(prompt.size()), &colour), prompt);
    EXPECT_EQ(colour, question.digit_color);
    EXPECT_EQ(read_text(s, 20, 47, 33, &colour), rule_33);
    EXPECT_EQ(colour, 14);
    EXPECT_EQ(read_text(s, 28, 47, 15, &colour), "<ESC> = ABBRUCH");
    EXPECT_EQ(colour, 14);
    // Rows of the box that this question leaves empty are blank: the box
    // was cleared after the question before.
    for (int row = 12; row <= 21; ++row) {
      // Row 17 holds the options, 19 the prompt and 20 the lower rule. The second text row counts
      // only when the question has two lines.
      const bool used = row == question.top_rule_row || row == 17 || row == 19 || row == 20 ||
                        row == question.text_lines[0].row ||
                        (question.line_count == 2 && row == question.text_lines[1].row);
      if (!used) {
        EXPECT_EQ(read_text(s, row, 47, 33), std::string(33, ' ')) << row;
      }
    }
  }
}

TEST_F(SumquizFlow, AllRightFirstTime) {
  EXPECT_EQ(run("j" + std::string(all_right) + "xx"), 0);
  // The twelve keys are exactly used up: the program ended by itself after the closing screen's
  // key, not for want of input.
  EXPECT_FALSE(platform.keys_ran_out());
  EXPECT_EQ(quiz.right_count(), 9);
  EXPECT_EQ(quiz.wrong_count(), 0);
  EXPECT_EQ(log(), log_header()) << "333 bytes, no lines, no footer";
  EXPECT_EQ(log().size(), 333u);

  ASSERT_EQ(shots.size(), 12u);
  const Shot& result = shots[10];
  EXPECT_EQ(result.palette[0], 2) << "green from question 9";
  uint8_t colour = 0;
  EXPECT_EQ(read_text(result, 14, 47, 33, &colour), rule_33);
  EXPECT_EQ(read_text(result, 15, 47, 31), "PRIMA! Alle Aufgaben geschafft!");
  EXPECT_EQ(read_text(result, 16, 47, 33), std::string(33, '_'));
  EXPECT_EQ(read_text(result, 18, 47, 23), "Richtige Antworten:  9 ");
  EXPECT_EQ(read_text(result, 19, 47, 23), " Falsche Antworten:  0 ");
  EXPECT_EQ(read_text(result, 21, 47, 31), "Die Aufgaben, mit denen Du die ");
  EXPECT_EQ(read_text(result, 22, 47, 32), "größten Schwierigkeiten hattest,"_cp437);
  EXPECT_EQ(read_text(result, 23, 47, 33, &colour), "stehen in der Datei 'BOLMAR.TXT'.");
  EXPECT_EQ(colour, 14);
  // Rows 17 and 20 held the options and the lower rule of question 9, so blanks here show that the
  // box was cleared before the result was printed.
  for (int row : {12, 13, 17, 20}) EXPECT_EQ(read_text(result, row, 47, 33), std::string(33, ' ')) << row;

  // The closing screen: all red, nothing on it.
  const Shot& closing = shots[11];
  EXPECT_EQ(closing.palette[0], 4);
  // The red comes from palette entry 0 alone; the pixels themselves are all colour 0.
  EXPECT_TRUE(std::all_of(closing.pixels.begin(), closing.pixels.end(), [](uint8_t p) { return p == 0; }));

  EXPECT_TRUE(platform.finished());
  EXPECT_EQ(quiz.console().mode(), DisplayMode::text);
  EXPECT_EQ(quiz.console().text_attribute(), 7);
}

TEST_F(SumquizFlow, ClosingScreenBeepsThenPausesBeforeItsKey) {
  std::vector<uint64_t> waits;
  // This replaces the hook from SetUp, so shots stays empty here. The script has 11 keys, and the
  // closing screen's wait, which finds none left, is the twelfth entry.
  platform.on_key_wait = [&](const Frame&) { waits.push_back(platform.now_unit()); };
  run("j" + std::string(all_right) + "x");
  // The closing screen starts as the result screen's key is read. Its
  // pauses, three of 18 ticks and one of 91, each end on a tick boundary:
  // its key is awaited on the 145th boundary after its start.
  ASSERT_EQ(waits.size(), 12u);
  const uint64_t closing_start = waits[10], at_key = waits[11];
  // The division drops the units already gone in the current tick, which makes the first pause
  // shorter by that part. A start anywhere within tick 100 puts the key wait at the first unit of
  // tick 245.
  EXPECT_EQ(at_key, (closing_start / units_per_tick + 3 * 18 + 91) * units_per_tick);

  // A 1000 Hz beep at the start of each pause.
  const auto& tones = platform.tones();
  // Only the last four tones are the beeps; the tunes played at the questions come before them.
  ASSERT_GE(tones.size(), 4u);
  const std::vector<uint32_t> lengths = {3 * 32, 3 * 32, 3 * 32, 7 * 32};
  for (size_t i = 0; i < 4; ++i) {
    const ToneStart& t = tones[tones.size() - 4 + i];
    // The divisor is 1193182 / 1000 with the fraction dropped.
    EXPECT_EQ(t.divisor, 1193) << i;
    EXPECT_EQ(t.sound_units, lengths[i]) << i;
  }
}

// The keys after "j" are 2, 3, 2 and then the right 1 for question 1, "23" for questions 2 and 3,
// a wrong 1 for question 4, and the right digits for questions 4 to 9.
TEST_F(SumquizFlow, WrongDigitsAreCountedAndLogged) {
  // Question 1 wrong three times, question 4 once, everything else right.
  // clang-format off
  EXPECT_EQ(run("j2321" "23" "1" "312213" "xx"), 0);
  // clang-format on
  EXPECT_EQ(quiz.right_count(), 9);
  EXPECT_EQ(quiz.wrong_count(), 4);
  // The log has a wording of its own: dots where the screen shows question marks, a capital in
  // "Größer" and no full stop. A question is logged once for each wrong try.
  const std::string q1 = line("Telm ist ... cm Größer als Ruko"_cp437);
  const std::string q4 = line("Telms's Schulweg ist ... m als der von Pimo.");
  EXPECT_EQ(log(), log_header() + q1 + q1 + q1 + q4);
  // Wrong answers add shots, so the result screen is found from the end, just before the closing
  // screen.
  const Shot& result = shots[shots.size() - 2];
  EXPECT_EQ(read_text(result, 18, 47, 22), "Richtige Antworten:  9");
  EXPECT_EQ(read_text(result, 19, 47, 22), " Falsche Antworten:  4");
}

TEST_F(SumquizFlow, WrongAnswerRedrawsTheSameScreen) {
  run("j2");
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(shots[2].pixels, shots[1].pixels) << "printed again over itself";
  EXPECT_EQ(shots[2].palette[0], 3) << "question 1 keeps the cyan";
  EXPECT_FALSE(platform.tones().empty()) << "the wrong tune";
}

TEST_F(SumquizFlow, OtherKeysAtAQuestionChangeNothing) {
  // The digits 0 and 4 lie just outside the valid 1 to 3. The length 8 keeps the zero byte and the
  // key after it in the string.
  run(std::string("j04a \r\0\x81", 8));
  ASSERT_EQ(shots.size(), 9u);
  for (size_t i = 2; i < shots.size(); ++i) EXPECT_EQ(shots[i].pixels, shots[1].pixels) << i;
  EXPECT_EQ(quiz.right_count(), 0);
  EXPECT_EQ(quiz.wrong_count(), 0);
  EXPECT_TRUE(platform.tones().empty());
  // The log is already there with its header by the time a question waits for its key.
  EXPECT_EQ(log(), log_header());
}

TEST_F(SumquizFlow, EscapeEndsAtOnce) {
  // Question 1 right, question 2 wrong twice, then ESC.
  // clang-format off
  EXPECT_EQ(run("j1" "13" "\x1b" "xx"), 0);
  // clang-format on
  EXPECT_FALSE(platform.keys_ran_out());
  // Intro, question 1 and three waits at question 2, whose right digit is 2. The "xx" stays
  // unread, which is why the keys did not run out.
  EXPECT_EQ(shots.size(), 5u) << "no result or closing screen";
  const std::string q2 = line("Pimo ist ... kg schwerer als Femra.");
  EXPECT_EQ(log(), log_header() + q2 + q2);
  EXPECT_TRUE(platform.finished());
  EXPECT_EQ(quiz.console().mode(), DisplayMode::text) << "back to the screen it started from";
}

// The keys taken as answers, question by question, beside a log that
// stays as it was.
TEST(SumquizAnswers, RecordedInOrderWithHowFarTheRunGot) {
  const std::string q1 = line("Telm ist ... cm Größer als Ruko"_cp437);
  const std::string q2 = line("Pimo ist ... kg schwerer als Femra.");
  struct Case {
    std::string keys;
    std::vector<Answer> answers;
    // The number of the question the run had reached, answered or not: 0 if it ended in the intro,
    // 1 if it ended while question 1 was waiting.
    int ended_after;
    bool finished;
    std::string log;  // after the header
  };
  std::vector<Answer> all_nine;
  for (size_t i = 0; i < all_right.size(); ++i) all_nine.push_back({static_cast<int>(i) + 1, all_right[i]});
  std::vector<Answer> one_wrong_first = all_nine;
  one_wrong_first.insert(one_wrong_first.begin(), Answer{1, '3'});
  const Case cases[] = {
      {"j" + std::string(all_right) + "xx", all_nine, 9, true, ""},
      {"j3" + std::string(all_right) + "xx", one_wrong_first, 9, true, q1},
      // Other keys and ESC are no answers.
      {"j1x9"
       "13"
       "\x1b",
       {{1, '1'}, {2, '1'}, {2, '3'}},
       2,
       false,
       q2 + q2},
      {"j", {}, 1, false, ""},  // ended at the first question
      {"x", {}, 0, false, ""},  // ended in the intro, before any question
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // A new directory for each case, so that no log from the case before can be read as this
    // one's.
    drills::testing::WorkDir work;
    write_file("bild.dat", empty_picture());
    VirtualPlatform platform;
    Sumquiz quiz{platform};
    platform.script_keys(c.keys);
    EXPECT_EQ(run_program([&] { quiz.run(); }), 0);
    EXPECT_EQ(quiz.answers().answers(), c.answers);
    EXPECT_EQ(quiz.answers().ended_after(), c.ended_after);
    EXPECT_EQ(quiz.answers().finished(), c.finished);
    // A run that ends in the intro has no log to compare.
    if (c.ended_after > 0) {
      EXPECT_EQ(read_file(work.path() / "BOLMAR.TXT"), log_header() + c.log);
    }
  }
}

TEST_F(SumquizFlow, EscapeAtTheResultAndClosingScreensIsAnyKey) {
  EXPECT_EQ(run("j" + std::string(all_right) + "\x1b\x1b"), 0);
  EXPECT_FALSE(platform.keys_ran_out());
  // Twelve shots show that ESC at the result screen still leads on to the closing screen, unlike
  // ESC at a question.
  EXPECT_EQ(shots.size(), 12u);
  EXPECT_EQ(quiz.console().text_attribute(), 7);
}

TEST_F(SumquizFlow, MissingPictureStopsBeforeTheLog) {
  fs::remove("bild.dat");
  // The "j" is needed to leave the intro; the picture is looked for after that and before the log
  // is touched.
  EXPECT_EQ(run("j"), 1);
  EXPECT_EQ(platform.error_number(), error_picture_not_found);
  EXPECT_FALSE(fs::exists("BOLMAR.TXT"));
}

TEST_F(SumquizFlow, MissingPictureLeavesAnEarlierLogAsItWas) {
  fs::remove("bild.dat");
  const std::string earlier = log_header() + line("Ruko ist ... cm kleiner als Kolvin.");
  write_file("BOLMAR.TXT", earlier);
  EXPECT_EQ(run("j"), 1);
  EXPECT_EQ(log(), earlier);
}

TEST_F(SumquizFlow, BadPicturesStopWith54) {
  // One file is empty, the other starts with 0 where a picture has 0xFD. Both are refused before a
  // log is made.
  for (const std::string& bytes : {std::string(), std::string("\x00\x00\xA0\x00\x00\x00\x00", 7)}) {
    write_file("bild.dat", bytes);
    VirtualPlatform p;
    p.script_keys({{'j', false}});
    EXPECT_EQ(run_program<Sumquiz>(p), 1);
    EXPECT_EQ(p.error_number(), error_not_a_picture);
    EXPECT_FALSE(fs::exists("BOLMAR.TXT"));
  }
}

// A first byte of 0xFD is enough for the drill to go on, even if the rest is absent, shorter than
// its stated length or very long.
TEST_F(SumquizFlow, OddPicturesRunOn) {
  const std::string header_only_magic = "\xFD";
  const std::string length_zero = std::string("\xFD\x00\xA0\x00\x00\x00\x00", 7);
  const std::string short_file = std::string("\xFD\x00\xA0\x00\x00\x00\x96", 7) + std::string(100, '\xFF');
  const std::string past_window = std::string("\xFD\x00\xA0\x00\xFF\xFF\xFF", 7) + std::string(65535, '\xFF');
  for (const std::string& bytes : {header_only_magic, length_zero, short_file, past_window}) {
    write_file("bild.dat", bytes);
    VirtualPlatform p;
    // A right answer to question 1 and then ESC (27) at question 2, so nothing is logged as wrong.
    p.script_keys({{'j', false}, {'1', false}, {27, false}});
    EXPECT_EQ(run_program<Sumquiz>(p), 0) << bytes.size();
    EXPECT_FALSE(p.keys_ran_out());
    // All four runs share one directory, so a bare header each time also shows that a run starts
    // its log anew and does not append to the last one.
    EXPECT_EQ(read_file("BOLMAR.TXT"), log_header());
  }
}

TEST_F(SumquizFlow, WrongCountPast32767StopsWithError6) {
  // BOLMAR.TXT leads to /dev/null so that tens of thousands of appends stay
  // quick; the count, not the file, is under test.
  fs::create_symlink("/dev/null", "BOLMAR.TXT");
  // Without this the fixture would keep a shot for each of more than 32768 key waits.
  platform.on_key_wait = nullptr;
  // Question 1 is asked again after each wrong 2, so these keys bring the count to 32767, the
  // largest signed 16-bit value. The one 2 that follows would make it 32768.
  platform.type("j" + std::string(32767, '2'));
  platform.script_keys({{'2', false}});
  const drills::testing::Outcome outcome = drills::testing::outcome_of(platform, [&] { quiz.run(); });
  // The count keeps its last valid value: the error stops the run before a larger one is stored.
  EXPECT_EQ(quiz.wrong_count(), 32767);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.error, error_count_overflow);
}

}  // namespace
}  // namespace drills::sumquiz
