// The picture screen: the cat figure drawn over the picture, and the
// committed picture, whose labels must make every answer right.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/virtual/virtual_platform.h"
#include "screen_reader.h"
#include "sumquiz/picture.h"
#include "sumquiz/sumquiz.h"
#include "tools/picturegen/picture_maker.h"
#include "work_dir.h"

namespace drills::sumquiz {
namespace {

using drills::testing::read_file;
using drills::testing::write_file;

namespace fs = std::filesystem;
using drills::testing::read_text;
using drills::testing::Shot;

// Points into the source tree because a plain "bild.dat" in the current directory is the copy that
// question_one writes.
const fs::path committed_picture = fs::path(DRILLS_SOURCE_DIR) / "sumquiz" / "bild.dat";

// A full-screen picture file of these 38,400 frame-buffer bytes.
std::string picture_of(const std::vector<uint8_t>& data) {
  // The last two header bytes, low byte first, give the length: 0x9600 = 38,400, which is 640 x
  // 480 / 8, one bit per pixel.
  std::string file = {'\xFD', '\x00', '\xA0', '\x00', '\x00', '\x00', '\x96'};
  file.append(data.begin(), data.end());
  return file + '\x1A';
}

class PictureScreen : public ::testing::Test {
 protected:
  // The screen of question 1 with this picture file.
  Shot question_one(const std::string& picture) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program opens it.
    std::ofstream("bild.dat", std::ios::binary) << picture;
    VirtualPlatform platform;
    std::vector<Shot> shots;
    // Takes one shot per key wait: the first before 'j' is read, the second at question 1. With no
    // further key scripted the run ends there, so the last shot is the wanted screen.
    platform.on_key_wait = [&shots](const Frame& f) { shots.push_back(Shot::of(f)); };
    platform.script_keys({{'j', false}});
    EXPECT_EQ(run_program<Sumquiz>(platform), 0);
    EXPECT_EQ(shots.size(), 2u);
    return shots.back();
  }

  drills::testing::WorkDir work_;
};

// The figure as its path runs, stroke by stroke: each point is reached by
// a straight line (all of them level, upright or at 45 degrees) in the
// colour given, both end points included.
struct Stroke {
  int x, y;
  uint8_t colour;
};

// The order of the strokes is part of the result. A stroke repaints the point where the one before
// it ended, so a colour-0 move away from a white line removes that line's last pixel: going from
// (566, 51) to (566, 59) clears (566, 51).
std::vector<Stroke> figure_path() {
  std::vector<Stroke> p;
  auto to = [&p](uint8_t colour, std::initializer_list<std::pair<int, int>> points) {
    for (auto [x, y] : points) p.push_back({x, y, colour});
  };
  // clang-format off
  to(15, {{566, 51}, {563, 51}, {563, 81}, {608, 81}, {608, 51}, {605, 51}, {605, 36}, {590, 51}, {581, 51},
          {566, 36}, {566, 51}});
  // clang-format on
  to(0, {{566, 59}, {572, 59}});
  to(15, {{577, 59}});
  to(0, {{593, 59}});
  to(15, {{598, 59}});
  to(0, {{598, 67}, {585, 67}});
  to(15, {{582, 64}, {588, 64}, {585, 67}});
  to(15, {{585, 71}, {580, 76}, {585, 71}, {590, 76}});
  to(0, {{590, 66}, {600, 66}});
  // Right whiskers, top to bottom: each goes out to x = 615 and back to x = 600. The colour-0 step
  // down to the next one clears the root of the whisker just drawn, so (600, 66) and (600, 69) end
  // up dark.
  for (int y : {66, 69, 72}) {
    if (y != 66) to(0, {{600, y}});
    to(15, {{615, y - 15}, {600, y}});
  }
  // This long move along row 72 also cuts the mouth drawn before it, at (584, 72) and (586, 72).
  to(0, {{570, 72}});
  // Left whiskers run bottom to top, so here (570, 72) and (570, 69) are cleared, while (570, 66),
  // where the path ends, stays white.
  for (int y : {72, 69, 66}) {
    if (y != 72) to(0, {{570, y}});
    to(15, {{555, y - 15}, {570, y}});
  }
  return p;
}

// Paints the path onto 640x480 indices, starting from the ear's tip.
void paint_path(std::vector<uint8_t>& pixels) {
  int x = 566, y = 36;
  for (const Stroke& s : figure_path()) {
    // The longer side counts the steps. From (605, 36) to (590, 51) that is 15, one pixel in x and
    // y per step. The integer division below is exact because every stroke is level, upright or at
    // 45 degrees.
    const int steps = std::max(std::abs(s.x - x), std::abs(s.y - y));
    for (int i = 0; i <= steps; ++i) {
      // A stroke to the point it starts from has 0 steps; the test avoids dividing by zero and one
      // pixel is painted.
      const int px = x + (steps ? (s.x - x) * i / steps : 0);
      const int py = y + (steps ? (s.y - y) * i / steps : 0);
      pixels[static_cast<size_t>(py) * screen_width + px] = s.colour;
    }
    x = s.x;
    y = s.y;
  }
}

// Colour 0 cannot be told from the empty background here, so this test compares the white pixels
// and a few points that the colour-0 strokes cleared.
TEST_F(PictureScreen, FigureOnAnEmptyPicture) {
  const Shot s = question_one(picture_of(std::vector<uint8_t>(38400, 0)));
  std::vector<uint8_t> want(s.pixels.size(), 0);
  paint_path(want);
  int white = 0;
  for (int y = 0; y < graphics_height; ++y) {
    for (int x = 0; x < screen_width; ++x) {
      if (s.at(x, y) != 15) continue;
      ++white;
      // The box is the extent of the path: whisker tips at x = 555 and 615, ear tips at y = 36,
      // base line at y = 81. White anywhere else on the screen, texts included, fails.
      EXPECT_TRUE(x >= 555 && x <= 615 && y >= 36 && y <= 81) << x << "," << y;
      EXPECT_EQ(want[static_cast<size_t>(y) * screen_width + x], 15) << x << "," << y;
    }
  }
  // Each white pixel on the screen was found in the path above; equal counts on both sides then
  // prove that none of the path's white pixels is missing.
  EXPECT_EQ(white, 297);
  EXPECT_EQ(std::count(want.begin(), want.end(), 15), 297);
  // The colour-0 strokes took these off the white ones.
  // clang-format off
  for (auto [x, y] : {std::pair{566, 51}, {577, 59}, {598, 59}, {584, 72}, {586, 72}, {590, 76}, {600, 66},
                      {600, 69}, {600, 72}, {570, 72}, {570, 69}}) {
    // clang-format on
    EXPECT_EQ(s.at(x, y), 0) << x << "," << y;
  }
}

TEST_F(PictureScreen, FigureCutsThroughAStripedPicture) {
  // Every even pixel row white, every odd one colour 0.
  std::vector<uint8_t> data(38400);
  // A pixel row takes 80 bytes (640 / 8): bytes 0-79 are row 0 and white, bytes 80-159 are row 1
  // and dark.
  for (size_t k = 0; k < data.size(); ++k) data[k] = (k / 80) % 2 == 0 ? 0xFF : 0x00;
  const Shot s = question_one(picture_of(data));
  std::vector<uint8_t> want(s.pixels.size());
  for (int y = 0; y < graphics_height; ++y) {
    std::fill_n(want.begin() + static_cast<long>(y) * screen_width, screen_width, y % 2 == 0 ? 15 : 0);
  }
  // Painted after the stripes, as the program draws the figure over the loaded picture; the other
  // order would wipe the figure out.
  paint_path(want);
  // Rows 1-11 right of column 67 hold only the picture and the figure.
  for (int y = 0; y < 11 * 16; ++y) {
    for (int x = 67 * 8; x < screen_width; ++x) {
      EXPECT_EQ(s.at(x, y), want[static_cast<size_t>(y) * screen_width + x]) << x << "," << y;
    }
  }
  // Row 56 is even, so white without the figure; the stroke from (566, 51) to (566, 59) must
  // darken it. Row 61 is odd and dark, and the left side at x = 563 must whiten it.
  EXPECT_EQ(s.at(566, 56), 0) << "a colour-0 stroke across a white stripe";
  EXPECT_EQ(s.at(563, 61), 15) << "a white stroke across a colour-0 stripe";
}

TEST_F(PictureScreen, CommittedPictureIsWhatTheMakerDraws) {
  const std::vector<uint8_t> drawn = picturegen::make_picture();
  // Compared inside EXPECT_TRUE, so a mismatch prints the hint below and not two binary strings.
  EXPECT_TRUE(read_file(committed_picture) == std::string(drawn.begin(), drawn.end()))
      << "rewrite it: cmake --build <dir> --target picture";
}

// Loads the picture straight into a console and does not run the program, so the pixels tested are
// the picture's own, without figure, box or texts.
TEST_F(PictureScreen, CommittedPictureKeepsClearOfWhatIsPaintedOver) {
  VirtualPlatform platform;
  Console console(platform);
  console.screen_graphics();
  load_picture(console, committed_picture.string());
  struct Area {
    const char* name;
    int first_row, last_row, first_column, last_column;
  };
  // Text cells, counted from 1 with both ends included, 8 pixels wide and 16 high. The figure's
  // area becomes x 552-615 and y 32-95, which holds the whole path.
  for (const Area& a : {Area{"question box", 12, 21, 47, 79}, Area{"exit hint", 28, 28, 47, 61},
                        Area{"figure", 3, 6, 70, 77}, Area{"result texts", 22, 23, 47, 79}}) {
    for (int y = (a.first_row - 1) * 16; y < a.last_row * 16; ++y) {
      for (int x = (a.first_column - 1) * 8; x < a.last_column * 8; ++x) {
        ASSERT_EQ(console.pixel(x, y), 0) << a.name << " at " << x << "," << y;
      }
    }
  }
}

// The labels of the picture as read from the screen: for each child its
// height, weight and way.
struct Figures {
  int height_cm = 0, weight_kg = 0, way_m = 0;
};

// Reads the digits that start exactly at this 0-based column, then requires a blank and the unit:
// "142 cm" gives 142. Without a digit there the test is marked failed and 0 is returned, so the
// caller goes on.
int number_at(const std::string& row, size_t column, std::string_view unit) {
  size_t i = column;
  int value = 0;
  bool any = false;
  while (i < row.size() && std::isdigit(static_cast<unsigned char>(row[i]))) {
    value = value * 10 + (row[i++] - '0');
    any = true;
  }
  EXPECT_TRUE(any) << "no number at column " << column + 1 << " of \"" << row << "\"";
  EXPECT_EQ(row.substr(i, unit.size() + 1), " " + std::string(unit)) << row;
  return value;
}

// Starts behind each "] ", so the option's own number is skipped, and stoi stops at the unit: "[1]
// 16 cm   [2] 12 cm  [3] 13 cm" gives 16, 12, 13.
std::vector<int> option_values(std::string_view options) {
  std::vector<int> values;
  for (size_t at = options.find("] "); at != std::string_view::npos; at = options.find("] ", at + 1)) {
    values.push_back(std::stoi(std::string(options.substr(at + 2))));
  }
  return values;
}

TEST_F(PictureScreen, LabelsOnTheScreenMakeEveryAnswerRight) {
  const Shot s = question_one(read_file(committed_picture));
  std::vector<std::string> rows;
  for (int row = 1; row <= 30; ++row) rows.push_back(read_text(s, row, 1, 80));

  const std::vector<std::string> names = {"Telm", "Ruko", "Pimo", "Femra", "Kolvin"};
  auto name_row = std::find_if(rows.begin(), rows.end(), [&](const std::string& r) {
    return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return r.find(n) != r.npos; });
  });
  ASSERT_NE(name_row, rows.end()) << "a row with all five names";
  // The rows of the table below the names, by the label in front.
  auto labelled = [&](std::string_view label) -> const std::string& {
    // A label counts only if it stands left of the first name, so the same word elsewhere in a row
    // is not taken for a table row.
    auto it = std::find_if(name_row + 1, rows.end(), [&](const std::string& r) {
      const size_t at = r.find(label);
      return at != r.npos && at < name_row->find(names[0]);
    });
    EXPECT_NE(it, rows.end()) << label;
    // The failure is already recorded; the first row is returned so that the reference stays
    // valid.
    return it == rows.end() ? rows.front() : *it;
  };
  // The rows hold code page 437 bytes, in which ö and ß take one byte each; a UTF-8 literal would
  // not be found.
  const std::string& heights = labelled("Größe"_cp437);
  const std::string& weights = labelled("Gewicht");
  const std::string& ways = labelled("Schulweg");

  std::map<std::string, Figures> f;
  for (const std::string& n : names) {
    const size_t column = name_row->find(n);
    // Each number must be left-aligned with its child's name, since the name's column is where
    // reading starts.
    f[n] = {number_at(heights, column, "cm"), number_at(weights, column, "kg"), number_at(ways, column, "m")};
  }
  const Figures &telm = f["Telm"], &ruko = f["Ruko"], &pimo = f["Pimo"], &femra = f["Femra"], &kolvin = f["Kolvin"];

  // What each question asks, worked out from the labels.
  const std::array<int, 9> answers = {
      telm.height_cm - ruko.height_cm,
      pimo.weight_kg - femra.weight_kg,
      kolvin.weight_kg + pimo.weight_kg,
      pimo.way_m - telm.way_m,
      femra.height_cm + 50,
      telm.way_m + ruko.way_m + pimo.way_m,
      femra.weight_kg + pimo.weight_kg + telm.weight_kg + kolvin.weight_kg + ruko.weight_kg,
      100 - telm.way_m,
      kolvin.height_cm - ruko.height_cm,
  };
  for (size_t q = 0; q < question_set.size(); ++q) {
    const std::vector<int> options = option_values(question_set[q].options);
    ASSERT_EQ(options.size(), 3u) << q + 1;
    // The expected key '1' to '3' becomes an index from 0: '2' selects the second option.
    const auto right = static_cast<size_t>(question_set[q].expected[0] - '1');
    for (size_t o = 0; o < options.size(); ++o) {
      // Checks both directions: the expected option must equal the answer, and the two others must
      // differ from it, so a picture that makes two options right fails too.
      EXPECT_EQ(options[o] == answers[q], o == right) << "question " << q + 1 << ", option " << o + 1;
    }
  }
}

TEST_F(PictureScreen, FiguresStandInProportionToTheirHeights) {
  const Shot s = question_one(read_file(committed_picture));
  // Each child's figure stands above its name: the top of the figure is the
  // first white pixel in the name's columns.
  struct Child {
    const char* name;
    int top = 0, height_cm = 0;
  };
  std::vector<Child> children = {{"Telm"}, {"Ruko"}, {"Pimo"}, {"Femra"}, {"Kolvin"}};
  int name_row = 0;
  for (int row = 1; row <= 30 && !name_row; ++row) {
    if (read_text(s, row, 1, 80).find("Kolvin") != std::string::npos) name_row = row;
  }
  ASSERT_GT(name_row, 0);
  const std::string names = read_text(s, name_row, 1, 80);
  // The first row below the names that contains "cm" is taken as the heights. If there is none,
  // all heights stay 0 and the check for a difference between tallest and shortest fails.
  for (int row = name_row + 1; row <= 30; ++row) {
    const std::string r = read_text(s, row, 1, 80);
    if (r.find("cm") == std::string::npos) continue;
    for (Child& c : children) c.height_cm = std::stoi(r.substr(names.find(c.name)));
    break;
  }
  for (Child& c : children) {
    const int x0 = static_cast<int>(names.find(c.name)) * 8;
    c.top = -1;
    // Skips the top text row and stops one full row above the names: with the names in row 20, y
    // ends at 287 and the names begin at 304.
    for (int y = 16; y < (name_row - 2) * 16 && c.top < 0; ++y) {
      // 48 pixels are six columns, the length of the longest name, Kolvin.
      for (int x = x0; x < x0 + 48; ++x) {
        if (s.at(x, y) == 15) {
          c.top = y;
          break;
        }
      }
    }
    ASSERT_GT(c.top, 0) << c.name;
  }
  // Tops on one straight line through the tallest and the shortest.
  const auto [low, high] = std::minmax_element(
      children.begin(), children.end(), [](const Child& a, const Child& b) { return a.height_cm < b.height_cm; });
  // Also keeps the division below from dividing by zero.
  ASSERT_GT(high->height_cm, low->height_cm);
  // A taller child has a smaller y at its top, hence low minus high. Tops at 200 and 120 for 120
  // and 160 cm give 2 pixels per cm, so a child of 140 cm is expected at 160.
  const double px_per_cm = double(low->top - high->top) / (high->height_cm - low->height_cm);
  EXPECT_GT(px_per_cm, 1.0) << "a clear difference for every cm";
  for (const Child& c : children) {
    // The tolerance leaves room for tops rounded to whole pixels.
    EXPECT_NEAR(c.top, low->top - (c.height_cm - low->height_cm) * px_per_cm, 1.5) << c.name;
  }
}

}  // namespace
}  // namespace drills::sumquiz
