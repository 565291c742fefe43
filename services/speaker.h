// The speaker: tune strings and tones, the tone queue, and the player that
// works the queue off on the grid of sound units (1/32 clock tick) while the
// program goes on.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

#include "platform/platform.h"

namespace drills {

class Console;

// One queued tone: the divisor sounds for sound_units, then silent_units of
// silence follow.
struct ToneEntry {
  uint16_t divisor;
  uint32_t sound_units;
  uint16_t silent_units;
};

enum class Articulation { normal, legato, staccato };

// The tune settings, kept from one play to the next.
struct TuneState {
  int tempo = 120;
  int whole_units = 1165;  // 139825 / tempo
  int note_length = 4;
  int octave = 4;
  Articulation articulation = Articulation::normal;
  bool background_play = false;
};

class Speaker final : public SoundSource {
 public:
  using Where = std::source_location;

  // Attaches itself to the console (the bell character, program end) and to
  // the console's platform (the unit clock).
  explicit Speaker(Console& console);
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  void play(std::string_view tune, Where where = Where::current());
  void tone(int frequency, double duration, Where where = Where::current());

  // Appends one entry; waits while the queue is full.
  void append(const ToneEntry& entry);
  // Program end: waits until everything queued has played, then stops the
  // player and releases the generator.
  void finish();

  const TuneState& tune_state() const { return tune_; }

  uint16_t advance_unit(uint64_t unit) override;

 private:
  Console& console_;
  TuneState tune_;
};

}  // namespace drills
