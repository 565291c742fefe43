// An error stop as the user meets it: the text screen with its error line
// and, on the row below, the explanation from the one table, shown before
// the error is reported; the report carries the same explanation.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/virtual/virtual_platform.h"
#include "platform/word_lines.h"
#include "program_end.h"
#include "services/console.h"
#include "services/explanations.h"
#include "services/file_calls.h"
#include "services/log.h"
#include "services/speaker.h"
#include "sumquiz/sumquiz.h"
#include "work_dir.h"

namespace drills {
namespace {

using drills::testing::end_of;

std::string text_row(const Console& console, int row) {
  std::string text;
  for (int c = 1; c <= grid_columns; ++c) text.push_back(static_cast<char>(console.text_cell(row, c) & 0xFF));
  return text;
}

std::string padded(std::string text) {
  text.resize(grid_columns, ' ');
  return text;
}

// From row 2 on the explanation (ASCII, so the screen's bytes are the
// report's) in lines broken between words, then an empty row.
void expect_explanation_below(const Console& console, const std::string& explanation) {
  const std::vector<std::string> lines = word_lines(explanation, grid_columns);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(text_row(console, 2 + static_cast<int>(i)), padded(lines[i]));
  EXPECT_EQ(text_row(console, 2 + static_cast<int>(lines.size())), padded(""));
}

TEST(ErrorScreen, TextScreenWithItsLinesIsShownBeforeTheReportWithOrWithoutSound) {
  for (const bool tune_queued : {false, true}) {
    SCOPED_TRACE(tune_queued ? "tune queued" : "nothing queued");
    VirtualPlatform platform;
    Console console(platform);
    Speaker speaker(console);
    std::vector<uint8_t> shown;
    int shown_height = 0;
    platform.on_error_report = [&](const Frame& f) {
      shown.assign(f.pixels.begin(), f.pixels.end());
      shown_height = f.height;
    };
    console.screen_graphics();
    console.set_color(14, 5);
    console.clear_screen();
    console.print_at(3, 1, "stale");
    console.present();
    if (tune_queued) speaker.play("L8CDE");
    EXPECT_EQ(end_of(platform, [&] { console.stop_with_file_error(54, "/x/bild.dat"); }), 54);

    ASSERT_EQ(shown_height, text_height);
    const Frame last = console.frame();
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), last.pixels.begin(), last.pixels.end()))
        << "the screen behind the report is not the final text screen";
    const std::string explanation = explain_error(54, "/x/bild.dat");
    EXPECT_EQ(platform.error_explanation(), explanation);
    EXPECT_NE(explanation.find("/x/bild.dat"), std::string::npos);
    // Row 1 holds the error line alone, the explanation follows below.
    EXPECT_EQ(text_row(console, 1), padded(*platform.error_line()));
    expect_explanation_below(console, explanation);
  }
}

TEST(ErrorScreen, ExplanationOnTheScreenIsCodePage437WithControlsShownAsQuestionMarks) {
  drills::testing::WorkDir dir;
  VirtualPlatform platform;
  Console console(platform);
  console.screen_graphics();
  // A folder name with a bell, a form feed (which would clear the screen)
  // and a line feed; umlauts in the name reach the screen as their codes.
  const std::string name = "/tmp/a\a\f\nä/TAGE.TXT";
  EXPECT_EQ(end_of(platform, [&] { console.stop_with_file_error(75, name); }), 75);
  const std::string report = platform.error_explanation();
  EXPECT_NE(report.find("/tmp/a???ä/TAGE.TXT"), std::string::npos) << report;
  EXPECT_EQ(text_row(console, 1), padded(*platform.error_line()));
  std::string screen;
  for (int r = 2; r <= 5; ++r) screen += text_row(console, r);
  EXPECT_NE(screen.find("/tmp/a???\x84/TAGE.TXT"), std::string::npos) << screen;
}

TEST(ErrorScreen, LongExplanationWrapsBelowTheErrorLine) {
  VirtualPlatform platform;
  Console console(platform);
  const std::string name = "/" + std::string(150, 'o') + "/TAGE.TXT";
  EXPECT_EQ(end_of(platform, [&] { console.stop_with_file_error(76, name); }), 76);
  EXPECT_EQ(text_row(console, 1), padded(*platform.error_line()));
  expect_explanation_below(console, platform.error_explanation());
}

// Lines break only between words: "schreibgeschützt" stays whole. Only a
// word longer than a line (a path) is cut, after a whole character.
TEST(WordLines, BreakBetweenWordsAndCutOnlyWhatNoLineHolds) {
  struct Case {
    std::string text;
    size_t width;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"Ist der Ordner schreibgeschützt?", 17, {"Ist der Ordner", "schreibgeschützt?"}},
      {"Ist der Ordner schreibgeschützt?", 16, {"Ist der Ordner", "schreibgeschützt", "?"}},
      {"Ist der Ordner schreibgeschützt", 16, {"Ist der Ordner", "schreibgeschützt"}},
      {"ab cd", 5, {"ab cd"}},
      {"ab cd", 4, {"ab", "cd"}},
      {"/ööööö/TAGE.TXT ist weg", 6, {"/ööööö", "/TAGE.", "TXT", "ist", "weg"}},
      {"a  b", 10, {"a b"}},
      {"eins\nzwei drei", 20, {"eins", "zwei drei"}},
      {"", 10, {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(word_lines(c.text, c.width), c.lines) << c.text << " in " << c.width;
  // The German explanation of a refused log on the 80 columns.
  const std::string refused =
      "Der Zugriff auf /home/anna/TAGE.TXT wird verweigert. Ist der Ordner schreibgeschützt, oder ist die Datei "
      "schreibgeschützt, ein Ordner oder eine Verknüpfung eines anderen Benutzers?";
  const std::vector<std::string> lines = word_lines(refused, grid_columns);
  std::string joined;
  for (const std::string& line : lines) joined += (joined.empty() ? "" : " ") + line;
  EXPECT_EQ(joined, refused) << "every break is at a space";
  EXPECT_EQ(lines[1].rfind("schreibgeschützt,", 0), 0u) << lines[1];
}

// ---- the one table ----

TEST(Explanations, EveryErrorADrillCanStopWithIsExplainedOnce) {
  // The numbers of the console, draw and tune strings, the counts, the
  // picture, the fill, and every file error the system's failures map to.
  std::set<int> numbers = {error_argument, 6, 53, 54, error_file_name, error_disk_full, 201};
  for (int e = 1; e < 200; ++e) numbers.insert(file_error(e));
  std::set<int> in_table;
  for (const ErrorExplanation& row : error_explanations) {
    EXPECT_TRUE(in_table.insert(row.error).second) << row.error << " is in the table twice";
    EXPECT_EQ(explanation_msgid(row.error), row.msgid);
  }
  EXPECT_EQ(in_table, numbers);
  EXPECT_EQ(explanation_msgid(1), nullptr);
}

TEST(Explanations, FileErrorsNameTheFileAndTheOthersNone) {
  const std::set<int> without_file = {error_argument, 6, 201};
  for (const ErrorExplanation& row : error_explanations) {
    SCOPED_TRACE(row.error);
    const std::string msgid = row.msgid;
    const size_t place = msgid.find(explanation_file_place);
    if (without_file.count(row.error)) {
      EXPECT_EQ(place, std::string::npos);
      EXPECT_EQ(explain_error(row.error, ""), msgid);
      continue;
    }
    ASSERT_NE(place, std::string::npos);
    EXPECT_EQ(msgid.find(explanation_file_place, place + 1), std::string::npos) << "one place for the file";
    std::string expected = msgid;
    expected.replace(place, explanation_file_place.size(), "/home/anna/TAGE.TXT");
    EXPECT_EQ(explain_error(row.error, "/home/anna/TAGE.TXT"), expected);
    EXPECT_EQ(explain_error(row.error, ""), "") << "no sentence with a hole in it";
  }
}

TEST(Explanations, FullPathTakesRelativeNamesFromTheCurrentFolder) {
  drills::testing::WorkDir dir;
  EXPECT_EQ(full_path("TAGE.TXT"), (dir.path() / "TAGE.TXT").string());
  EXPECT_EQ(full_path("/srv/TAGE.TXT"), "/srv/TAGE.TXT");
}

// ---- what the services name ----

TEST(ErrorScreen, LogThatCannotBeWrittenIsNamedWithItsFullPath) {
  drills::testing::WorkDir dir;
  VirtualPlatform platform;
  Console console(platform);
  console.screen_graphics();
  WrongAnswerLog log(console, "nowhere/tage.txt");
  EXPECT_EQ(end_of(platform, [&] { log.write_header("Pirolan", 1); }), 76);
  EXPECT_EQ(platform.error_explanation(), explain_error(76, (dir.path() / "NOWHERE/TAGE.TXT").string()));
  EXPECT_EQ(platform.error_line()->rfind("Error 76 at pgm-ctr: ", 0), 0u);
}

TEST(ErrorScreen, MissingPictureIsNamedWithTheCurrentFolder) {
  drills::testing::WorkDir dir;
  VirtualPlatform platform;
  platform.script_keys("J");
  EXPECT_EQ(run_program<sumquiz::Sumquiz>(platform), 1);
  EXPECT_EQ(platform.error_number(), 53);
  EXPECT_EQ(platform.error_explanation(), explain_error(53, (dir.path() / "bild.dat").string()));
}

}  // namespace
}  // namespace drills
