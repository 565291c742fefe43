/*
 * Plays three short beeps, each followed by a pause, then a longer one at the same frequency with
 * no pause after it.
 */
#include "services/drill_sounds.h"

#include "services/console.h"
#include "services/speaker.h"

namespace drills {

namespace {

constexpr int beep_frequency = 1000;
constexpr double short_beep_ticks = 3;
constexpr double long_beep_ticks = 7;
constexpr int short_beeps = 3;

}  // namespace

void closing_beeps(Console& console, Speaker& speaker, std::source_location where) {
  for (int i = 0; i < short_beeps; ++i) {
    speaker.tone(beep_frequency, short_beep_ticks, where);
    // In seconds, unlike the tone lengths, which are in ticks.
    console.pause(1, where);
  }
  speaker.tone(beep_frequency, long_beep_ticks, where);
}

}  // namespace drills
