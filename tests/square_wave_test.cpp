// The synthesis shared by the audio device and the WAV file: pitch, level,
// band limit, muting, and parts placed on their exact unit boundaries.
#include "platform/square_wave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace drills {
namespace {

constexpr int rate = 48000;

std::vector<int16_t> one_second(uint16_t divisor) {
  SquareWave wave(rate);
  std::vector<int16_t> out(rate);
  wave.render(divisor, out);
  return out;
}

// Magnitude of the component at `hz`, Hann-windowed.
double magnitude(const std::vector<int16_t>& s, double hz) {
  const double w = 2 * std::numbers::pi * hz / rate;
  double re = 0, im = 0;
  const auto n = static_cast<double>(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i);
    const double win = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / n);
    re += win * s[i] * std::cos(w * t);
    im -= win * s[i] * std::sin(w * t);
  }
  return std::hypot(re, im);
}

TEST(SquareWave, HighNotesDoNotFoldBackIntoTheAudibleBand) {
  // B, G and E of octave 6, A of octave 5: every odd harmonic above the
  // Nyquist frequency that would fold to below 15 kHz stays 50 dB down.
  const uint16_t high_notes[] = {150, 188, 225, 338};
  for (uint16_t divisor : high_notes) {
    const double f = pit_hz / divisor;
    const std::vector<int16_t> s = one_second(divisor);
    const double fundamental = magnitude(s, f);
    double worst = 0, worst_hz = 0;
    for (int h = 3; h * f < 40 * rate; h += 2) {
      if (h * f < rate / 2.0) continue;
      double folded = std::fmod(h * f, rate);
      if (folded > rate / 2.0) folded = rate - folded;
      if (folded > 15000) continue;
      const double m = magnitude(s, folded);
      if (m > worst) worst = m, worst_hz = folded;
    }
    EXPECT_LT(20 * std::log10(worst / fundamental), -50.0)
        << "divisor " << divisor << ": alias at " << worst_hz << " Hz";
  }
}

TEST(SquareWave, PitchAndLevel) {
  const uint16_t notes[] = {1193, 2711, 150};
  for (uint16_t divisor : notes) {
    const std::vector<int16_t> s = one_second(divisor);
    // Rising zero crossings over the second, to a fraction of a period.
    double first = -1, last = 0;
    int rises = 0;
    for (size_t i = 1; i < s.size(); ++i) {
      if (s[i - 1] <= 0 && s[i] > 0) {
        last = static_cast<double>(i - 1) + -s[i - 1] / double(s[i] - s[i - 1]);
        if (first < 0) first = last;
        ++rises;
      }
    }
    const double hz = (rises - 1) * rate / (last - first);
    EXPECT_NEAR(hz, pit_hz / divisor, 1e-4 * pit_hz / divisor) << divisor;
    const int16_t peak = *std::max_element(s.begin(), s.end());
    EXPECT_LE(peak, std::lround(SquareWave::amplitude)) << "no overshoot";
    EXPECT_GE(peak, 0.9 * SquareWave::amplitude) << divisor;
  }
  EXPECT_LT(SquareWave::amplitude, 0.5 * 32767) << "well below full scale";
}

TEST(SquareWave, MutedDivisors) {
  SquareWave wave(rate);
  // 36 and below is the silence value; 49 and above 24 kHz has nothing
  // below the Nyquist frequency; 0 is the released generator.
  const uint16_t muted[] = {0, 1, 36, 37, 49};
  for (uint16_t divisor : muted) {
    EXPECT_TRUE(wave.silent(divisor)) << divisor;
    const std::vector<int16_t> s = one_second(divisor);
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](int16_t v) { return v == 0; })) << divisor;
  }
  EXPECT_FALSE(wave.silent(50));
  EXPECT_FALSE(wave.silent(65535));
}

// Plays a fixed pattern: each run of `run` units sounds one divisor of the
// list in turn, 0 among them.
struct Pattern final : SoundSource {
  std::vector<uint16_t> divisors;
  uint64_t run = 1;
  uint64_t last_unit = 0;
  bool in_order = true;
  uint16_t at(uint64_t unit) const { return divisors[(unit / run) % divisors.size()]; }
  uint16_t advance_unit(uint64_t unit) override {
    in_order = in_order && unit == last_unit + 1;
    last_unit = unit;
    return at(unit);
  }
};

TEST(UnitSampler, BuffersSplitAnywhereGiveTheSameSamples) {
  Pattern a, b;
  a.divisors = b.divisors = {0, 1193, 150, 2711, 36, 9642, 451};
  a.run = b.run = 3;
  UnitSampler whole(rate), pieces(rate);
  std::vector<int16_t> one(rate), many(rate);
  whole.render(a, one);
  std::mt19937 random(7);
  for (size_t at = 0; at < many.size();) {
    const size_t n = std::min<size_t>(std::uniform_int_distribution<size_t>(1, 700)(random), many.size() - at);
    pieces.render(b, std::span(many).subspan(at, n));
    at += n;
  }
  EXPECT_EQ(one, many);
  EXPECT_TRUE(a.in_order && b.in_order);
}

TEST(UnitSampler, PartsStartOnTheirExactBoundaryThroughALongRun) {
  // Two hours in device-sized buffers; a tone of one unit every 10007
  // units, silence between. Each tone's first sample is the first sample at
  // or after its exact boundary, however far into the run.
  Pattern source;
  source.divisors.assign(10007, 0);
  source.divisors[0] = 1193;
  UnitSampler sampler(rate);
  const uint64_t total = uint64_t{2} * 3600 * rate;
  std::vector<int16_t> buffer(512);
  int16_t previous = 0;
  uint64_t starts = 0, wrong = 0;
  for (uint64_t at = 0; at < total; at += buffer.size()) {
    sampler.render(source, buffer);
    for (size_t i = 0; i < buffer.size(); ++i) {
      const uint64_t n = at + i;
      if (previous == 0 && buffer[i] != 0) {
        ++starts;
        // The unit of this sample, from the exact time n / rate.
        const uint64_t u = n * 1193182 / (2048 * uint64_t{rate});
        const uint64_t exact_num = u * 2048 * rate;  // boundary u at exact_num / 1193182 samples
        const bool first_after = n * 1193182 >= exact_num && n * 1193182 - exact_num < 1193182;
        if (!first_after || u % 10007 != 0) ++wrong;
      }
      previous = buffer[i];
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(starts, total * 1193182 / (2048 * uint64_t{rate}) / 10007);
  EXPECT_EQ(sampler.unit(), total * 1193182 / (2048 * uint64_t{rate})) << "no unit gained or lost";
  EXPECT_TRUE(source.in_order);
}

}  // namespace
}  // namespace drills
