// The tone generator's sound, shared by the audio device and the WAV file of
// the headless runner so both render the very same samples.
#pragma once

#include <cstdint>
#include <span>

#include "platform/platform.h"

namespace drills {

// A square wave of 1193182 / divisor Hz. Divisors of 36 or less (33 kHz and
// up, above hearing) and 0 (generator released) are rendered as silence.
class SquareWave {
 public:
  explicit SquareWave(int sample_rate);
  void render(uint16_t divisor, std::span<int16_t> out);

 private:
  int sample_rate_;
  double phase_ = 0.0;  // 0..1 within one period
};

// Counts sound units in samples: unit u begins at sample
// ceil(u * 2048 * rate / 1193182), computed exactly so a long run never
// drifts. At every boundary the source advances and names the divisor that
// sounds until the next one.
class UnitSampler {
 public:
  explicit UnitSampler(int sample_rate);
  void render(SoundSource& source, std::span<int16_t> out);
  uint64_t unit() const { return unit_; }
  uint64_t sample() const { return sample_; }
  // First sample of unit u.
  uint64_t unit_start(uint64_t u) const;

 private:
  int sample_rate_;
  SquareWave wave_;
  uint64_t unit_ = 0;
  uint64_t sample_ = 0;
  uint16_t divisor_ = 0;
};

}  // namespace drills
