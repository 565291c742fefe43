#include "services/speaker.h"

#include "services/console.h"

namespace drills {

// Placeholder until the player lands: sound is dropped, timing unaffected.
Speaker::Speaker(Console& console) : console_(console) {
  console_.attach_speaker(this);
  console_.platform().attach_sound(this);
}

void Speaker::play(std::string_view, Where) {}
void Speaker::tone(int, double, Where) {}
void Speaker::append(const ToneEntry&) {}
void Speaker::finish() {}
uint16_t Speaker::advance_unit(uint64_t) { return 0; }

}  // namespace drills
