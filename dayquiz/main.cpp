// dayquiz on the real screen. The program takes no arguments and ignores any.
#include <optional>

#include "dayquiz/dayquiz.h"
#include "desktop/messages.h"
#include "desktop/run_log.h"
#include "platform/sdl/sdl_platform.h"

int main() {
  drills::desktop::use_user_language();
  // Runs an earlier start could not queue for the class go first.
  drills::desktop::before_run("dayquiz");
  const auto started = drills::desktop::Clock::now();
  auto platform = drills::SdlPlatform::open("dayquiz");
  if (!platform) return 1;
  std::optional<drills::dayquiz::Dayquiz> drill;
  const int status = drills::run_program([&] { drill.emplace(*platform).run(); });
  // The keys it took go with the log; the drill itself (its sound) ends here.
  const std::optional<drills::desktop::RunAnswers> answers =
      drill ? std::optional(drills::desktop::RunAnswers::of(drill->answers())) : std::nullopt;
  drill.reset();
  // The window is gone by now: nothing after the run holds the drill's end.
  drills::desktop::after_run(
      {"dayquiz", platform->last_closed_file(), started, drills::desktop::Clock::now(), answers ? &*answers : nullptr});
  return status;
}
