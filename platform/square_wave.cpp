#include "platform/square_wave.h"

#include <algorithm>
#include <cmath>

namespace drills {

namespace {
// A comfortable level, well below full scale.
constexpr double amplitude = 0.25 * 32767;
constexpr uint16_t silence_divisor = 36;
}  // namespace

SquareWave::SquareWave(int sample_rate) : sample_rate_(sample_rate) {}

void SquareWave::render(uint16_t divisor, std::span<int16_t> out) {
  if (divisor <= silence_divisor) {
    std::fill(out.begin(), out.end(), int16_t{0});
    return;
  }
  const double step = pit_hz / divisor / sample_rate_;
  for (auto& s : out) {
    s = static_cast<int16_t>(phase_ < 0.5 ? amplitude : -amplitude);
    phase_ += step;
    phase_ -= std::floor(phase_);
  }
}

UnitSampler::UnitSampler(int sample_rate) : sample_rate_(sample_rate), wave_(sample_rate) {}

uint64_t UnitSampler::unit_start(uint64_t u) const {
  const uint64_t num = u * 2048 * static_cast<uint64_t>(sample_rate_);
  return (num + 1193182 - 1) / 1193182;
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
