// libFuzzer target of the draw-string interpreter: any bytes, drawn on a
// fresh graphics screen, must end normally or in an error stop, never read
// past the string, hang or crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/virtual/virtual_platform.h"
#include "services/console.h"
#include "services/draw.h"

namespace {

// Variables the inputs can call. Registered first, so their references are
// fixed: text 0, 1, 2 and number 0 (the seed corpus uses them).
struct Variables {
  std::string box = "c15 r146 c8 d32 l146  c15 u32 f1 c8 r144 d30 l144 u30f1 r142 c15 d28 l142 c8 u28";
  std::string self;
  std::string calls_box;
  double number = 12.5;

  Variables() {
    drills::variable_reference(box);
    self = "r1 x" + drills::variable_reference(self);
    calls_box = "bm100,100 x" + drills::variable_reference(box) + " p4,15";
    drills::variable_reference(calls_box);
    drills::variable_reference(number);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Variables variables;
  drills::VirtualPlatform platform;
  drills::Console console(platform);
  console.screen_graphics();
  // A copy of exactly the input bytes, so reading past them is caught.
  const std::string commands(reinterpret_cast<const char*>(data), size);
  try {
    drills::draw(console, commands);
  } catch (const drills::ProgramEnd&) {
  }
  return 0;
}
