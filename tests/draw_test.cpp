// Draw strings on a fresh graphics screen: the pixels and the pen each string
// leaves, its fills, its errors, and its calls through variable references.
#include "services/draw.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/virtual/virtual_platform.h"
#include "program_end.h"
#include "services/console.h"

namespace drills {
namespace {

// A rectangle of one colour, painted onto the expected screen in order.
struct Paint {
  int x1, y1, x2, y2;
  uint8_t colour;
};

Paint dot(int x, int y, uint8_t colour = 15) { return {x, y, x, y, colour}; }

// The edge of a rectangle, one pixel wide.
std::vector<Paint> outline(int x1, int y1, int x2, int y2, uint8_t colour) {
  return {{x1, y1, x2, y1, colour}, {x1, y2, x2, y2, colour}, {x1, y1, x1, y2, colour}, {x2, y1, x2, y2, colour}};
}

std::vector<Paint> operator+(std::vector<Paint> a, const std::vector<Paint>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class DrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console.screen_graphics();
    console.clear_screen();
  }

  // Runs fn, which must end the program with an error; returns its number.
  int error_of(const std::function<void()>& fn) { return drills::testing::end_of(platform, fn); }

  // The whole screen against index 0 with the paints laid on it; reports the
  // first few differing pixels.
  void expect_screen(const std::vector<Paint>& paints) {
    std::vector<uint8_t> want(static_cast<size_t>(screen_width) * graphics_height, 0);
    for (const Paint& p : paints) {
      for (int y = p.y1; y <= p.y2; ++y) {
        for (int x = p.x1; x <= p.x2; ++x) want[static_cast<size_t>(y) * screen_width + x] = p.colour;
      }
    }
    int wrong = 0;
    for (int y = 0; y < graphics_height; ++y) {
      for (int x = 0; x < screen_width; ++x) {
        const int got = console.pixel(x, y), expected = want[static_cast<size_t>(y) * screen_width + x];
        if (got != expected && ++wrong <= 5)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << got << ", not " << expected;
      }
    }
    EXPECT_EQ(wrong, 0) << "pixels differ";
  }

  std::span<uint8_t> surface() { return console.surface(); }
  void set(int x, int y, uint8_t c) { surface()[static_cast<size_t>(y) * screen_width + x] = c; }

  VirtualPlatform platform;
  Console console{platform};
};

// ---- strings against pixels and pen ----

struct DrawCase {
  const char* name;
  std::string commands;
  std::vector<Paint> pixels;  // on index 0; everything else stays 0
  int pen_x, pen_y;
  int colour = 15;
};

class DrawCases : public DrawTest, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(DrawCases, LeavesPixelsAndPen) {
  const DrawCase& c = GetParam();
  draw(console, c.commands);
  expect_screen(c.pixels);
  EXPECT_EQ(console.draw_state().pen_x, c.pen_x);
  EXPECT_EQ(console.draw_state().pen_y, c.pen_y);
  EXPECT_EQ(console.draw_state().color, c.colour);
}

const std::vector<Paint> square = outline(1, 1, 31, 31, 15);

INSTANTIATE_TEST_SUITE_P(
    Draw, DrawCases,
    ::testing::Values(
        DrawCase{"Square", "bm1,1 c15 d30 r30 u30 l30", square, 1, 1},
        DrawCase{"RingFilled", "bm1,1 c15 d30 r30 u30 l30 bm2,2 c7 d28 r28 u28 l28 bm3,3 p4,7",
                 square + outline(2, 2, 30, 30, 7) + std::vector<Paint>{{3, 3, 29, 29, 4}}, 3, 3, 7},
        DrawCase{"BlankBeforeNumber", "bm10,40 u 28", {{10, 12, 10, 40, 15}}, 10, 12},
        DrawCase{"BlankAfterBM", "bm 609,3", {}, 609, 3},
        DrawCase{"BlanksAroundComma", "bm 7 , 9 ;r1", {{7, 9, 8, 9, 15}}, 8, 9},
        DrawCase{"NumberEndsAtLetter", "bm10,10 r5c4 d8", {{10, 10, 15, 10, 15}, {15, 10, 15, 18, 4}}, 15, 18, 4},
        DrawCase{"DefaultCountIsOne", "bm10,10 u", {{10, 9, 10, 10, 15}}, 10, 9},
        DrawCase{"ZeroSetsPenPixel", "bm10,10 u0", {dot(10, 10)}, 10, 10},
        DrawCase{"BlindThroughSeparators", "b , ;\t\n m5,5", {}, 5, 5},
        DrawCase{"KeepPen", "bm10,10 nr10", {{10, 10, 20, 10, 15}}, 10, 10},
        DrawCase{"BlindAndKeepPen", "bm10,10 bnr10 r1", {{10, 10, 11, 10, 15}}, 11, 10},
        DrawCase{"AnyCommandClearsBlind", "bm10,10 b c4 r3", {{10, 10, 13, 10, 4}}, 13, 10, 4},
        DrawCase{"ColourModSixteen", "c16 bm3,3 r2 c18", {{3, 3, 5, 3, 0}}, 5, 3, 2},
        DrawCase{"UpperCase", "BM10,10 C4 R2", {{10, 10, 12, 10, 4}}, 12, 10, 4},
        DrawCase{
            "Diagonals",
            "bm20,20 e2 f2 g2 h2",
            {dot(20, 20), dot(21, 19), dot(22, 18), dot(23, 19), dot(24, 20), dot(23, 21), dot(22, 22), dot(21, 21)},
            20,
            20},
        DrawCase{"NegativeCountsReverse", "bm20,20 r-2 u-1", {{18, 20, 20, 20, 15}, dot(18, 21)}, 18, 21},
        DrawCase{"RelativeM",
                 "bm100,100 m+10,-5",
                 {dot(100, 100), dot(101, 99), dot(102, 99), dot(103, 98), dot(104, 98), dot(105, 97), dot(106, 97),
                  dot(107, 96), dot(108, 96), dot(109, 95), dot(110, 95)},
                 110,
                 95},
        DrawCase{"AbsoluteMOffScreen", "bm10,-5", {}, 10, -5},
        DrawCase{"SignedXMakesMRelative", "bm-20,5", {}, 300, 245},
        DrawCase{"SteepLineFromLeftEnd",
                 "bm10,10 m+3,-7",
                 {dot(10, 10), dot(10, 9), dot(11, 8), dot(11, 7), dot(12, 6), dot(12, 5), dot(13, 4), dot(13, 3)},
                 13,
                 3},
        DrawCase{"SteepLineDrawnLeftwards",
                 "bm13,3 m-3,7",
                 {dot(10, 10), dot(10, 9), dot(11, 8), dot(11, 7), dot(12, 6), dot(12, 5), dot(13, 4), dot(13, 3)},
                 10,
                 10},
        DrawCase{"ScaleOneQuarter", "s1 bm10,10 r3", {dot(10, 10)}, 10, 10},
        DrawCase{"ScaleTruncatesTowardZero", "s3 bm10,10 l1 r5", {{10, 10, 13, 10, 15}}, 13, 10},
        DrawCase{"ScaleDoubles", "s8 bm10,10 d3", {{10, 10, 10, 16, 15}}, 10, 16},
        DrawCase{"AbsoluteMIgnoresScaleAndAngle", "s8 a1 bm10,10 m12,10", {{10, 10, 12, 10, 15}}, 12, 10},
        DrawCase{"QuarterAngleTurnsRUp", "a1 bm10,10 r5", {{10, 5, 10, 10, 15}}, 10, 5},
        DrawCase{"TurnAngleMinus90", "ta-90 bm10,10 r5", {{10, 10, 10, 15, 15}}, 10, 15},
        DrawCase{"HalfTurn", "a2 bm10,10 u3", {{10, 10, 10, 13, 15}}, 10, 13},
        DrawCase{"TurnAngle360IsNone", "ta360 bm10,10 r2", {{10, 10, 12, 10, 15}}, 12, 10},
        DrawCase{"TurnAngle45Rounds",
                 "ta45 bm10,10 r10",
                 {dot(10, 10), dot(11, 9), dot(12, 8), dot(13, 7), dot(14, 6), dot(15, 5), dot(16, 4), dot(17, 3)},
                 17,
                 3},
        DrawCase{"CutAtLeftEdge", "bm5,5 l10", {{0, 5, 5, 5, 15}}, -5, 5},
        DrawCase{"CutAtCorner", "bm2,2 h5", {dot(0, 0), dot(1, 1), dot(2, 2)}, -3, -3},
        DrawCase{"CutAtBottomRight",
                 "bm635,470 f20",
                 {dot(635, 470), dot(636, 471), dot(637, 472), dot(638, 473), dot(639, 474)},
                 655,
                 490},
        DrawCase{"WhollyOutside", "bm-330,-250 r5 d20", {}, -5, 10},
        DrawCase{"CrossesTheScreen", "bm-420,-237 r1000", {{0, 3, 639, 3, 15}}, 900, 3},
        DrawCase{"PenWrapsAt16Bits", "bm32767,0 br1", {}, -32768, 0},
        DrawCase{"FillWithoutBoundary", "bm100,100 p4,15", {{0, 0, 639, 479, 4}}, 100, 100},
        DrawCase{"FillOnBoundaryDoesNothing", "bm1,1 c7 r3 bm2,1 p4,7", {{1, 1, 4, 1, 7}}, 2, 1, 7},
        DrawCase{"FillWithPenOffScreen", "bm-321,-235 p4,15", {}, -1, 5}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- fills of concave outlines ----

// A U: the outline of x 10-50, y 10-40 with a notch x 20-40, y 10-30 cut
// from the top. A fill started in the left arm must climb the right arm.
constexpr std::string_view u_outline = "bm10,10 c15 r10 d20 r20 u20 r10 d30 l40 u30";
const std::vector<Paint> u_edges = {{10, 10, 20, 10, 15}, {20, 10, 20, 30, 15}, {20, 30, 40, 30, 15},
                                    {40, 10, 40, 30, 15}, {40, 10, 50, 10, 15}, {50, 10, 50, 40, 15},
                                    {10, 40, 50, 40, 15}, {10, 10, 10, 40, 15}};

TEST_F(DrawTest, FillClimbsBothArmsOfAU) {
  draw(console, u_outline);
  draw(console, "bm15,12 p4,15");
  expect_screen(u_edges + std::vector<Paint>{{11, 11, 19, 39, 4}, {11, 31, 49, 39, 4}, {41, 11, 49, 39, 4}});
}

TEST_F(DrawTest, FillReachesEveryBayOfAComb) {
  // Teeth hang from the top edge: the fill enters each bay from below.
  draw(console, "bm10,10 c15 r60 d30 l60 u30");
  for (int x = 20; x <= 60; x += 10) draw(console, "bm" + std::to_string(x) + ",10 d25");
  draw(console, "bm15,38 p2,15");
  std::vector<Paint> want = outline(10, 10, 70, 40, 15);
  want.push_back({11, 11, 69, 39, 2});
  for (int x = 20; x <= 60; x += 10) want.push_back({x, 10, x, 35, 15});
  expect_screen(want);
}

TEST_F(DrawTest, FillWithZeroLooksOnlyOneWayFromItsSeed) {
  // The U filled green, then emptied with colour 0 from the left arm: runs
  // found below the seed only look further down, so the bottom is emptied
  // but the right arm, reached only by looking up, keeps its green.
  draw(console, u_outline);
  draw(console, "bm15,12 p2,15 p0,15");
  expect_screen(u_edges + std::vector<Paint>{{41, 11, 49, 30, 2}});
}

TEST_F(DrawTest, SixteenPaintedPixelsEndAStretch) {
  // A box x 10-50, y 10-20 with pixels of the fill colour at the left end of
  // row 15. With 15 of them the 16th pixel examined starts a run below; with
  // 16 the rest of the row is passed over and the rows under it stay empty.
  for (int painted : {15, 16}) {
    SCOPED_TRACE(painted);
    console.clear_screen();
    draw(console, "bm10,10 c15 r40 d10 l40 u10");
    for (int x = 11; x < 11 + painted; ++x) set(x, 15, 4);
    draw(console, "bm40,12 p4,15");
    std::vector<Paint> want = outline(10, 10, 50, 20, 15);
    if (painted == 15) {
      want.push_back({11, 11, 49, 19, 4});
    } else {
      want.push_back({11, 11, 49, 14, 4});
      want.push_back({11, 15, 11 + painted - 1, 15, 4});
    }
    expect_screen(want);
  }
}

TEST_F(DrawTest, FillKeepsPenColourAndFlags) {
  draw(console, "bm100,100 c9 b p4,15 r2");
  EXPECT_EQ(console.draw_state().pen_x, 102);
  EXPECT_EQ(console.draw_state().color, 9);
  EXPECT_EQ(console.pixel(101, 100), 9);  // "b" before "p" did not reach "r"
}

TEST_F(DrawTest, FullFillListStopsWithError201AfterTheFill) {
  // Every other pixel of every odd row is boundary: each painted full row
  // finds hundreds of one-pixel stretches on its neighbours.
  for (int y = 1; y < graphics_height; y += 2) {
    for (int x = 0; x < screen_width; x += 2) set(x, y, 15);
  }
  std::vector<uint8_t> copy(surface().begin(), surface().end());
  EXPECT_EQ(detail::fill(copy, console.window(), 1, 0, 4, 15).outcome, detail::FillOutcome::list_full);
  EXPECT_EQ(error_of([&] { draw(console, "bm1,0 p4,15"); }), error_fill_failed);
  EXPECT_EQ(console.pixel(0, 0), 4);  // the fill ran before the stop
  EXPECT_EQ(console.pixel(639, 0), 4);
}

TEST_F(DrawTest, RunawayZeroFillEndsWithError201) {
  // With f = 0 painted pixels are not recognised, so on this grid every full
  // row is reached once per stretch of the row above it: the runs multiply
  // row after row. The fill gives up after its work budget.
  for (int y = 1; y < graphics_height; y += 2) {
    for (int x = 0; x < screen_width; x += 2) set(x, y, 15);
  }
  for (int y = 0; y < graphics_height; y += 2)
    std::fill_n(&surface()[static_cast<size_t>(y) * screen_width], screen_width, 9);
  EXPECT_EQ(error_of([&] { draw(console, "bm1,0 p0,15"); }), error_fill_failed);
  EXPECT_EQ(console.pixel(5, 0), 0);
}

TEST_F(DrawTest, ZeroFillPastSixteenIslandsEnds) {
  // One-pixel islands two rows apart at the foot of a grey screen: with
  // f = 0 each island doubles the runs below it, 65,536 on the last rows.
  // A fill that ends in milliseconds, not a runaway.
  std::fill(surface().begin(), surface().end(), 7);
  std::vector<Paint> islands;
  for (int y = 448; y < graphics_height; y += 2) {
    set(320, y, 15);
    islands.push_back(dot(320, y));
  }
  ASSERT_EQ(islands.size(), 16u);
  ASSERT_NO_THROW(draw(console, "bm0,446 p0,15"));
  expect_screen(islands);
}

// ---- errors ----

struct ErrorCase {
  const char* name;
  std::string commands;
  int error = error_argument;
};

class DrawErrors : public DrawTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(DrawErrors, StopWithTheirNumber) {
  EXPECT_EQ(error_of([&] { draw(console, GetParam().commands); }), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Draw, DrawErrors,
    ::testing::Values(
        ErrorCase{"ScaleZero", "s0"}, ErrorCase{"Scale256", "s256"}, ErrorCase{"Angle4", "a4"},
        ErrorCase{"TurnAngle361", "ta361"}, ErrorCase{"TurnAngleMinus361", "ta-361"}, ErrorCase{"ColourAtEnd", "c"},
        ErrorCase{"ColourTooBig", "c65536"}, ErrorCase{"ColourSigned", "c+1"}, ErrorCase{"CountTooBig", "r32768"},
        ErrorCase{"SignWithoutDigits", "r-"}, ErrorCase{"SignThenLetter", "u+r"}, ErrorCase{"StrayDigit", "5"},
        ErrorCase{"StraySign", "-"}, ErrorCase{"UnknownLetter", "bm1,1 z"}, ErrorCase{"CarriageReturn", "r1\r"},
        ErrorCase{"NonAscii", "r1 \x84"}, ErrorCase{"NulByte", std::string("r1\0", 3)},
        ErrorCase{"MWithoutComma", "m10"}, ErrorCase{"MCommaAtEnd", "m10,"}, ErrorCase{"MBlankForComma", "m10 5"},
        ErrorCase{"MWithoutX", "m,5"}, ErrorCase{"MYTooBig", "m1,40000"}, ErrorCase{"TNotA", "t5"},
        ErrorCase{"TAtEnd", "t"}, ErrorCase{"PaintOneNumber", "p4"}, ErrorCase{"PaintCommaAtEnd", "p4,"},
        ErrorCase{"XAtEnd", "x"}, ErrorCase{"XShortReference", "x\3ab"},
        ErrorCase{"XNotText", std::string("x\4\0\0\0\0", 6)}, ErrorCase{"XNoSuchVariable", "x\3\xff\xff\xff\xff"},
        ErrorCase{"EqualsWithoutReference", "r="}, ErrorCase{"EqualsTextReference", std::string("r=\3\0\0\0\0", 7)},
        ErrorCase{"ScaledMoveTooLong", "s255 r32767"}, ErrorCase{"TurnedMoveTooLong", "ta45 m+32767,+32767"},
        ErrorCase{"MinusMinimumUp", "u-32768"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(DrawTest, ErrorNamesTheCallerAndAbandonsTheRest) {
  const unsigned line = drills::SourceLocation::current().line() + 1;
  EXPECT_EQ(error_of([&] { draw(console, "bm10,10 r5 q r5"); }), error_argument);
  EXPECT_EQ(*platform.error_line(), "Error 5 at pgm-ctr: " + std::to_string(line));
}

TEST_F(DrawTest, TextScreenIsError5AndDrawsNothing) {
  console.screen_text();
  EXPECT_EQ(error_of([&] { draw(console, "bm1,1 r5"); }), error_argument);
  EXPECT_EQ(console.pixel(1, 1), 0);
}

// ---- references and calls ----

TEST_F(DrawTest, CallRunsTheVariableFromThePenAndReturns) {
  std::string inner = "d2";
  std::string outer = "r2 x" + console.variables().reference(inner) + " l2";
  draw(console, "bm10,10 bx" + console.variables().reference(outer) + "r1");
  // "b" before "x" has no effect: the called "r2" draws.
  expect_screen({{10, 10, 12, 10, 15}, {12, 10, 12, 12, 15}, {10, 12, 12, 12, 15}, {11, 12, 11, 12, 15}});
  EXPECT_EQ(console.draw_state().pen_x, 11);
  EXPECT_EQ(console.draw_state().pen_y, 12);
}

TEST_F(DrawTest, CallReadsTheVariableAsItIsNow) {
  std::string stored = "r1";
  const std::string call = "bm10,10 x" + console.variables().reference(stored);
  stored = "d4";
  draw(console, call);
  expect_screen({{10, 10, 10, 14, 15}});
}

TEST_F(DrawTest, NumbersFromNumericVariables) {
  const double x = 20.4, y = 7.5, count = -2.6;
  Variables& v = console.variables();
  draw(console,
       "bm=" + v.reference(x) + ",=" + v.reference(y) + " r=" + v.reference(count) + " m-=" + v.reference(x) + ",+0");
  // (20, 8) [7.5 to even], then r-3 to (17, 8), then back 20 to (-3, 8).
  EXPECT_EQ(console.draw_state().pen_x, -3);
  EXPECT_EQ(console.draw_state().pen_y, 8);
  expect_screen({{0, 8, 20, 8, 15}});
  const double huge = 70000;
  EXPECT_EQ(error_of([&] { draw(console, "c=" + console.variables().reference(huge)); }), error_argument);
}

TEST_F(DrawTest, CallsNestToTheirLimit) {
  // A chain of max_call_depth calls runs; one more is error 5.
  std::vector<std::string> chain(max_call_depth + 2);
  chain.back() = "r1";
  for (size_t i = chain.size() - 1; i-- > 0;) chain[i] = "x" + console.variables().reference(chain[i + 1]);
  draw(console, "bm0,0 " + chain[1]);  // max_call_depth calls
  EXPECT_EQ(console.draw_state().pen_x, 1);
  EXPECT_EQ(error_of([&] { draw(console, chain[0]); }), error_argument);
}

TEST_F(DrawTest, SelfCallEndsInError5) {
  std::string self;
  self = "r1 x" + console.variables().reference(self);
  EXPECT_EQ(error_of([&] { draw(console, "bm0,0 x" + console.variables().reference(self)); }), error_argument);
}

}  // namespace
}  // namespace drills
