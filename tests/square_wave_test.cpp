// The synthesis shared by the audio device and the WAV file: pitch, level,
// band limit, muting, tones that start and stop without a click, and parts
// placed on their exact unit boundaries.
#include "platform/square_wave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "platform/virtual/virtual_platform.h"
#include "services/console.h"
#include "services/speaker.h"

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

// The largest change from one sample to the next in [from, to).
int largest_step(const std::vector<int16_t>& s, size_t from, size_t to) {
  int largest = 0;
  for (size_t i = std::max<size_t>(from, 1); i < to; ++i) largest = std::max(largest, std::abs(s[i] - s[i - 1]));
  return largest;
}

TEST(UnitSampler, TonesStartAndStopOnTheirSampleWithoutAClick) {
  // Low, middle and high notes, the beep, the lowest and highest click of
  // the sweeps; each starts after silence and ends into silence, at units
  // whose first samples fall at different fractions of the exact time.
  const uint16_t divisors[] = {18078, 2711, 1193, 602, 225, 188, 150, 23863, 1590};
  int alone = 0;
  for (uint16_t divisor : divisors) {
    for (uint64_t first : {5, 6, 7, 11}) {
      for (uint64_t units : {600, 601, 603}) {
        Pattern source;
        source.divisors.assign(first, 0);
        source.divisors.resize(first + units, divisor);  // about a second
        source.divisors.resize(first + units + 20, 36);
        UnitSampler sampler(rate);
        std::vector<int16_t> s(sampler.unit_start(source.divisors.size()));
        sampler.render(source, s);
        const size_t begin = sampler.unit_start(first), end = sampler.unit_start(first + units);
        SCOPED_TRACE(testing::Message() << "divisor " << divisor << " from unit " << first << ", " << units);
        EXPECT_TRUE(std::all_of(s.begin(), s.begin() + begin, [](int16_t v) { return v == 0; }));
        EXPECT_NE(s[begin], 0) << "the tone begins on its part's first sample";
        EXPECT_NE(s[end - 1], 0) << "and sounds to its last";
        EXPECT_TRUE(std::all_of(s.begin() + end, s.end(), [](int16_t v) { return v == 0; }));
        // Inside the tone every edge is smoothed; the start and the stop
        // change no faster than the fastest of those.
        const int inside = largest_step(s, begin + 4, end - 4);
        const int start = largest_step(s, begin, begin + 4), stop = largest_step(s, end - 4, end + 1);
        EXPECT_LE(start, inside);
        EXPECT_LE(stop, inside);
        // Between silence and one level, they are half the height of an
        // edge inside: where no such edge is near, no faster than half the
        // fastest (a hard jump would change by the whole level at once).
        // The first edge after the start lies half a period on; the stop's
        // step two samples before the end.
        const double half_period = 0.5 * rate * divisor / pit_hz;
        if (half_period > 6) {
          EXPECT_LE(2 * start, inside + 1) << "start";
        }
        const double since_edge = std::fmod(static_cast<double>(end - 2 - (begin + 1)), half_period);
        if (since_edge > 4 && half_period - since_edge > 4) {
          ++alone;
          EXPECT_LE(2 * stop, inside + 1) << "stop";
        }
      }
    }
  }
  EXPECT_GT(alone, 30) << "stops away from an edge";
}

TEST(UnitSampler, AStopCutsNoStepShortWhereverTheBuffersFall) {
  // A tone of 3 units between silences, rendered in one piece and in pieces
  // of 1 to 5 samples: the same samples, the stop as smooth.
  Pattern a, b;
  a.divisors = b.divisors = {0, 0, 602, 602, 602, 0, 0};
  UnitSampler whole(rate), pieces(rate);
  std::vector<int16_t> one(whole.unit_start(7)), many(one.size());
  whole.render(a, one);
  std::mt19937 random(3);
  for (size_t at = 0; at < many.size();) {
    const size_t n = std::min<size_t>(std::uniform_int_distribution<size_t>(1, 5)(random), many.size() - at);
    pieces.render(b, std::span(many).subspan(at, n));
    at += n;
  }
  EXPECT_EQ(one, many);
}

// The sound of `play` on the virtual platform, rendered from unit 0.
struct Replay final : SoundSource {
  explicit Replay(const std::vector<uint16_t>& d) : divisors(d) {}
  uint16_t advance_unit(uint64_t unit) override { return unit < divisors.size() ? divisors[unit] : 0; }
  const std::vector<uint16_t>& divisors;
};

std::vector<int16_t> sound_of(const std::function<void(Speaker&)>& play) {
  VirtualPlatform platform;
  platform.record_units(true);
  Console console(platform);
  Speaker speaker(console);
  play(speaker);
  speaker.finish();
  Replay replay(platform.unit_divisors());
  UnitSampler sampler(rate);
  std::vector<int16_t> s(sampler.unit_start(platform.now_unit()));
  sampler.render(replay, s);
  return s;
}

double dbfs(double rms) { return 20 * std::log10(rms / 32768); }

TEST(SquareWave, TunesAndBeepsSoundNearTheDesktopsEventSounds) {
  // About -20 dBFS RMS while they sound, peaks at -14 dBFS or below; the
  // staccato wrong tune is silent half the time, so lower over its length.
  struct Case {
    const char* name;
    std::function<void(Speaker&)> play;
    double whole_low, whole_high;
  };
  const Case cases[] = {
      {"wrong tune", [](Speaker& s) { s.play("T150L64MSO4BGEC<AFL16D"); }, -23.5, -21.5},
      {"success tune", [](Speaker& s) { s.play("O4T255L64MLB-BB-BAGAG.>EGG>EGG"); }, -21.0, -19.5},
      {"beep", [](Speaker& s) { s.tone(1000, 3); }, -21.0, -19.5},
  };
  for (const Case& c : cases) {
    const std::vector<int16_t> s = sound_of(c.play);
    const auto first = std::find_if(s.begin(), s.end(), [](int16_t v) { return v != 0; });
    const auto last = std::find_if(s.rbegin(), s.rend(), [](int16_t v) { return v != 0; }).base();
    ASSERT_LT(first, last) << c.name;
    double all = 0, sounding = 0;
    size_t sounding_samples = 0;
    int peak = 0;
    for (auto i = first; i != last; ++i) {
      all += double(*i) * *i;
      peak = std::max(peak, std::abs(int{*i}));
    }
    // While it sounds: the parts between silences of a millisecond or more.
    for (auto i = first; i != last;) {
      auto end = i;
      while (end != last && !std::all_of(end, std::min(end + rate / 1000, last), [](int16_t v) { return v == 0; })) {
        end = std::min(end + rate / 1000, last);
      }
      for (auto j = i; j != end; ++j) sounding += double(*j) * *j;
      sounding_samples += static_cast<size_t>(end - i);
      i = std::find_if(end, last, [](int16_t v) { return v != 0; });
    }
    const double whole_db = dbfs(std::sqrt(all / static_cast<double>(last - first)));
    const double sounding_db = dbfs(std::sqrt(sounding / static_cast<double>(sounding_samples)));
    const double peak_db = dbfs(peak);
    std::printf("%-12s %6.1f dBFS RMS over its length, %6.1f while it sounds, peak %6.1f dBFS\n", c.name, whole_db,
                sounding_db, peak_db);
    EXPECT_GE(sounding_db, -21.0) << c.name;
    EXPECT_LE(sounding_db, -19.5) << c.name;
    EXPECT_GE(whole_db, c.whole_low) << c.name;
    EXPECT_LE(whole_db, c.whole_high) << c.name;
    EXPECT_LE(peak_db, -14.0) << c.name;
  }
}

}  // namespace
}  // namespace drills
