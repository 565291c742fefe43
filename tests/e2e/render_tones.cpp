// Renders a tones file (quizrun --tones) as raw 48000 Hz 16-bit mono samples
// on a sample grid that begins at a given unit of the run, as the SDL
// platform renders each opening of its audio device:
//   render_tones TONES_FILE FIRST_UNIT UNITS > samples.raw
// Each entry sounds its divisor for its sounding units from its start unit;
// every other unit is silent. FIRST_UNIT may be negative (silence before
// the run).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/square_wave.h"

namespace {

using namespace drills;

struct Entry {
  int64_t start;
  uint16_t divisor;
  int64_t sound_units;
};

// The divisor each unit sounds, from the entries.
class Timeline final : public SoundSource {
 public:
  Timeline(std::vector<Entry> entries, int64_t first) : entries_(std::move(entries)), first_(first) {}
  uint16_t advance_unit(uint64_t unit) override {
    const int64_t u = first_ + static_cast<int64_t>(unit);
    while (next_ < entries_.size() && entries_[next_].start + entries_[next_].sound_units <= u) ++next_;
    if (next_ < entries_.size() && entries_[next_].start <= u) return entries_[next_].divisor;
    return 0;
  }

 private:
  std::vector<Entry> entries_;
  int64_t first_;
  size_t next_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: render_tones TONES_FILE FIRST_UNIT UNITS\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::string line;
  if (!std::getline(in, line)) {
    std::cerr << "render_tones: " << argv[1] << ": no header\n";
    return 1;
  }
  std::vector<Entry> entries;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int64_t start = 0, sound = 0, silent = 0;
    unsigned divisor = 0;
    if (!(fields >> start >> divisor >> sound >> silent)) {
      std::cerr << "render_tones: bad line: " << line << '\n';
      return 1;
    }
    entries.push_back({start, static_cast<uint16_t>(divisor), sound});
  }
  Timeline timeline(std::move(entries), std::atoll(argv[2]));
  UnitSampler sampler(48000);
  std::vector<int16_t> samples(sampler.unit_start(std::strtoull(argv[3], nullptr, 10)));
  sampler.render(timeline, samples);
  std::fwrite(samples.data(), sizeof(int16_t), samples.size(), stdout);
  return 0;
}
