// libFuzzer target of the picture loader: any file, loaded into a fresh
// graphics screen, must either stop with its error or store exactly the
// data bytes that fall into the window, never more, never elsewhere.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/virtual/virtual_platform.h"
#include "services/console.h"
#include "sumquiz/picture.h"

namespace {

constexpr uint32_t shown_bytes = 38400;

// One file per fuzzing process, rewritten for every input.
const std::string& file_name() {
  static const std::string name = [] {
    char path[] = "/tmp/picture_fuzz.XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) std::abort();
    ::close(fd);
    return std::string(path);
  }();
  return name;
}

void write_input(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(file_name().c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
}

// The oracle's own loops run over every pixel of every input; left
// uninstrumented (the sizes are fixed, the reads in bounds), so the fuzzer
// spends its time in the loader.
__attribute__((no_sanitize("coverage", "address"))) bool screen_shows(const uint8_t* pixels, const uint8_t* bytes,
                                                                      size_t count) {
  // Row by row, 640 to a row: byte k is pixels 8k to 8k + 7.
  for (size_t k = 0; k < count; ++k) {
    for (int i = 0; i < 8; ++i) {
      if (pixels[8 * k + i] != ((bytes[k] & (0x80 >> i)) ? 15 : 0)) return false;
    }
  }
  return true;
}

// A screen kept from one input to the next (a fresh one costs more than
// the load): screen_graphics clears it, and an error stop, which ends the
// program, gets a new one.
struct Machine {
  drills::VirtualPlatform platform;
  drills::Console console{platform};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto machine = std::make_unique<Machine>();
  write_input(data, size);
  drills::Console& console = machine->console;
  console.screen_graphics();
  bool ended = true;
  const int status = drills::run_program([&] {
    drills::sumquiz::load_picture(console, file_name());
    ended = false;
  });

  const bool is_picture = size > 0 && data[0] == drills::sumquiz::picture_magic;
  if (!is_picture) {
    const auto& line = machine->platform.error_line();
    if (!ended || status != 1 || !line || line->rfind("Error 54 ", 0) != 0) std::abort();
    machine = std::make_unique<Machine>();
    return 0;
  }
  if (ended) std::abort();  // a picture file never stops the program

  // The screen must show the data bytes within the window, and 0 elsewhere.
  std::basic_string<uint8_t> want(shown_bytes, 0);
  if (size >= drills::sumquiz::picture_header_size) {
    const uint32_t offset = data[3] | (data[4] << 8);
    const uint32_t length = data[5] | (data[6] << 8);
    const size_t present = size - drills::sumquiz::picture_header_size;
    for (uint32_t j = 0; j < length && j < present; ++j) {
      if (offset + j < shown_bytes) want[offset + j] = data[drills::sumquiz::picture_header_size + j];
    }
  }
  if (!screen_shows(console.surface().data(), want.data(), want.size())) std::abort();
  return 0;
}
