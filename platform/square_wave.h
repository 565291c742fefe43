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
// Every step of the wave is smoothed over 4 samples (the integral of a cubic
// B-spline) placed at its exact time, instead of the one-sample jump of a
// naive square; that keeps the harmonics above the Nyquist frequency from
// folding back into the audible band (about 60 dB down for the highest
// notes, against 14 dB for a naive square). The steps from silence into a
// tone and from a tone back into silence are smoothed the same way, so a
// tone neither starts nor stops with a click:
// - a tone starts with a rising half step whose first sample is the first
//   sample of its part;
// - a tone announced to stop (stop_after) falls to silence in the last
//   samples before its end, so its part ends on its sample too.
// A change of divisor keeps the phase, so the wave runs on without a click.
// Calls may split a part anywhere: the samples are the same however the
// buffers fall.
class SquareWave {
 public:
  // Peak level of a sounding tone: a square wave's RMS is its peak, so
  // tones sound at -20 dBFS RMS, near the level of a desktop's own event
  // sounds.
  static constexpr double amplitude = 0.1 * 32767;
  // Samples of notice a stop needs for its whole smoothed step.
  static constexpr int stop_lead = 3;

  explicit SquareWave(int sample_rate);
  void render(uint16_t divisor, std::span<int16_t> out);
  // The tone ends `samples` samples from now: the sample there and all that
  // follow are silent, the one before is the last of the tone. Given less
  // than stop_lead samples ahead, the step is cut short. A silent divisor
  // passed to render without this notice stops the tone at once.
  void stop_after(uint64_t samples);
  // True when the divisor renders as silence at this sample rate.
  bool silent(uint16_t divisor) const;

 private:
  double sample(double dt);

  int sample_rate_;
  bool sounding_ = false;
  double phase_ = 0.0;    // periods since the last rising edge; edges at 0 (up) and 0.5 (down)
  int64_t periods_ = 0;   // whole periods since the tone started
  int64_t stop_in_ = -1;  // samples until the tone's end; -1 when none is announced
};

// Counts sound units in samples: unit u begins at sample
// ceil(u * 2048 * rate / 1193182), computed exactly so a long run never
// drifts. The source advances at every boundary and names the divisor that
// sounds until the next one; it is asked stop_lead samples before the
// boundary, so a tone that falls silent there can end on its sample. (Exact
// for the first 10^11 units, some ten years at 48000 Hz.)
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
  uint16_t next_divisor_ = 0;
  bool next_known_ = false;  // the source has named the next unit's divisor
};

}  // namespace drills
