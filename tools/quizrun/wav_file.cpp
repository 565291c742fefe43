/*
 * Renders the run's sound into 16-bit samples and streams them to a WAV file. A call of unit
 * renders up to the new boundary into block_, which is written out when full; close writes the
 * remainder, then goes back to fill in the header's sizes. data_bytes_ counts the bytes already
 * handed on and used_ the samples still waiting, and together they stay within data_limit_. The
 * first write error is kept for close to report.
 */
#include "tools/quizrun/wav_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <span>

namespace drills::quizrun {

namespace {

constexpr size_t block_samples = 1 << 16;
constexpr size_t header_bytes = 44;

// errno after a failed write, never 0.
int failure() { return errno != 0 ? errno : EIO; }

// Lowest byte first on any machine: 48000, which is 0xBB80, becomes 80 BB 00 00 in 4 bytes.
void put_le(uint8_t* at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::array<uint8_t, header_bytes> header(uint32_t data_bytes) {
  std::array<uint8_t, header_bytes> h{};
  std::memcpy(&h[0], "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes: 44 - 8 = 36 header bytes, plus the samples.
  put_le(&h[4], 36 + data_bytes, 4);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put_le(&h[16], 16, 4);
  put_le(&h[20], 1, 2);  // PCM
  put_le(&h[22], 1, 2);  // mono
  put_le(&h[24], WavFile::sample_rate, 4);
  put_le(&h[28], WavFile::sample_rate * 2, 4);
  put_le(&h[32], 2, 2);  // bytes a sample
  put_le(&h[34], 16, 2);
  std::memcpy(&h[36], "data", 4);
  put_le(&h[40], data_bytes, 4);
  return h;
}

}  // namespace

WavFile::WavFile(uint64_t data_limit) : data_limit_(std::min(data_limit, max_data_bytes) / 2 * 2) {}

bool WavFile::open(const std::string& path, std::string& error) {
  path_ = path;
  file_.reset(std::fopen(path.c_str(), "wb"));
  if (!file_) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  block_.resize(block_samples);
  write_header();
  return true;
}

void WavFile::unit(uint64_t unit, uint16_t divisor) {
  if (!file_ || full_at_unit_) return;
  next_.divisor = divisor;
  uint64_t samples = sampler_.unit_start(unit) - sampler_.sample();
  // Samples still allowed, counting those waiting in the block: with a limit of 10 bytes, 4
  // written and 1 sample waiting, (10 - 4) / 2 - 1 = 2.
  const uint64_t room = (data_limit_ - data_bytes_) / 2 - used_;
  if (samples > room) {
    samples = room;
    // The boundary ends the unit before it, so that is where the sound was cut; later calls return
    // at once.
    full_at_unit_ = unit - 1;
  }
  while (samples > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(samples, block_.size() - used_));
    sampler_.render(next_, std::span(block_).subspan(used_, n));
    used_ += n;
    samples -= n;
    if (used_ == block_.size()) write_block();
  }
}

void WavFile::write_block() {
  if (used_ == 0) return;
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < used_; ++i) {
      const auto u = static_cast<uint16_t>(block_[i]);
      block_[i] = static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
    }
  }
  if (write_errno_ == 0 && std::fwrite(block_.data(), 2, used_, file_.get()) != used_) write_errno_ = failure();
  data_bytes_ += used_ * 2;
  used_ = 0;
}

void WavFile::write_header() {
  const auto h = header(static_cast<uint32_t>(data_bytes_));
  if (write_errno_ == 0 && std::fwrite(h.data(), 1, h.size(), file_.get()) != h.size()) write_errno_ = failure();
}

bool WavFile::close(std::string& error) {
  if (!file_) return true;
  // The last samples go first, since the header needs the final data_bytes_.
  write_block();
  // A failed seek sets write_errno_, which keeps write_header from putting a second header after
  // the samples.
  if (write_errno_ == 0 && std::fseek(file_.get(), 0, SEEK_SET) != 0) write_errno_ = failure();
  write_header();
  if (std::fflush(file_.get()) != 0 && write_errno_ == 0) write_errno_ = failure();
  if (std::fclose(file_.release()) != 0 && write_errno_ == 0) write_errno_ = failure();
  if (write_errno_ != 0) {
    error = path_ + ": " + std::strerror(write_errno_);
    return false;
  }
  if (full_at_unit_) {
    const uint64_t minutes = data_limit_ / 2 / sample_rate / 60;
    error = path_ + ": the run's sound is longer than a WAV file holds; the file stops at the format's limit of " +
            std::to_string(data_limit_) + " bytes of samples (" + std::to_string(minutes / 60) + " h " +
            std::to_string(minutes % 60) + " min), in unit " + std::to_string(*full_at_unit_);
    return false;
  }
  return true;
}

}  // namespace drills::quizrun
