#include "services/font.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace drills {
namespace {

using Glyph = std::array<uint8_t, glyph_height>;

// Glyphs the programs depend on, as the VGA ROM has them. 'A' pinned whole
// catches a shifted baseline or a mirrored bit order at once.
TEST(FontGlyphs, PinnedGlyphs) {
  const Glyph blank{};
  Glyph full;
  full.fill(0xFF);
  struct Case {
    int code;
    Glyph rows;
  };
  const Case cases[] = {
      {0x00, blank},
      {0x20, blank},
      {0xFF, blank},
      {0xDB, full},  // "█"
      {0x41, {0, 0, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0xC6, 0, 0, 0, 0}},
      {0xC4, {0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},                 // "─"
      {0xCD, {0, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},              // "═"
      {0xFE, {0, 0, 0, 0, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0}},           // "■"
      {0x5F, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0}},                 // "_"
      {0xE1, {0, 0, 0x78, 0xCC, 0xCC, 0xCC, 0xD8, 0xCC, 0xC6, 0xC6, 0xC6, 0xCC}},  // "ß"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(font_glyphs[c.code], c.rows) << "code " << c.code;
  }
}

// Box-drawing lines must meet their neighbours: the horizontal strokes of
// "─", "┼", "├" and "┤" lie on one row and reach the cell edge they point
// to, and "│" runs the full height on the columns of the vertical strokes.
TEST(FontGlyphs, LinesJoinAcrossCells) {
  const std::pair<int, uint8_t> row7[] = {{0xC4, 0xFF}, {0xC5, 0xFF}, {0xC3, 0x1F}, {0xB4, 0xF8}};
  for (auto [code, row] : row7) EXPECT_EQ(font_glyphs[code][7], row) << "code " << code;
  for (int y = 0; y < glyph_height; ++y) EXPECT_EQ(font_glyphs[0xB3][y], 0x18) << "row " << y;
}

TEST(Utf8ToCp437, Conversions) {
  struct Case {
    std::string_view utf8;
    std::optional<std::string> cp437;
  };
  const Case cases[] = {
      {"ß", "\xE1"},
      {"■", "\xFE"},
      {"█", "\xDB"},
      {"─", "\xC4"},
      {"Ä", "\x8E"},
      {"heißt", "hei\xE1t"},
      {"", ""},
      {"\t\r", "\t\r"},  // typed control keys stand for themselves
      {"⌂", "\x7F"},
      {"\xC2\xA0", "\xFF"},            // no-break space, the last code
      {"☺", "\x01"},                   // the graphic characters of 1-31
      {"€", std::nullopt},             // not in the code page
      {"a\x80", std::nullopt},         // stray continuation byte
      {"\xC3", std::nullopt},          // sequence cut short
      {"\xC3(", std::nullopt},         // continuation byte missing
      {"\xC1\x81", std::nullopt},      // overlong "A"
      {"\xE0\x83\x9F", std::nullopt},  // overlong "ß"
      {"\xED\xA0\x80", std::nullopt},  // a surrogate
      {"\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_to_cp437(c.utf8), c.cp437) << '"' << c.utf8 << '"';
  }
}

TEST(Utf8ToCp437, AgreesWithTheLiteral) {
  EXPECT_EQ(utf8_to_cp437("Der Tag nach dem Freitag heißt"), std::string("Der Tag nach dem Freitag heißt"_cp437));
}

TEST(Cp437ToUtf8, EveryCodeRoundTrips) {
  std::string all;
  for (int code = 0; code < 256; ++code) all.push_back(static_cast<char>(code));
  EXPECT_EQ(utf8_to_cp437(cp437_to_utf8(all)), all);
  EXPECT_EQ(cp437_to_utf8("\xE1\xC4\xCD\x0A\x7F"), "ß─═\n\x7F");
}

}  // namespace
}  // namespace drills
