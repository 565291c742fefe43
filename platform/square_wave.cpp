#include "platform/square_wave.h"

#include <algorithm>
#include <cmath>

namespace drills {

namespace {

// Half the width of the smoothed step, in samples.
constexpr double step_half_width = 2.0;

// What the smoothed step adds to the naive one at distance a >= 0 samples
// before the edge (the integral of the cubic B-spline from -2 to -a); after
// the edge it takes the same amount away. 1/2 at the edge, 0 from 2 on.
double step_residual(double a) {
  if (a >= step_half_width) return 0.0;
  if (a >= 1.0) {
    const double t = 2.0 - a;
    return t * t * t * t / 24.0;
  }
  const double a2 = a * a;
  return 0.5 - 2.0 * a / 3.0 + a2 * a / 3.0 - a2 * a2 / 8.0;
}

// The smoothed step minus the naive one, x samples after the edge.
double correction(double x) { return x < 0.0 ? step_residual(-x) : -step_residual(x); }

}  // namespace

SquareWave::SquareWave(int sample_rate) : sample_rate_(sample_rate) {}

bool SquareWave::silent(uint16_t divisor) const {
  return divisor <= silence_divisor || 2.0 * pit_hz / divisor >= sample_rate_;
}

void SquareWave::stop_after(uint64_t samples) { stop_in_ = static_cast<int64_t>(samples); }

void SquareWave::render(uint16_t divisor, std::span<int16_t> out) {
  if (silent(divisor)) {
    sounding_ = false;
    stop_in_ = -1;
    std::fill(out.begin(), out.end(), int16_t{0});
    return;
  }
  const double dt = pit_hz / divisor / sample_rate_;  // periods per sample, below 1/2
  for (auto& s : out) {
    if (stop_in_ == 0) {
      sounding_ = false;
      stop_in_ = -1;
    }
    if (!sounding_) {
      // The first rising edge lies one sample on, so its smoothing begins
      // on this sample and none of it falls before the part.
      sounding_ = true;
      phase_ = -dt;
      periods_ = 0;
    }
    s = static_cast<int16_t>(std::lround(sample(dt) * amplitude));
  }
}

// The value at the current sample: the naive wave (0 before the tone's first
// edge and from its stop on) plus, for every step within two samples, the
// difference its smoothing makes. Then one sample on.
double SquareWave::sample(double dt) {
  const bool stopping = stop_in_ >= 0;
  // The stop's step lies two samples before the end, so it is over there.
  const double after_stop = stopping ? 2.0 - static_cast<double>(stop_in_) : -1e300;  // samples after it
  double v = 0.0;
  if (phase_ >= 0.0 && after_stop < 0.0) v = phase_ < 0.5 ? 1.0 : -1.0;
  // The edges at half periods k / 2 of this period: counted from the tone's
  // start (edge 0, a rise from silence by 1), even ones rise by 2, odd ones
  // fall by 2; none before the start or from the stop on.
  const double reach = step_half_width * dt;  // in periods
  for (auto k = static_cast<int64_t>(std::floor(2.0 * (phase_ - reach)));
       k <= static_cast<int64_t>(std::floor(2.0 * (phase_ + reach))); ++k) {
    const int64_t edge = 2 * periods_ + k;
    if (edge < 0) continue;
    const double x = (phase_ - 0.5 * static_cast<double>(k)) / dt;  // samples after the edge
    if (x <= after_stop) continue;
    const double jump = edge == 0 ? 1.0 : (edge % 2 == 0 ? 2.0 : -2.0);
    v += jump * correction(x);
  }
  if (after_stop > -step_half_width && after_stop < step_half_width) {
    // The stop falls from the level the wave had just before it.
    const auto last_edge = 2 * periods_ + static_cast<int64_t>(std::floor(2.0 * (phase_ - after_stop * dt)));
    const double level = last_edge < 0 ? 0.0 : (last_edge % 2 == 0 ? 1.0 : -1.0);
    v -= level * correction(after_stop);
  }
  phase_ += dt;
  if (phase_ >= 1.0) {
    phase_ -= 1.0;
    ++periods_;
  }
  if (stopping) --stop_in_;
  return v;
}

UnitSampler::UnitSampler(int sample_rate) : sample_rate_(sample_rate), wave_(sample_rate) {}

uint64_t UnitSampler::unit_start(uint64_t u) const {
  const uint64_t num = u * pit_counts_per_unit * static_cast<uint64_t>(sample_rate_);
  return (num + pit_clock_hz - 1) / pit_clock_hz;
}

void UnitSampler::render(SoundSource& source, std::span<int16_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const uint64_t next = unit_start(unit_ + 1);
    if (!next_known_ && sample_ + SquareWave::stop_lead >= next) {
      next_divisor_ = source.advance_unit(unit_ + 1);
      next_known_ = true;
      if (!wave_.silent(divisor_) && wave_.silent(next_divisor_)) wave_.stop_after(next - sample_);
    }
    const uint64_t until = next_known_ ? next : next - SquareWave::stop_lead;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(until - sample_, out.size() - done));
    wave_.render(divisor_, out.subspan(done, n));
    done += n;
    sample_ += n;
    if (sample_ == next) {
      ++unit_;
      divisor_ = next_divisor_;
      next_known_ = false;
    }
  }
}

}  // namespace drills
