// The picture loader on the virtual platform: where the data bytes land,
// what it leaves alone, and the error numbers of bad files.
#include "sumquiz/picture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "child_run.h"
#include "platform/virtual/virtual_platform.h"
#include "program_end.h"
#include "services/console.h"
#include "services/log.h"
#include "work_dir.h"

namespace drills::sumquiz {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t shown_bytes = 38400;

Bytes header(uint16_t offset, uint16_t length, uint8_t magic = picture_magic) {
  return {magic,
          0x00,
          0xA0,
          static_cast<uint8_t>(offset & 0xFF),
          static_cast<uint8_t>(offset >> 8),
          static_cast<uint8_t>(length & 0xFF),
          static_cast<uint8_t>(length >> 8)};
}

Bytes pattern(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(random());
  return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void write_file(const std::string& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console.screen_graphics();
    // A screen the picture must partly keep: every pixel row in a pattern.
    before_ = pattern(shown_bytes, 7);
    console.store_frame_bytes(0, before_);
  }
  void TearDown() override { file_calls = system_file_calls; }

  // Loads `name`; the error number of an error stop, or 0.
  int load(const std::string& name) {
    const drills::testing::Outcome o = drills::testing::outcome_of(platform, [&] { load_picture(console, name); });
    EXPECT_TRUE(!o.ended || o.status == 1) << "a load ends the program only by an error stop";
    return o.error;
  }

  // The frame-buffer bytes the screen shows now.
  Bytes shown() const {
    Bytes b(shown_bytes, 0);
    for (uint32_t k = 0; k < shown_bytes; ++k) {
      for (int i = 0; i < 8; ++i) {
        const uint8_t p = console.pixel(static_cast<int>(8 * (k % 80) + i), static_cast<int>(k / 80));
        EXPECT_TRUE(p == 0 || p == 15);
        if (p == 15) b[k] |= static_cast<uint8_t>(0x80 >> i);
      }
    }
    return b;
  }

  VirtualPlatform platform;
  Console console{platform};
  Bytes before_;
  drills::testing::WorkDir work_;
};

TEST_F(PictureTest, FullScreenImage) {
  const Bytes data = pattern(shown_bytes, 1);
  write_file("bild.dat", header(0, shown_bytes) + data + Bytes{picture_end_mark});
  EXPECT_EQ(load("bild.dat"), 0);
  EXPECT_EQ(shown(), data);
}

// A file and the bytes it must store: from `at` on, `stored` bytes of its
// data (the rest of the screen stays as it was).
struct PlacementCase {
  const char* name;
  Bytes file;
  uint32_t at;
  size_t stored;
};

class PlacementTest : public PictureTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementTest, StoresOnlyTheDataInTheWindow) {
  const PlacementCase& c = GetParam();
  write_file("bild.dat", c.file);
  EXPECT_EQ(load("bild.dat"), 0) << "none of these is an error";
  Bytes want = before_;
  for (size_t j = 0; j < c.stored; ++j) {
    if (c.at + j < shown_bytes) want[c.at + j] = c.file[picture_header_size + j];
  }
  EXPECT_EQ(shown(), want);
}

const Bytes data_70k = pattern(70000, 3);
Bytes data(size_t n) { return Bytes(data_70k.begin(), data_70k.begin() + static_cast<long>(n)); }

INSTANTIATE_TEST_SUITE_P(Cases, PlacementTest,
                         ::testing::Values(
                             // offset 80 y + x/8: row y = 100 from x = 16, one full row's worth.
                             PlacementCase{"OneRowFromAnOffset", header(80 * 100 + 2, 80) + data(80), 80 * 100 + 2, 80},
                             PlacementCase{"LengthZero", header(0, 0) + data(100), 0, 0},
                             PlacementCase{"OnlyTheMagicByte", Bytes{picture_magic}, 0, 0},
                             PlacementCase{"EndsInsideTheHeader", Bytes{picture_magic, 0, 0xA0, 0, 0}, 0, 0},
                             PlacementCase{"HeaderWithoutData", header(0, 100), 0, 0},
                             PlacementCase{"ShortFile", header(160, 200) + data(50), 160, 50},
                             PlacementCase{"ShortAcrossReadPieces", header(0, 20000) + data(9001), 0, 9001},
                             PlacementCase{"NothingReadAfterTheData", header(40, 10) + data(30), 40, 10},
                             PlacementCase{"OffScreenOnly", header(38400, 1000) + data(1000), 38400, 0},
                             PlacementCase{"PastTheWindowDropped", header(65530, 100) + data(100), 65530, 100},
                             // 400 bytes show; the rest would run past 65,535 and must not wrap
                             // round to the top of the screen.
                             PlacementCase{"LongFromNearTheEnd", header(38000, 65535) + data(65535), 38000, 65535}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The errors of bad files: error number, and nothing stored.
struct ErrorCase {
  const char* name;
  std::function<void()> make;  // run in the test's directory
  std::string file_name;
  int error;
};

class PictureErrorTest : public PictureTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(PictureErrorTest, StopsWithItsNumberAndClosesTheFile) {
  const ErrorCase& c = GetParam();
  c.make();
  const int open_before = open_descriptors();
  EXPECT_EQ(load(c.file_name), c.error);
  EXPECT_EQ(open_descriptors(), open_before) << "the file is closed";
  EXPECT_EQ(console.mode(), DisplayMode::text) << "the error line is on the text screen";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureErrorTest,
    ::testing::Values(
        ErrorCase{"Missing", [] {}, "bild.dat", 53},
        ErrorCase{"MissingInAnExistingDirectory", [] { fs::create_directory("pics"); }, "pics/bild.dat", 53},
        ErrorCase{"NameWithANul", [] { write_file("bild", header(0, 0)); }, std::string("bild\0.dat", 9), 53},
        ErrorCase{"MissingDirectory", [] {}, "nodir/bild.dat", 76},
        ErrorCase{"FileInThePath", [] { write_file("plain", header(0, 0)); }, "plain/bild.dat", 76},
        ErrorCase{"Directory", [] { fs::create_directory("bild.dat"); }, "bild.dat", 75},
        ErrorCase{"Device", [] { fs::create_symlink("/dev/zero", "bild.dat"); }, "bild.dat", 75},
        ErrorCase{"Socket", [] { ASSERT_TRUE(drills::testing::make_socket_file("bild.dat")); }, "bild.dat", 75},
        ErrorCase{"Empty", [] { write_file("bild.dat", {}); }, "bild.dat", 54},
        ErrorCase{"FirstByteZero", [] { write_file("bild.dat", header(0, 10, 0x00) + data(10)); }, "bild.dat", 54},
        ErrorCase{"EndMarkFirst", [] { write_file("bild.dat", Bytes{picture_end_mark} + header(0, 0)); }, "bild.dat",
                  54},
        ErrorCase{"ReadFaultInTheHeader",
                  [] {
                    write_file("bild.dat", header(0, 10) + data(10));
                    file_calls.read = [](int, void*, size_t) -> ssize_t {
                      errno = EIO;
                      return -1;
                    };
                  },
                  "bild.dat", 72}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PictureTest, FifoIs75WithoutWaiting) {
  // Nobody writes to the FIFO, so opening it would wait for a writer for
  // ever: the load runs in a child that is killed if it still waits.
  ASSERT_TRUE(drills::testing::make_fifo("bild.dat"));
  const auto outcome = drills::testing::run_in_child<drills::testing::Outcome>(
      [&] { return drills::testing::outcome_of(platform, [&] { load_picture(console, "bild.dat"); }); },
      {.seconds = 5});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error, error_access_denied);
}

TEST_F(PictureTest, WrongFirstByteStoresNothing) {
  write_file("bild.dat", header(0, 100, 0xFC) + data(100));
  EXPECT_EQ(load("bild.dat"), 54);
  // The error stop put the text screen up; the surface itself is untouched.
  EXPECT_EQ(shown(), before_);
}

TEST_F(PictureTest, ReadFaultInTheDataKeepsWhatWasStored) {
  write_file("bild.dat", header(0, 20000) + data(20000));
  // The header and the first piece of data come through, then the medium fails.
  static int reads;
  reads = 0;
  file_calls.read = [](int fd, void* buffer, size_t count) -> ssize_t {
    if (++reads <= 2) return ::read(fd, buffer, count);
    errno = EIO;
    return -1;
  };
  const int open_before = open_descriptors();
  EXPECT_EQ(load("bild.dat"), 72);
  EXPECT_EQ(open_descriptors(), open_before);
  const Bytes now = shown();
  const Bytes first = data(20000);
  // Whatever came before the fault is on the screen; the rest is untouched.
  size_t stored = 0;
  while (stored < first.size() && now[stored] == first[stored]) ++stored;
  EXPECT_GT(stored, 0u);
  EXPECT_LT(stored, first.size());
  EXPECT_TRUE(std::equal(now.begin() + 20000, now.end(), before_.begin() + 20000));
}

TEST_F(PictureTest, BitsShowInTheBackgroundOfTheMoment) {
  write_file("bild.dat", header(0, 2) + Bytes{0xF0, 0x0F});
  console.set_color(14, 3);
  EXPECT_EQ(load("bild.dat"), 0);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(console.pixel(x, 0), ((x < 4) || (x >= 12)) ? 15 : 0) << x;
  EXPECT_EQ(console.palette()[0], 3);
}

}  // namespace
}  // namespace drills::sumquiz
