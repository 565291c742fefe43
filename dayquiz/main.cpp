// dayquiz on the real screen. The program takes no arguments and ignores any.
#include "dayquiz/dayquiz.h"
#include "platform/sdl/sdl_platform.h"

int main() {
  auto platform = drills::SdlPlatform::open("dayquiz");
  if (!platform) return 1;
  return drills::run_program<drills::dayquiz::Dayquiz>(*platform);
}
