// Draws the menu icons from the drills' own screens: dayquiz's first three
// weekday boxes and the five children of sumquiz's picture, each cut out as
// a square and scaled to the sizes of the hicolor icon theme.
//   make_icons PICTURE OUT_DIR    writes OUT_DIR/NxN/apps/{dayquiz,sumquiz}.png
#include <png.h>
#include <unistd.h>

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

// An icon: the square it is cut from for the large sizes, and a closer one
// for the sizes up to `small_up_to`, where the whole would be a blur.
struct IconSource {
  Image large;
  Image small;
  double line_boost;  // 0 for areas of colour, more for line drawings
};
inline constexpr int small_up_to = 32;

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
    // grey of the main area, above the fourth box's top edge at y 246; for
    // small sizes with less grey around them.
    if (!boxes) {
      boxes = IconSource{cut(frame.pixels, frame.palette, 453, 86, 160), cut(frame.pixels, frame.palette, 455, 93, 152),
                         0.5};
    }
  };
  run_program<dayquiz::Dayquiz>(platform);  // no keys: it ends at the first key wait
  fs::current_path(back, error);
  fs::remove_all(scratch, error);
  return boxes;
}

// The five children of the picture, white lines on the drill's cyan; for
// small sizes the heads and bodies of the first three.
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
  return IconSource{cut(frame.pixels, frame.palette, 66, 34, 296), cut(frame.pixels, frame.palette, 70, 34, 176), 0.7};
}

bool write_icons(const std::filesystem::path& out, const char* name, const IconSource& icon) {
  for (int size : sizes) {
    const std::filesystem::path folder = out / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const Image& source = size <= small_up_to ? icon.small : icon.large;
    // The boost grows as the icon shrinks: a line one pixel wide in the
    // source keeps about a pixel's worth in the icon.
    const double boost = std::max(1.0, icon.line_boost * source.size / size);
    const Image scaled = scale(source, size, source.pixels.front(), boost);
    if (!write_png(folder / (std::string(name) + ".png"), scaled)) return false;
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
