// quizrun: runs a drill or a script of service calls on the virtual
// platform, headless and in virtual time, and writes what it showed and
// played.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/square_wave.h"
#include "platform/virtual/virtual_platform.h"
#include "tools/quizrun/keys.h"
#include "tools/quizrun/png.h"
#include "tools/quizrun/script.h"

#if DRILLS_HAS_DAYQUIZ
#include "dayquiz/dayquiz.h"
#endif
#if DRILLS_HAS_SUMQUIZ && __has_include("sumquiz/sumquiz.h")
#include "sumquiz/sumquiz.h"
#define DRILLS_RUN_SUMQUIZ 1
#endif

namespace drills::quizrun {

namespace {

constexpr int exit_usage = 2;
constexpr int exit_keys_ran_out = 3;
constexpr int wav_rate = 48000;

struct Options {
  std::string program;
  std::string script;
  std::string dir;
  std::string keys;
  uint64_t key_delay = 0;
  bool type_ahead = false;
  std::string shots;
  std::string tones;
  std::string wav;
};

bool write_tones(const std::string& path, const std::vector<ToneStart>& tones) {
  std::ofstream out(path, std::ios::binary);
  out << "start_unit\tdivisor\tsound_units\tsilent_units\n";
  for (const ToneStart& t : tones) {
    out << t.start_unit << '\t' << t.divisor << '\t' << t.sound_units << '\t' << t.silent_units << '\n';
  }
  return static_cast<bool>(out.flush());
}

// Plays back the divisors a run recorded, unit by unit.
class Replay final : public SoundSource {
 public:
  explicit Replay(const std::vector<uint16_t>& divisors) : divisors_(divisors) {}
  uint16_t advance_unit(uint64_t unit) override { return unit < divisors_.size() ? divisors_[unit] : 0; }

 private:
  const std::vector<uint16_t>& divisors_;
};

void put_le(std::ofstream& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool write_wav(const std::string& path, const std::vector<uint16_t>& divisors, uint64_t end_unit) {
  Replay replay(divisors);
  UnitSampler sampler(wav_rate);
  std::vector<int16_t> samples(sampler.unit_start(end_unit));
  sampler.render(replay, samples);
  std::ofstream out(path, std::ios::binary);
  const auto data_bytes = static_cast<uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  put_le(out, 36 + data_bytes, 4);
  out.write("WAVEfmt ", 8);
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, 1, 2);  // mono
  put_le(out, wav_rate, 4);
  put_le(out, wav_rate * 2, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out.write("data", 4);
  put_le(out, data_bytes, 4);
  for (int16_t s : samples) put_le(out, static_cast<uint16_t>(s), 2);
  return static_cast<bool>(out.flush());
}

// Paths given relative to where quizrun started, before --dir moves it.
void make_absolute(std::string& path) {
  if (!path.empty()) path = std::filesystem::absolute(path).string();
}

int run(Options options) {
  for (std::string* path : {&options.script, &options.shots, &options.tones, &options.wav}) make_absolute(*path);
  auto keys_error = std::string();
  auto keys = parse_keys(options.keys, keys_error);
  if (!keys) {
    std::cerr << "quizrun: --keys: " << keys_error << '\n';
    return exit_usage;
  }
  std::ifstream script_file;
  if (!options.script.empty()) {
    script_file.open(options.script, std::ios::binary);
    if (!script_file) {
      std::cerr << "quizrun: " << options.script << ": " << std::strerror(errno) << '\n';
      return exit_usage;
    }
  }
  if (!options.dir.empty() && ::chdir(options.dir.c_str()) != 0) {
    std::cerr << "quizrun: --dir " << options.dir << ": " << std::strerror(errno) << '\n';
    return exit_usage;
  }

  VirtualPlatform platform;
  if (options.type_ahead) {
    platform.type_ahead(*keys);
  } else {
    platform.script_keys(*keys);
  }
  platform.set_key_delay(options.key_delay);
  platform.record_units(!options.wav.empty());

  bool files_ok = true;
  auto shoot = [&](const std::string& name, const Frame& frame) {
    if (options.shots.empty()) return;
    std::string error;
    if (!write_png(options.shots + "/" + name + ".png", frame, error)) {
      std::cerr << "quizrun: " << error << '\n';
      files_ok = false;
    }
  };
  int shot_number = 0;
  platform.on_key_wait = [&](const Frame& frame) {
    char name[32];
    std::snprintf(name, sizeof name, "shot-%03d", ++shot_number);
    shoot(name, frame);
  };
  platform.on_error_frame = [&](const Frame& frame) { shoot("error", frame); };

  int status = 0;
  if (!options.script.empty()) {
    std::string error;
    status = run_script(platform, script_file, options.script, shoot, error);
    if (status == exit_usage) {
      std::cerr << "quizrun: " << error << '\n';
      return exit_usage;
    }
  } else if (options.program == "dayquiz") {
#if DRILLS_HAS_DAYQUIZ
    status = dayquiz::run_dayquiz(platform);
#endif
  } else {
#ifdef DRILLS_RUN_SUMQUIZ
    status = sumquiz::run_sumquiz(platform);
#else
    std::cerr << "quizrun: sumquiz is not built in\n";
    return exit_usage;
#endif
  }

  if (platform.error_line()) std::cerr << *platform.error_line() << '\n';
  if (!platform.error_explanation().empty()) std::cerr << platform.error_explanation() << '\n';
  if (!options.tones.empty() && !write_tones(options.tones, platform.tones())) {
    std::cerr << "quizrun: cannot write " << options.tones << '\n';
    files_ok = false;
  }
  if (!options.wav.empty() && !write_wav(options.wav, platform.unit_divisors(), platform.now_unit())) {
    std::cerr << "quizrun: cannot write " << options.wav << '\n';
    files_ok = false;
  }
  std::cout << "end_unit " << platform.now_unit() << std::endl;
  if (status == 0 && platform.keys_ran_out()) status = exit_keys_ran_out;
  if (status == 0 && !files_ok) status = exit_usage;
  return status;
}

}  // namespace

}  // namespace drills::quizrun

int main(int argc, char** argv) {
  using drills::quizrun::Options;
  Options options;
  CLI::App app{"Runs a drill or a script headless, in virtual time."};
  app.require_subcommand(1);

  auto add_common = [&options](CLI::App* sub) {
    sub->add_option("--dir", options.dir, "current directory of the run (logs, bild.dat)")
        ->check(CLI::ExistingDirectory);
    sub->add_option("--keys", options.keys, "the keys to type, e.g. \"753{ESC}\"");
    sub->add_option("--shots", options.shots, "write a PNG of the screen at every key wait into this folder")
        ->check(CLI::ExistingDirectory);
    sub->add_option("--tones", options.tones, "write the tone queue entries as they start (TSV)");
    sub->add_option("--wav", options.wav, "write the run's sound (48000 Hz, 16-bit mono)");
  };
  for (const char* program : {"dayquiz", "sumquiz"}) {
    auto* sub = app.add_subcommand(program, std::string("run ") + program);
    add_common(sub);
    sub->add_option("--key-delay", options.key_delay, "units each key wait lasts before its key is typed");
    sub->add_flag("--type-ahead", options.type_ahead, "queue all the keys before the program starts");
    sub->callback([&options, program] { options.program = program; });
  }
  auto* script = app.add_subcommand("script", "run a script of service calls");
  script->add_option("FILE", options.script, "the script")->required();
  add_common(script);
  script->callback([&options] { options.program = "script"; });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : drills::quizrun::exit_usage;
  }
  return drills::quizrun::run(options);
}
