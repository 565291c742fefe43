#include "platform/square_wave.h"

#include <algorithm>
#include <cmath>

namespace drills {

namespace {

constexpr uint16_t silence_divisor = 36;
constexpr uint64_t pit_clock = 1193182;
constexpr uint64_t pit_counts_per_unit = 2048;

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

}  // namespace

SquareWave::SquareWave(int sample_rate) : sample_rate_(sample_rate) {}

bool SquareWave::silent(uint16_t divisor) const {
  return divisor <= silence_divisor || 2.0 * pit_hz / divisor >= sample_rate_;
}

void SquareWave::render(uint16_t divisor, std::span<int16_t> out) {
  if (silent(divisor)) {
    std::fill(out.begin(), out.end(), int16_t{0});
    sounding_ = false;
    return;
  }
  if (!sounding_) phase_ = 0.25;
  sounding_ = true;
  const double dt = pit_hz / divisor / sample_rate_;  // periods per sample, below 1/2
  const double reach = step_half_width * dt;          // in periods
  for (auto& s : out) {
    double v = phase_ < 0.5 ? 1.0 : -1.0;
    // Every edge within two samples of this one, at half periods k / 2:
    // even k rises by 2, odd k falls by 2.
    for (auto k = static_cast<long>(std::floor(2.0 * (phase_ - reach)));
         k <= static_cast<long>(std::floor(2.0 * (phase_ + reach))); ++k) {
      const double x = (phase_ - 0.5 * static_cast<double>(k)) / dt;  // samples after the edge
      const double r = x < 0.0 ? step_residual(-x) : -step_residual(x);
      v += (k % 2 == 0 ? 2.0 : -2.0) * r;
    }
    s = static_cast<int16_t>(std::lround(v * amplitude));
    phase_ += dt;
    if (phase_ >= 1.0) phase_ -= 1.0;
  }
}

UnitSampler::UnitSampler(int sample_rate) : sample_rate_(sample_rate), wave_(sample_rate) {}

uint64_t UnitSampler::unit_start(uint64_t u) const {
  const uint64_t num = u * pit_counts_per_unit * static_cast<uint64_t>(sample_rate_);
  return (num + pit_clock - 1) / pit_clock;
}

void UnitSampler::render(SoundSource& source, std::span<int16_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const uint64_t next = unit_start(unit_ + 1);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(next - sample_, out.size() - done));
    wave_.render(divisor_, out.subspan(done, n));
    done += n;
    sample_ += n;
    if (sample_ == next) {
      ++unit_;
      divisor_ = source.advance_unit(unit_);
    }
  }
}

}  // namespace drills
