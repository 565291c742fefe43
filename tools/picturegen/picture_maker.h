// The picture of the five children, drawn with the project's own services
// (draw strings and text in the font) on a virtual screen and read back as
// a picture file. Header-only, so the tests can compare the committed file
// with what is drawn now.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/virtual/virtual_platform.h"
#include "services/console.h"
#include "services/draw.h"
#include "services/font.h"
#include "sumquiz/picture.h"

namespace drills::picturegen {

namespace detail {

struct Child {
  std::string_view name;
  int height_cm;
  int weight_kg;
  int way_m;
  bool dress;
};

// The figures every answer of the drill rests on: Telm 16 cm taller and
// Kolvin 6 cm taller than Ruko, Femra 136 cm (her father, 50 cm taller,
// 186), Pimo 14 kg heavier than Femra, Kolvin and Pimo 96 kg together, all
// five 208 kg; ways of 70, 220 and 320 m for Telm, Pimo and Ruko. The rest
// is free.
constexpr std::array<Child, 5> children = {{
    {"Telm", 144, 44, 70, false},
    {"Ruko", 128, 36, 320, false},
    {"Pimo", 140, 46, 220, false},
    {"Femra", 136, 32, 450, true},
    {"Kolvin", 134, 50, 180, false},
}};

// Text cells of the table under the figures. The picture keeps to columns
// 1-46 and rows 1-27 there, and to the top right above the question box
// (rows 1-11, columns 47-69) for the school: everything else is painted over
// by the drill (question box, exit hint, cat figure).
constexpr int label_column = 2;
constexpr int first_slot_column = 11;
constexpr int slot_columns = 7;  // six for the text, one for the rule
constexpr int title_row = 1;
constexpr int name_row = 22;
constexpr int height_row = 24;
constexpr int weight_row = 25;
constexpr int way_row = 26;

// Pixels: the figures stand on the table's top line; two pixels a cm, so
// that 6 cm are still a clear 12 pixels.
constexpr int ground_y = 327;  // in row 21
constexpr double pixels_per_cm = 2.0;
constexpr int table_left = 3;
constexpr int label_rule_x = 76;    // in column 10
constexpr int header_rule_y = 360;  // in row 23
constexpr int table_bottom = 424;   // in row 27

inline int cell_x(int column) { return (column - 1) * 8; }

// The rule right of slot i, in the middle of the blank cell after its six
// text cells; the last child's is the table's right border, where its
// lines end.
inline int slot_rule_x(int i) { return cell_x(first_slot_column + (i + 1) * slot_columns - 1) + 4; }

inline std::string point(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }
inline std::string move(int x, int y) { return "bm" + point(x, y) + " "; }
inline std::string line_to(int x, int y) { return "m" + point(x, y) + " "; }
inline std::string line(int x1, int y1, int x2, int y2) { return move(x1, y1) + line_to(x2, y2); }

inline int round_px(double v) { return static_cast<int>(std::lround(v)); }

// A line figure `height` pixels tall from the ground, centred on x: an
// octagon head, a shirt or a dress, arms and legs.
inline std::string figure(int x, int height, bool dress) {
  const int top = ground_y - height;
  const int head = round_px(height / 7.5);  // width and height of the head
  const int flat = round_px(head * 0.42);   // the octagon's flat sides
  const int slant = (head - flat) / 2;      // and its slanted ones
  const int neck = top + flat + 2 * slant;
  const int shoulder = neck + 3;
  const int hip = top + round_px(height * 0.55);
  const int half_width = round_px(height * 0.055);
  const int arm = round_px(height * 0.3);
  const int reach = round_px(height * 0.035);
  const int stride = round_px(height * 0.06);
  const int foot = round_px(height * 0.03);

  std::string s = "c15 " + move(x - flat / 2, top);
  const std::string f = std::to_string(flat), d = std::to_string(slant);
  s += "r" + f + " f" + d + " d" + f + " g" + d + " l" + f + " h" + d + " u" + f + " e" + d + " ";
  // Eyes and a smile.
  const int eye_y = top + round_px(head * 0.4);
  const int eye_dx = round_px(head * 0.2);
  s += move(x - eye_dx, eye_y) + "r1 d1 l1 " + move(x + eye_dx - 1, eye_y) + "r1 d1 l1 ";
  const int mouth_y = top + round_px(head * 0.7);
  s += move(x - eye_dx, mouth_y - 1) + "f1 " + line_to(x + eye_dx - 1, mouth_y) + "e1 ";

  s += line(x, neck, x, shoulder);
  int leg_top = hip;
  int leg_dx = half_width / 2;
  if (dress) {
    const int hem = hip + round_px(height * 0.06);
    const int skirt = round_px(height * 0.1);
    s += move(x - half_width * 3 / 4, shoulder) + line_to(x + half_width * 3 / 4, shoulder) + line_to(x + skirt, hem) +
         line_to(x - skirt, hem) + line_to(x - half_width * 3 / 4, shoulder);
    leg_top = hem;
    leg_dx = skirt / 3;
    s += line(x - half_width * 3 / 4, shoulder, x - half_width - reach, shoulder + arm);
    s += line(x + half_width * 3 / 4, shoulder, x + half_width + reach, shoulder + arm);
  } else {
    const int waist = half_width * 4 / 5;
    s += move(x - half_width, shoulder) + line_to(x + half_width, shoulder) + line_to(x + waist, hip) +
         line_to(x - waist, hip) + line_to(x - half_width, shoulder);
    s += line(x - half_width, shoulder, x - half_width - reach, shoulder + arm);
    s += line(x + half_width, shoulder, x + half_width + reach, shoulder + arm);
  }
  s += line(x - leg_dx, leg_top, x - stride, ground_y - 1) + "l" + std::to_string(foot) + " ";
  s += line(x + leg_dx, leg_top, x + stride, ground_y - 1) + "r" + std::to_string(foot) + " ";
  return s;
}

// The school the ways lead to, above the question box.
inline std::string school() {
  std::string s = "c15 ";
  s += move(392, 78) + "r140 d92 l140 u92 ";                           // the building
  s += move(386, 78) + line_to(462, 26) + line_to(538, 78) + "l152 ";  // the roof
  s += move(452, 134) + "r20 d36 l20 u36 ";                            // the door
  for (int wx : {402, 492}) s += move(wx, 124) + "r28 d22 l28 u22 " + move(wx + 14, 124) + "d22 ";
  s += move(462, 26) + "u16 r14 d6 l14 ";  // a flag on the roof
  return s;
}

inline std::string table() {
  const int right = slot_rule_x(static_cast<int>(children.size()) - 1);
  std::string s = "c15 ";
  s += line(table_left, ground_y, right, ground_y);
  s += line(table_left, header_rule_y, right, header_rule_y);
  s += line(table_left, table_bottom, right, table_bottom);
  s += line(table_left, ground_y, table_left, table_bottom);
  s += line(label_rule_x, ground_y, label_rule_x, table_bottom);
  for (size_t i = 0; i < children.size(); ++i) {
    const int x = slot_rule_x(static_cast<int>(i));
    s += line(x, ground_y, x, table_bottom);
  }
  return s;
}

inline void print_at(Console& console, int row, int column, std::string_view text) {
  console.locate(row, column);
  console.print_text(text);
}

inline void paint(Console& console) {
  console.screen_graphics();
  console.clear_screen();
  console.set_color(15);

  draw(console, table());
  for (size_t i = 0; i < children.size(); ++i) {
    const Child& c = children[i];
    const int column = first_slot_column + static_cast<int>(i) * slot_columns;
    const int centre = cell_x(column) + 24;  // the middle of the slot's six text cells
    draw(console, figure(centre, round_px(c.height_cm * pixels_per_cm), c.dress));
  }
  draw(console, school());

  print_at(console, title_row, label_column, "Die fünf Kinder: Größe, Gewicht und Schulweg"_cp437);
  print_at(console, 7, 57, "SCHULE");
  print_at(console, name_row, label_column, "Name");
  print_at(console, height_row, label_column, "Größe"_cp437);
  print_at(console, weight_row, label_column, "Gewicht");
  print_at(console, way_row, label_column, "Schulweg");
  for (size_t i = 0; i < children.size(); ++i) {
    const Child& c = children[i];
    const int column = first_slot_column + static_cast<int>(i) * slot_columns;
    print_at(console, name_row, column, c.name);
    print_at(console, height_row, column, std::to_string(c.height_cm) + " cm");
    print_at(console, weight_row, column, std::to_string(c.weight_kg) + " kg");
    print_at(console, way_row, column, std::to_string(c.way_m) + " m");
  }
}

constexpr int frame_bytes = 38400;  // 480 rows of 80 bytes

// The picture file of the screen as drawn: white pixels are 1-bits.
inline std::vector<uint8_t> picture_file(const Console& console) {
  std::vector<uint8_t> out = {
      sumquiz::picture_magic,
      static_cast<uint8_t>(sumquiz::display_segment & 0xFF),
      static_cast<uint8_t>(sumquiz::display_segment >> 8),
      0,
      0,
      static_cast<uint8_t>(frame_bytes & 0xFF),
      static_cast<uint8_t>(frame_bytes >> 8),
  };
  for (int k = 0; k < frame_bytes; ++k) {
    uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) {
      if (console.pixel(8 * (k % 80) + i, k / 80) == 15) byte |= static_cast<uint8_t>(0x80 >> i);
    }
    out.push_back(byte);
  }
  out.push_back(sumquiz::picture_end_mark);
  return out;
}

inline std::vector<uint8_t> make_picture() {
  VirtualPlatform platform;
  Console console(platform);
  if (run_program([&] { paint(console); }) != 0) {
    throw std::runtime_error("drawing the picture failed: " + platform.error_line().value_or("?"));
  }
  return picture_file(console);
}

}  // namespace detail

inline std::vector<uint8_t> make_picture() { return detail::make_picture(); }

}  // namespace drills::picturegen
