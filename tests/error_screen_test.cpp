// An error stop as the user meets it: the text screen with its error line
// is shown before the error is reported, and the report carries one line in
// plain words for the file errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/virtual/virtual_platform.h"
#include "program_end.h"
#include "services/console.h"
#include "services/log.h"
#include "services/speaker.h"
#include "sumquiz/sumquiz.h"
#include "work_dir.h"

namespace drills {
namespace {

using drills::testing::end_of;

TEST(ErrorScreen, TextScreenWithItsLineIsShownBeforeTheReportWithOrWithoutSound) {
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
    EXPECT_EQ(end_of(platform, [&] { console.stop_with_error(54, "Erklärung"); }), 54);

    ASSERT_EQ(shown_height, text_height);
    const Frame last = console.frame();
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), last.pixels.begin(), last.pixels.end()))
        << "the screen behind the report is not the final text screen";
    // Row 1 holds the error line, and only it: the explanation is not on
    // the screen.
    std::string row1, row2;
    for (int c = 1; c <= grid_columns; ++c) {
      row1.push_back(static_cast<char>(console.text_cell(1, c) & 0xFF));
      row2.push_back(static_cast<char>(console.text_cell(2, c) & 0xFF));
    }
    EXPECT_EQ(row1.substr(0, platform.error_line()->size()), *platform.error_line());
    EXPECT_EQ(row2, std::string(grid_columns, ' '));
    EXPECT_EQ(platform.error_explanation(), "Erklärung");
  }
}

TEST(ErrorScreen, ErrorWithoutExplanationReportsAnEmptyOne) {
  VirtualPlatform platform;
  Console console(platform);
  console.screen_graphics();
  EXPECT_EQ(end_of(platform, [&] { console.locate(31, 1); }), 5);
  EXPECT_EQ(platform.error_explanation(), "");
}

TEST(ErrorScreen, LogThatCannotBeWrittenIsNamedWithItsFullPath) {
  drills::testing::WorkDir dir;
  VirtualPlatform platform;
  Console console(platform);
  console.screen_graphics();
  WrongAnswerLog log(console, "nowhere/tage.txt");
  EXPECT_EQ(end_of(platform, [&] { log.write_header("Pirolan", 1); }), 76);
  EXPECT_EQ(platform.error_explanation(), "Die Datei für die falschen Antworten kann nicht geschrieben werden: " +
                                              (dir.path() / "NOWHERE/TAGE.TXT").string());
  EXPECT_EQ(platform.error_line()->rfind("Error 76 at pgm-ctr: ", 0), 0u);
}

TEST(ErrorScreen, MissingPictureIsNamedWithTheCurrentFolder) {
  drills::testing::WorkDir dir;
  VirtualPlatform platform;
  platform.script_keys("J");
  EXPECT_EQ(run_program<sumquiz::Sumquiz>(platform), 1);
  EXPECT_EQ(platform.error_number(), 53);
  EXPECT_EQ(platform.error_explanation(),
            "Die Bilddatei bild.dat fehlt: gesucht im aktuellen Ordner " + dir.path().string() + ".");
}

}  // namespace
}  // namespace drills
