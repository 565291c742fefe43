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

// Variables the inputs can call, registered with each run in this order, so
// their references are fixed: text 0, 1, 2 and number 0 (the seed corpus
// uses them).
struct StoredVariables {
  std::string box = "c15 r146 c8 d32 l146  c15 u32 f1 c8 r144 d30 l144 u30f1 r142 c15 d28 l142 c8 u28";
  std::string self;
  std::string calls_box;
  double number = 12.5;

  explicit StoredVariables(drills::Variables& run) {
    run.reference(box);
    self = "r1 x" + run.reference(self);
    calls_box = "bm100,100 x" + run.reference(box) + " p4,15";
    run.reference(calls_box);
    run.reference(number);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  drills::VirtualPlatform platform;
  drills::Console console(platform);
  const StoredVariables variables(console.variables());
  console.screen_graphics();
  // A copy of exactly the input bytes, so reading past them is caught.
  const std::string commands(reinterpret_cast<const char*>(data), size);
  drills::run_program([&] { drills::draw(console, commands); });
  return 0;
}
