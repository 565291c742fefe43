/*
 * Plays the closing beeps by alternating speaker and console calls, handing the caller's source
 * location on to each.
 */
#include "common/drill_sounds.h"

#include "services/console.h"
#include "services/speaker.h"

namespace drills {

void closing_beeps(Console& console, Speaker& speaker, SourceLocation where) {
  for (int beep = 0; beep < 3; ++beep) {
    speaker.tone(1000, 3, where);
    console.pause(1, where);
  }
  speaker.tone(1000, 7, where);
}

}  // namespace drills
