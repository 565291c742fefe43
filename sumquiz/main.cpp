// sumquiz on the real screen. The program takes no arguments and ignores any.
#include "platform/sdl/sdl_platform.h"
#include "sumquiz/sumquiz.h"

int main() {
  auto platform = drills::SdlPlatform::open("sumquiz");
  if (!platform) return 1;
  return drills::run_program<drills::sumquiz::Sumquiz>(*platform);
}
