// quizrun's files as a run streams them: the WAV file block by block up to
// the format's limit, the tones file row by row, and write failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/square_wave.h"
#include "tools/quizrun/tones_file.h"
#include "tools/quizrun/wav_file.h"
#include "work_dir.h"

namespace drills::quizrun {
namespace {

using drills::testing::read_file;
using drills::testing::WorkDir;

// Builds the value from the last byte down to the first, so E8 03 00 00 gives 1000. The cast to
// uint8_t keeps a byte above 0x7F from being sign-extended over the bytes already shifted in, and
// at() throws if the file is too short.
uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes.at(at + i));
  return v;
}

// A few tones, silences and inaudible divisors, changing at odd units.
uint16_t divisor_of(uint64_t unit) {
  // Each entry holds for 37 units: units 1 to 36 give 0, 37 to 73 give 1193, and the table starts
  // over at unit 296.
  static const uint16_t divisors[] = {0, 1193, 2711, 36, 0, 451, 90, 4560};
  return divisors[(unit / 37) % 8];
}

// The whole run rendered at once, as the player's unit clock would.
std::vector<int16_t> rendered_whole(uint64_t end_unit) {
  // Keeps no state: the divisor depends on the unit alone, so this rendering and the streamed one
  // get the same sound.
  struct Replay final : SoundSource {
    uint16_t advance_unit(uint64_t unit) override { return divisor_of(unit); }
  } replay;
  UnitSampler sampler(WavFile::sample_rate);
  std::vector<int16_t> samples(sampler.unit_start(end_unit));
  sampler.render(replay, samples);
  return samples;
}

std::vector<int16_t> samples_of(const std::string& wav) {
  // Needs at least the 44 header bytes: the subtraction is unsigned and would wrap to a huge size
  // on a shorter file.
  std::vector<int16_t> samples((wav.size() - 44) / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Low byte first, so 80 FF becomes -128. Without the cast a low byte of 0x80 or more could be
    // sign-extended and overwrite the high byte in the OR.
    samples[i] =
        static_cast<int16_t>(static_cast<uint8_t>(wav[44 + 2 * i]) | static_cast<uint8_t>(wav[45 + 2 * i]) << 8);
  }
  return samples;
}

TEST(WavFile, StreamedInBlocksHoldsTheSamplesOfTheWholeRun) {
  WorkDir dir;
  constexpr uint64_t end_unit = 5000;  // some 410,000 samples: several blocks
  WavFile wav;
  std::string error;
  ASSERT_TRUE(wav.open("run.wav", error)) << error;
  for (uint64_t unit = 1; unit <= end_unit; ++unit) wav.unit(unit, divisor_of(unit));
  ASSERT_TRUE(wav.close(error)) << error;

  const std::string bytes = read_file("run.wav");
  const std::vector<int16_t> want = rendered_whole(end_unit);
  // Must stop the test on a mismatch, since the header reads and samples_of below rely on this
  // size.
  ASSERT_EQ(bytes.size(), 44 + 2 * want.size());
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out the tag and the size field itself, 8 bytes together.
  EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(bytes, 24), 48000u);
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(le32(bytes, 40), 2 * want.size());
  EXPECT_TRUE(samples_of(bytes) == want) << "the samples differ from the run rendered at once";
}

TEST(WavFile, StopsAtTheSizeLimitAndSaysSo) {
  WorkDir dir;
  // 1001 bytes of room: 500 whole samples, which end inside unit 6.
  WavFile wav(1001);
  std::string error;
  ASSERT_TRUE(wav.open("long.wav", error)) << error;
  // At some 82 samples a unit, the limit of 500 is passed early; the later calls must add nothing,
  // and the failure is reported by close.
  for (uint64_t unit = 1; unit <= 100; ++unit) wav.unit(unit, 1193);
  EXPECT_FALSE(wav.close(error));
  EXPECT_NE(error.find("long.wav: the run's sound is longer than a WAV file holds"), std::string::npos) << error;
  EXPECT_NE(error.find("in unit 6"), std::string::npos) << error;

  const std::string bytes = read_file("long.wav");
  // The cut file stays readable: the odd byte of room is dropped, and both header sizes match the
  // 1000 bytes kept.
  ASSERT_EQ(bytes.size(), 44u + 1000);
  EXPECT_EQ(le32(bytes, 4), 36u + 1000);
  EXPECT_EQ(le32(bytes, 40), 1000u);
  EXPECT_EQ(WavFile::max_data_bytes + 36, 0xFFFFFFFEu) << "the largest even size the RIFF header holds";
}

TEST(TonesFile, WritesARowForEachToneAsItStarts) {
  WorkDir dir;
  TonesFile tones;
  std::string error;
  ASSERT_TRUE(tones.open("t.tsv", error)) << error;
  tones.add({33, 1193, 96, 0});
  // The largest 64-, 16- and 32-bit values, which a narrower or signed conversion would print
  // wrongly.
  tones.add({18446744073709551615u, 65535, 4294967295u, 65535});
  ASSERT_TRUE(tones.close(error)) << error;
  EXPECT_EQ(read_file("t.tsv"),
            "start_unit\tdivisor\tsound_units\tsilent_units\n"
            "33\t1193\t96\t0\n"
            "18446744073709551615\t65535\t4294967295\t65535\n");
}

TEST(RunFiles, AFileThatCannotBeMadeOrWrittenIsReported) {
  WorkDir dir;
  std::string error;
  TonesFile tones;
  EXPECT_FALSE(tones.open("no/such/folder/t.tsv", error));
  EXPECT_EQ(error, "no/such/folder/t.tsv: No such file or directory");
  WavFile wav;
  EXPECT_FALSE(wav.open("no/such/folder/s.wav", error));
  EXPECT_EQ(error, "no/such/folder/s.wav: No such file or directory");

  // A full disk shows at the latest when the file is closed.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Reuses the object whose open failed above, so a failed open must leave it fit for another try.
  ASSERT_TRUE(tones.open("/dev/full", error));
  for (int i = 0; i < 10000; ++i) tones.add({static_cast<uint64_t>(i), 1193, 1, 0});
  EXPECT_FALSE(tones.close(error));
  // Compares the whole text, so close must replace the message left from the earlier failure, not
  // append to it.
  EXPECT_EQ(error, "/dev/full: No space left on device");
  ASSERT_TRUE(wav.open("/dev/full", error));
  for (uint64_t unit = 1; unit <= 2000; ++unit) wav.unit(unit, 1193);
  EXPECT_FALSE(wav.close(error));
  EXPECT_EQ(error, "/dev/full: No space left on device");
}

}  // namespace
}  // namespace drills::quizrun
