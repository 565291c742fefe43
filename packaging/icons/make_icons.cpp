// Draws the menu icons from the drills' own screens: dayquiz's first three
// weekday boxes and the five children of sumquiz's picture, each cut out as
// a square and scaled to the large sizes of the hicolor icon theme; the
// small sizes (16 to 48 pixels) are simpler designs of the same, drawn pixel
// for pixel.
//   make_icons PICTURE OUT_DIR    writes OUT_DIR/NxN/apps/{dayquiz,sumquiz}.png
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dayquiz/dayquiz.h"
#include "platform/virtual/virtual_platform.h"
#include "services/console.h"
#include "sumquiz/picture.h"

namespace drills::icons {
namespace {

inline constexpr std::array<int, 8> sizes = {16, 22, 24, 32, 48, 64, 128, 256};

struct Image {
  int size = 0;             // square
  std::vector<Rgb> pixels;  // size * size, row by row
};

// The square of `size` pixels from (x, y) of a screen, in its colours.
Image cut(std::span<const uint8_t> pixels, const std::array<uint8_t, 16>& palette, int x, int y, int size) {
  Image image{size, {}};
  image.pixels.reserve(static_cast<size_t>(size) * size);
  for (int row = y; row < y + size; ++row) {
    for (int column = x; column < x + size; ++column) {
      image.pixels.push_back(ega_rgb(palette[pixels[static_cast<size_t>(row) * screen_width + column]]));
    }
  }
  return image;
}

// Scales by the share of each source pixel under each target pixel. Lines
// one pixel wide would fade away in a small icon; `line_boost` strengthens
// whatever differs from `background` by up to that factor, so a thin line
// stays visible instead of melting into the background.
Image scale(const Image& source, int size, Rgb background, double line_boost) {
  Image target{size, std::vector<Rgb>(static_cast<size_t>(size) * size)};
  const double step = static_cast<double>(source.size) / size;
  for (int ty = 0; ty < size; ++ty) {
    for (int tx = 0; tx < size; ++tx) {
      const double x0 = tx * step, x1 = x0 + step, y0 = ty * step, y1 = y0 + step;
      double ink = 0, r = 0, g = 0, b = 0;
      // The last target pixel's far edge may round a hair past the source.
      const int y_end = std::min(source.size, static_cast<int>(std::ceil(y1)));
      const int x_end = std::min(source.size, static_cast<int>(std::ceil(x1)));
      for (int sy = static_cast<int>(y0); sy < y_end; ++sy) {
        const double wy = std::min<double>(y1, sy + 1) - std::max<double>(y0, sy);
        for (int sx = static_cast<int>(x0); sx < x_end; ++sx) {
          const double w = wy * (std::min<double>(x1, sx + 1) - std::max<double>(x0, sx));
          const Rgb c = source.pixels[static_cast<size_t>(sy) * source.size + sx];
          if (c.r == background.r && c.g == background.g && c.b == background.b) continue;
          ink += w;
          r += w * c.r;
          g += w * c.g;
          b += w * c.b;
        }
      }
      const double area = step * step;
      Rgb& out = target.pixels[static_cast<size_t>(ty) * size + tx];
      if (ink == 0) {
        out = background;
        continue;
      }
      // Mean colour of the ink, laid over the background with its share.
      const double share = std::min(1.0, line_boost * ink / area);
      auto mix = [&](double ink_sum, uint8_t back) {
        return static_cast<uint8_t>(std::lround(back + share * (ink_sum / ink - back)));
      };
      out = {mix(r, background.r), mix(g, background.g), mix(b, background.b)};
    }
  }
  return target;
}

bool write_png(const std::filesystem::path& path, const Image& image) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) {
    std::cerr << "make_icons: " << path.string() << ": " << std::strerror(errno) << '\n';
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    std::cerr << "make_icons: cannot write " << path.string() << '\n';
    return false;
  }
  png_init_io(png, file.get());
  const auto side = static_cast<png_uint_32>(image.size);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int row = 0; row < image.size; ++row) {
    png_write_row(png, reinterpret_cast<png_const_bytep>(&image.pixels[static_cast<size_t>(row) * image.size]));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fflush(file.get()) == 0;
}

// ---- the small sizes, drawn as their own simpler designs ----

// Up to this size a cut from the screen is a blur of its text and lines
// (dayquiz's three boxes read as grey bars): the icon is drawn pixel for
// pixel instead, in the drill's own colours, with what makes it
// recognisable and nothing more.
inline constexpr int drawn_up_to = 48;

// The drills' colours (6-bit palette values).
const Rgb grey = ega_rgb(7), white = ega_rgb(63), dark_grey = ega_rgb(56), yellow = ega_rgb(62), cyan = ega_rgb(3);

struct Canvas {
  Image image;
  explicit Canvas(int size, Rgb background)
      : image{size, std::vector<Rgb>(static_cast<size_t>(size) * size, background)} {}
  void fill(int x, int y, int w, int h, Rgb c) {
    for (int row = std::max(0, y); row < std::min(image.size, y + h); ++row) {
      for (int column = std::max(0, x); column < std::min(image.size, x + w); ++column) {
        image.pixels[static_cast<size_t>(row) * image.size + column] = c;
      }
    }
  }
};

// Digits 1-3 of a 3x5 pixel font, a row of three bits each.
constexpr std::array<std::array<uint8_t, 5>, 3> digits = {{
    {0b010, 0b110, 0b010, 0b010, 0b111},
    {0b110, 0b001, 0b010, 0b100, 0b111},
    {0b110, 0b001, 0b010, 0b001, 0b110},
}};

void digit(Canvas& c, int x, int y, int n, int scale, Rgb color) {
  for (int row = 0; row < 5; ++row) {
    for (int bit = 0; bit < 3; ++bit) {
      if (digits[n - 1][row] & (4 >> bit)) c.fill(x + bit * scale, y + row * scale, scale, scale, color);
    }
  }
}

// One of dayquiz's weekday boxes, as the drill draws it: grey, lit from the
// top left (white) with its shadow bottom right (dark grey), holding the
// yellow number, the yellow square and, for the weekday's name, a yellow
// bar.
void weekday_box(Canvas& c, int x, int y, int w, int h, int number, int scale) {
  c.fill(x, y, w, h, white);
  c.fill(x + 1, y + 1, w - 1, h - 1, dark_grey);
  c.fill(x + 1, y + 1, w - 2, h - 2, grey);
  const int top = y + (h - 5 * scale) / 2;
  int at = x + 1 + scale;
  digit(c, at, top, number, scale, yellow);
  at += 3 * scale + 2 * scale;
  c.fill(at, top + scale, 3 * scale, 3 * scale, yellow);
  at += 3 * scale + 2 * scale;
  c.fill(at, top + 2 * scale, x + w - 1 - scale - at, scale, yellow);
}

// Two boxes up to 24 pixels, three from 32; the number as tall as it fits.
Image dayquiz_drawn(int size) {
  struct Layout {
    int size, boxes, margin, box_height, gap, scale;
  };
  constexpr Layout layouts[] = {
      {16, 2, 0, 7, 1, 1}, {22, 2, 1, 9, 2, 1}, {24, 2, 1, 10, 2, 1}, {32, 3, 1, 9, 2, 1}, {48, 3, 0, 14, 3, 2},
  };
  const Layout* l =
      std::find_if(std::begin(layouts), std::end(layouts), [&](const Layout& row) { return row.size == size; });
  if (l == std::end(layouts)) l = &layouts[4];
  Canvas c(size, grey);
  const int used = l->boxes * l->box_height + (l->boxes - 1) * l->gap;
  const int top = (size - used) / 2;
  for (int i = 0; i < l->boxes; ++i) {
    weekday_box(c, l->margin, top + i * (l->box_height + l->gap), size - 2 * l->margin, l->box_height, i + 1, l->scale);
  }
  return c.image;
}

// Three of sumquiz's children, white line figures on its cyan standing on
// the table's top line, tall, short and in between: a head, a body, two arms
// and two legs each, on a grid of 16 units that each size rounds to whole
// pixels.
Image sumquiz_drawn(int size) {
  Canvas c(size, cyan);
  const double unit = size / 16.0;
  const int line = size >= 32 ? 2 : 1;
  const auto px = [unit](double units) { return static_cast<int>(std::floor(units * unit)); };
  // The outline of units [x0, x1] x [y0, y1].
  const auto outline = [&](int x0, int y0, int x1, int y1) {
    const int l = px(x0), t = px(y0), r = px(x1 + 1), b = px(y1 + 1);
    c.fill(l, t, r - l, line, white);
    c.fill(l, b - line, r - l, line, white);
    c.fill(l, t, line, b - t, white);
    c.fill(r - line, t, line, b - t, white);
  };
  // A line down the middle of unit column x, from unit y0 to y1.
  const auto leg = [&](int x, int y0, int y1) {
    c.fill(px(x + 0.5) - line / 2, px(y0), line, px(y1 + 1) - px(y0), white);
  };
  struct Child {
    int left, head_top, body_top;
  };
  constexpr int body_bottom = 10, ground = 15;
  for (const Child& child : {Child{1, 1, 5}, Child{6, 4, 8}, Child{11, 2, 6}}) {
    const int bottom = std::max(child.body_top + 3, body_bottom);
    outline(child.left, child.head_top, child.left + 2, child.head_top + 2);
    outline(child.left, child.body_top, child.left + 2, bottom);
    // Arms hanging beside the body, a unit shorter than it.
    leg(child.left - 1, child.body_top + 1, bottom - 1);
    leg(child.left + 3, child.body_top + 1, bottom - 1);
    leg(child.left, bottom + 1, ground - 1);
    leg(child.left + 2, bottom + 1, ground - 1);
  }
  c.fill(0, px(ground), size, line, white);
  return c.image;
}

// An icon: the square it is cut from for the large sizes, and how the small
// ones are drawn.
struct IconSource {
  Image large;
  double line_boost;  // 0 for areas of colour, more for line drawings
  Image (*drawn)(int size);
};

// dayquiz at its first question, as the child sees it. The drill writes its
// log in the current directory, so it runs in a scratch directory of its own.
std::optional<IconSource> dayquiz_boxes() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path back = fs::current_path(error);
  std::string scratch = (fs::temp_directory_path(error) / "make_icons.XXXXXX").string();
  if (!::mkdtemp(scratch.data()) || ::chdir(scratch.c_str()) != 0) {
    std::cerr << "make_icons: cannot make a scratch directory: " << std::strerror(errno) << '\n';
    return std::nullopt;
  }
  VirtualPlatform platform;
  std::optional<IconSource> boxes;
  platform.on_key_wait = [&](const Frame& frame) {
    // The first three boxes (tops at y 101, 150 and 198, x 460-606) on the
    // grey of the main area, above the fourth box's top edge at y 246.
    if (!boxes) boxes = IconSource{cut(frame.pixels, frame.palette, 453, 86, 160), 0.5, dayquiz_drawn};
  };
  run_program<dayquiz::Dayquiz>(platform);  // no keys: it ends at the first key wait
  fs::current_path(back, error);
  fs::remove_all(scratch, error);
  return boxes;
}

// The five children of the picture, white lines on the drill's cyan.
std::optional<IconSource> sumquiz_children(const std::string& picture) {
  VirtualPlatform platform;
  Console console(platform);
  const int status = run_program([&] {
    console.screen_graphics();
    console.set_color(14, 3);
    console.clear_screen();
    sumquiz::load_picture(console, picture);
  });
  if (status != 0) {
    std::cerr << "make_icons: " << picture << ": " << platform.error_line().value_or("?") << '\n';
    return std::nullopt;
  }
  const Frame frame = console.frame();
  return IconSource{cut(frame.pixels, frame.palette, 66, 34, 296), 0.7, sumquiz_drawn};
}

bool write_icons(const std::filesystem::path& out, const char* name, const IconSource& icon) {
  for (int size : sizes) {
    const std::filesystem::path folder = out / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::filesystem::path file = folder / (std::string(name) + ".png");
    if (size <= drawn_up_to) {
      if (!write_png(file, icon.drawn(size))) return false;
      continue;
    }
    // The boost grows as the icon shrinks: a line one pixel wide in the
    // source keeps about a pixel's worth in the icon.
    const double boost = std::max(1.0, icon.line_boost * icon.large.size / size);
    if (!write_png(file, scale(icon.large, size, icon.large.pixels.front(), boost))) return false;
  }
  return true;
}

}  // namespace
}  // namespace drills::icons

int main(int argc, char** argv) {
  using namespace drills::icons;
  if (argc != 3) {
    std::cerr << "usage: make_icons PICTURE OUT_DIR\n";
    return 2;
  }
  const std::filesystem::path out = std::filesystem::absolute(argv[2]);
  const std::optional<IconSource> children = sumquiz_children(argv[1]);
  const std::optional<IconSource> boxes = dayquiz_boxes();
  if (!boxes || !children) return 1;
  return write_icons(out, "dayquiz", *boxes) && write_icons(out, "sumquiz", *children) ? 0 : 1;
}
