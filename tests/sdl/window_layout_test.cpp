// The picture's place on each common screen, the Alt+Enter window, and the
// scaler that draws into them.
#include "platform/sdl/window_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/sdl/frame_convert.h"

namespace drills::detail {
namespace {

constexpr Size picture{640, 480};
// Openbox's default frame: one pixel at the sides, a 20-pixel title bar
// and a 5-pixel handle at the bottom.
constexpr Borders openbox{1, 1, 20, 5};

struct ScreenCase {
  Size display;
  PictureLayout full_screen;
  Rect window;  // client area, usable area = the whole display
};

// whole_scale, prescale, rect
const ScreenCase screens[] = {
    {{640, 480}, {1, 0, {0, 0, 640, 480}}, {17, 20, 606, 455}},
    // 1x is 80% of the 800-pixel-wide fit: kept.
    {{800, 600}, {1, 0, {80, 60, 640, 480}}, {80, 67, 640, 480}},
    {{1024, 768}, {0, 2, {0, 0, 1024, 768}}, {192, 151, 640, 480}},
    {{1280, 1024}, {2, 0, {0, 32, 1280, 960}}, {320, 279, 640, 480}},
    {{1366, 768}, {0, 2, {171, 0, 1024, 768}}, {363, 151, 640, 480}},
    // 2x is 89% of the 1440x1080 fit: kept, sharp.
    {{1920, 1080}, {2, 0, {320, 60, 1280, 960}}, {320, 67, 1280, 960}},
    {{2560, 1440}, {3, 0, {320, 0, 1920, 1440}}, {640, 247, 1280, 960}},
    {{3840, 2160}, {4, 0, {640, 120, 2560, 1920}}, {640, 127, 2560, 1920}},
};

TEST(WindowLayout, EveryCommonScreen) {
  for (const ScreenCase& c : screens) {
    SCOPED_TRACE(std::to_string(c.display.w) + "x" + std::to_string(c.display.h));
    EXPECT_EQ(picture_layout(c.display, picture), c.full_screen);
    const WindowLayout w = window_layout({0, 0, c.display.w, c.display.h}, openbox, picture);
    EXPECT_EQ(w.client, c.window);
    // The window with its frame lies inside the screen.
    EXPECT_GE(w.client.x - openbox.left, 0);
    EXPECT_GE(w.client.y - openbox.top, 0);
    EXPECT_LE(w.client.x + w.client.w + openbox.right, c.display.w);
    EXPECT_LE(w.client.y + w.client.h + openbox.bottom, c.display.h);
    EXPECT_LE(w.minimum.w, w.client.w);
    EXPECT_LE(w.minimum.h, w.client.h);
  }
}

TEST(WindowLayout, CentredOnTheUsableAreaBesideAPanel) {
  const WindowLayout w = window_layout({0, 30, 1920, 1050}, openbox, picture);
  EXPECT_EQ(w.client, (Rect{320, 82, 1280, 960}));
  EXPECT_EQ(w.minimum, (Size{640, 480}));
}

TEST(WindowLayout, TextScreenKeepsItsOwnAspect) {
  EXPECT_EQ(picture_layout({1280, 1024}, {640, 400}), (PictureLayout{2, 0, {0, 112, 1280, 800}}));
  EXPECT_EQ(picture_layout({1024, 768}, {640, 400}), (PictureLayout{0, 2, {0, 64, 1024, 640}}));
}

// ---- the scaler ----

std::vector<uint8_t> random_picture(int height, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(static_cast<size_t>(640) * height);
  // Runs of a colour, as text and boxes have, not noise.
  for (size_t i = 0; i < px.size();) {
    const auto colour = static_cast<uint8_t>(rng() % 16);
    for (size_t n = 1 + rng() % 12; n > 0 && i < px.size(); --n) px[i++] = colour;
  }
  return px;
}

constexpr std::array<uint32_t, 16> lut = {0xFF000000, 0xFF0000AA, 0xFF00AA00, 0xFF00AAAA, 0xFFAA0000, 0xFFAA00AA,
                                          0xFFAA5500, 0xFFAAAAAA, 0xFF555555, 0xFF5555FF, 0xFF55FF55, 0xFF55FFFF,
                                          0xFFFF5555, 0xFFFF55FF, 0xFFFFFF55, 0xFFFFFFFF};
constexpr uint32_t untouched = 0x12345678;

struct Output {
  Size size;
  std::vector<uint32_t> px;
  explicit Output(Size s) : size(s), px(static_cast<size_t>(s.w) * s.h, untouched) {}
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * size.w + x]; }
};

class ScalerTest : public ::testing::TestWithParam<Size> {};

TEST_P(ScalerTest, FillsItsRectangleAndNothingElse) {
  const Size out_size = GetParam();
  const auto pic = random_picture(480, 1);
  FrameScaler scaler;
  scaler.configure(picture_layout(out_size, picture), 480);
  Output out(out_size);
  const Rect done = scaler.draw(pic.data(), lut, {0, 0, 640, 480}, out.px.data(), out_size.w * 4);
  const Rect r = scaler.layout().rect;
  EXPECT_EQ(done, r);
  for (int y = 0; y < out_size.h; ++y) {
    for (int x = 0; x < out_size.w; ++x) {
      const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
      ASSERT_EQ(out.at(x, y) != untouched, inside) << x << "," << y;
    }
  }
}

TEST_P(ScalerTest, RedrawingTheChangedPartGivesTheWholeNewPicture) {
  const Size out_size = GetParam();
  auto pic = random_picture(480, 2);
  FrameScaler scaler;
  scaler.configure(picture_layout(out_size, picture), 480);
  Output out(out_size);
  scaler.draw(pic.data(), lut, {0, 0, 640, 480}, out.px.data(), out_size.w * 4);
  // A block of text changes, one pixel at a picture edge, one in a corner.
  const Rect changes[] = {{101, 37, 80, 16}, {0, 240, 1, 1}, {639, 479, 1, 1}};
  const auto next = random_picture(480, 3);
  for (const Rect& c : changes) {
    for (int y = c.y; y < c.y + c.h; ++y) {
      for (int x = c.x; x < c.x + c.w; ++x)
        pic[static_cast<size_t>(y) * 640 + x] = next[static_cast<size_t>(y) * 640 + x];
    }
    scaler.draw(pic.data(), lut, c, out.px.data(), out_size.w * 4);
  }
  Output whole(out_size);
  scaler.draw(pic.data(), lut, {0, 0, 640, 480}, whole.px.data(), out_size.w * 4);
  EXPECT_EQ(out.px, whole.px);
}

INSTANTIATE_TEST_SUITE_P(Screens, ScalerTest,
                         ::testing::Values(Size{640, 480}, Size{1280, 1024}, Size{1024, 768}, Size{1920, 1080},
                                           Size{800, 600}),
                         [](const ::testing::TestParamInfo<Size>& p) {
                           return std::to_string(p.param.w) + "x" + std::to_string(p.param.h);
                         });

// Sharp bilinear: between two colours, at most one output pixel is a blend;
// every other pixel shows a picture colour exactly. Checked across columns
// (a picture of vertical edges only) and down rows (horizontal edges only).
TEST(SharpBilinear, AtMostOneBlendedPixelAtEachEdge) {
  auto pure = [](uint32_t c) { return std::find(lut.begin(), lut.end(), c) != lut.end(); };
  // One row of runs of colours, none shorter than 2 picture pixels, so the
  // blends of two edges never meet.
  std::vector<uint8_t> runs(640);
  for (size_t i = 0; i < runs.size(); ++i) runs[i] = static_cast<uint8_t>((i / 2 * 7 + i / 6) % 16);
  int edges = 0;
  for (size_t i = 1; i < runs.size(); ++i) edges += runs[i] != runs[i - 1] ? 1 : 0;
  for (const Size out_size : {Size{1024, 768}, Size{1200, 900}, Size{1900, 1425}}) {
    SCOPED_TRACE(std::to_string(out_size.w));
    std::vector<uint8_t> across(640 * 480), down(640 * 480);
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        across[static_cast<size_t>(y) * 640 + x] = runs[static_cast<size_t>(x)];
        down[static_cast<size_t>(y) * 640 + x] = runs[static_cast<size_t>(y)];
      }
    }
    FrameScaler scaler;
    scaler.configure(picture_layout(out_size, picture), 480);
    ASSERT_EQ(scaler.layout().whole_scale, 0);
    const Rect r = scaler.layout().rect;
    Output a(out_size), d(out_size);
    scaler.draw(across.data(), lut, {0, 0, 640, 480}, a.px.data(), out_size.w * 4);
    scaler.draw(down.data(), lut, {0, 0, 640, 480}, d.px.data(), out_size.w * 4);
    int blended = 0;
    for (int i = 1; i < r.w; ++i) {
      const int x = r.x + i;
      ASSERT_FALSE(!pure(a.at(x - 1, r.y)) && !pure(a.at(x, r.y))) << "two blended pixels side by side at " << x;
      blended += pure(a.at(x, r.y)) ? 0 : 1;
    }
    for (int i = 1; i < r.h; ++i) {
      const int y = r.y + i;
      ASSERT_FALSE(!pure(d.at(r.x, y - 1)) && !pure(d.at(r.x, y))) << "two blended pixels one above the other at " << y;
    }
    EXPECT_GT(blended, 0);  // the filter does blend
    EXPECT_LE(blended, edges);
  }
}

TEST(SharpBilinear, EdgeBlendSitsBetweenItsTwoColours) {
  // Black left half, white right half: the one blended pixel of each row is
  // a grey, and it lies at the middle of the output.
  std::vector<uint8_t> pic(640 * 480, 0);
  for (int y = 0; y < 480; ++y) std::fill_n(pic.begin() + y * 640 + 320, 320, uint8_t{15});
  FrameScaler scaler;
  scaler.configure(picture_layout({1024, 768}, picture), 480);
  Output out({1024, 768});
  scaler.draw(pic.data(), lut, {0, 0, 640, 480}, out.px.data(), 1024 * 4);
  for (int x = 0; x < 1024; ++x) {
    const uint32_t c = out.at(x, 100);
    if (x < 511) {
      EXPECT_EQ(c, lut[0]) << x;
    } else if (x > 512) {
      EXPECT_EQ(c, lut[15]) << x;
    }
  }
}

}  // namespace
}  // namespace drills::detail
