// The tone generator's sound, shared by the audio device and the WAV file of
// the headless runner so both render the very same samples.
#pragma once

#include <cstdint>
#include <span>

#include "platform/platform.h"

namespace drills {

// A band-limited square wave of 1193182 / divisor Hz. Divisors of 36 or
// less (33 kHz and up, above hearing) and 0 (generator released) are
// rendered as silence, and so is any wave whose fundamental lies at or above
// half the sample rate: nothing of it is below the Nyquist frequency.
//
// Each edge of the wave is smoothed by a 4-sample step (the integral of a
// cubic B-spline) placed at its exact time, instead of the one-sample jump
// of a naive square; that keeps the harmonics above the Nyquist frequency
// from folding back into the audible band (about 60 dB down for the highest
// notes, against 14 dB for a naive square).
//
// A tone that starts after silence starts in the middle of its high half,
// so its first sample is already at full level; a change of divisor keeps
// the phase, so the wave runs on without a click. Calls may split a part
// anywhere: the samples are the same however the buffers fall.
class SquareWave {
 public:
  // Peak level: about 12 dB below full scale, loud enough over a laptop's
  // speakers and not harsh in headphones.
  static constexpr double amplitude = 0.25 * 32767;

  explicit SquareWave(int sample_rate);
  void render(uint16_t divisor, std::span<int16_t> out);
  // True when the divisor renders as silence at this sample rate.
  bool silent(uint16_t divisor) const;

 private:
  int sample_rate_;
  double phase_ = 0.0;  // 0..1 within one period; edges at 0 (up) and 0.5 (down)
  bool sounding_ = false;
};

// Counts sound units in samples: unit u begins at sample
// ceil(u * 2048 * rate / 1193182), computed exactly so a long run never
// drifts. At every boundary the source advances and names the divisor that
// sounds until the next one. (Exact for the first 10^11 units, some ten
// years at 48000 Hz.)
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
