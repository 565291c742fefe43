#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/square_wave.h"

namespace drills::quizrun {

// The run's sound as a WAV file (16-bit mono PCM), rendered and written in
// blocks as the run goes, so memory stays flat however long the run is.
//
// A WAV file's sizes are 32-bit: it holds at most 4 GiB, about 12 h 25 min
// at 48000 Hz. A run that sounds longer fills the file to that limit and
// fails at close with a clear message.
class WavFile {
 public:
  static constexpr int sample_rate = 48000;
  // The most data bytes the 32-bit RIFF size leaves room for, whole samples.
  static constexpr uint64_t max_data_bytes = (0xFFFFFFFFull - 36) / 2 * 2;

  explicit WavFile(uint64_t data_limit = max_data_bytes);
  // Creates the file with a provisional header; false with a message when
  // it cannot be created.
  bool open(const std::string& path, std::string& error);
  // The clock reached unit boundary `unit` (1, 2, ...); `divisor` sounds
  // during the unit now beginning. Renders the unit that ended.
  void unit(uint64_t unit, uint16_t divisor);
  // Writes the rest and the header's sizes. False with a message when the
  // file could not be written or the sound passed the limit.
  bool close(std::string& error);

 private:
  // Hands the sampler the divisor of the unit it reaches next.
  struct Next final : SoundSource {
    uint16_t divisor = 0;
    uint16_t advance_unit(uint64_t) override { return divisor; }
  };

  void write_block();
  void write_header();

  uint64_t data_limit_;
  std::string path_;
  std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, &std::fclose};
  UnitSampler sampler_{sample_rate};
  Next next_;
  std::vector<int16_t> block_;
  size_t used_ = 0;
  uint64_t data_bytes_ = 0;
  std::optional<uint64_t> full_at_unit_;  // where the sound passed the limit
  int write_errno_ = 0;
};

}  // namespace drills::quizrun
