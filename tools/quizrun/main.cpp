// quizrun: runs a drill or a script of service calls on the virtual
// platform, headless and in virtual time, and writes what it showed and
// played.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dayquiz/dayquiz.h"
#include "platform/virtual/virtual_platform.h"
#include "sumquiz/sumquiz.h"
#include "tools/cli/command_line.h"
#include "tools/quizrun/interrupt.h"
#include "tools/quizrun/keys.h"
#include "tools/quizrun/png.h"
#include "tools/quizrun/script.h"
#include "tools/quizrun/tones_file.h"
#include "tools/quizrun/wav_file.h"

namespace drills::quizrun {

namespace {

constexpr int exit_usage = cli::exit_usage;
constexpr int exit_keys_ran_out = 3;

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

// What the run takes in, read before it starts.
struct Inputs {
  std::vector<VirtualPlatform::Key> keys;
  std::optional<Script> script;
};

// Paths given relative to where quizrun started, before --dir moves it.
void resolve_paths(Options& options) {
  for (std::string* path : {&options.script, &options.shots, &options.tones, &options.wav}) {
    if (!path->empty()) *path = std::filesystem::absolute(*path).string();
  }
}

// Reads the keys and the script, so that bad ones are refused before the
// run starts. Reports on standard error.
std::optional<Inputs> read_inputs(const Options& options) {
  Inputs inputs;
  std::string error;
  auto keys = parse_keys(options.keys, error);
  if (!keys) {
    std::cerr << "quizrun: --keys: " << error << '\n';
    return std::nullopt;
  }
  inputs.keys = std::move(*keys);
  if (!options.script.empty()) {
    std::ifstream file(options.script, std::ios::binary);
    if (!file) {
      std::cerr << "quizrun: " << options.script << ": " << std::strerror(errno) << '\n';
      return std::nullopt;
    }
    inputs.script = load_script(file, options.script, error);
    if (!inputs.script) {
      std::cerr << "quizrun: " << error << '\n';
      return std::nullopt;
    }
  }
  return inputs;
}

// Moves into --dir, the current directory of the run.
bool enter_dir(const Options& options) {
  if (!options.dir.empty() && ::chdir(options.dir.c_str()) != 0) {
    std::cerr << "quizrun: --dir " << options.dir << ": " << std::strerror(errno) << '\n';
    return false;
  }
  return true;
}

// The files a run writes, each as the run goes: the shots at their key
// waits, the tones as they start, the sound unit by unit. Nothing of the
// run is kept in memory, however long it is.
class Outputs {
 public:
  explicit Outputs(const Options& options) : options_(options) {}

  // Creates the tones and WAV files; false with a message when one cannot be.
  bool open() {
    std::string error;
    if ((!options_.tones.empty() && !tones_.open(options_.tones, error)) ||
        (!options_.wav.empty() && !wav_.open(options_.wav, error))) {
      std::cerr << "quizrun: " << error << '\n';
      return false;
    }
    return true;
  }

  // Connects the platform's reports to the files. Every unit, every screen
  // and every stretch of drawing also checks for an interrupt.
  void attach(VirtualPlatform& platform) {
    platform.keep_tones(false);
    if (!options_.tones.empty()) platform.on_tone_start = [this](const ToneStart& t) { tones_.add(t); };
    const bool sound = !options_.wav.empty();
    platform.on_unit = [this, sound](uint64_t unit, uint16_t divisor) {
      if (sound) wav_.unit(unit, divisor);  // first, so the sound reaches the unit the run ends at
      stop_if_interrupted();
    };
    platform.on_present = [](const Frame&) { stop_if_interrupted(); };
    // A long draw neither waits nor presents: it asks now and then whether a
    // frame is due.
    platform.on_output = [] { stop_if_interrupted(); };
    platform.on_key_wait = [this](const Frame& frame) {
      char name[32];
      std::snprintf(name, sizeof name, "shot-%03d", ++shot_number_);
      shoot(name, frame);
    };
    platform.on_error_frame = [this](const Frame& frame) { shoot("error", frame); };
  }

  void shoot(const std::string& name, const Frame& frame) {
    if (options_.shots.empty()) return;
    std::string error;
    if (!write_png(options_.shots + "/" + name + ".png", frame, error)) {
      std::cerr << "quizrun: " << error << '\n';
      ok_ = false;
    }
  }

  // Finishes the files; false when any of them is not whole (each reported).
  bool close() {
    std::string error;
    if (!tones_.close(error)) report(error);
    if (!wav_.close(error)) report(error);
    return ok_;
  }

 private:
  void report(const std::string& error) {
    std::cerr << "quizrun: " << error << '\n';
    ok_ = false;
  }

  const Options& options_;
  TonesFile tones_;
  WavFile wav_;
  int shot_number_ = 0;
  bool ok_ = true;
};

void deliver_keys(VirtualPlatform& platform, const Options& options, const std::vector<VirtualPlatform::Key>& keys) {
  if (options.type_ahead) {
    platform.type_ahead(keys);
  } else {
    platform.script_keys(keys);
  }
  platform.set_key_delay(options.key_delay);
}

// Runs the chosen program or script; returns its exit status.
int run_chosen(const Options& options, const Inputs& inputs, VirtualPlatform& platform, Outputs& outputs) {
  if (inputs.script) {
    std::string error;
    const int status = run_script(
        platform, *inputs.script,
        [&outputs](const std::string& name, const Frame& frame) { outputs.shoot(name, frame); }, error);
    if (!error.empty()) std::cerr << "quizrun: " << error << '\n';
    return status;
  }
  if (options.program == "dayquiz") return run_program<dayquiz::Dayquiz>(platform);
  if (options.program == "sumquiz") return run_program<sumquiz::Sumquiz>(platform);
  std::cerr << "quizrun: no program " << options.program << '\n';
  return exit_usage;
}

// How the run ended: its exit status, or the signal that stopped it.
struct Ending {
  int status = 0;
  std::optional<int> signal;
};

Ending run_to_end(const Options& options, const Inputs& inputs, VirtualPlatform& platform, Outputs& outputs) {
  catch_interrupts();
  try {
    return {run_chosen(options, inputs, platform, outputs), std::nullopt};
  } catch (const Interrupted& interrupted) {
    return {0, interrupted.signal};
  }
}

// Reports the end, finishes the files and gives quizrun's exit status; a
// run stopped by a signal ends quizrun by that signal.
int finish(const Ending& ending, VirtualPlatform& platform, Outputs& outputs) {
  if (platform.error_line()) std::cerr << *platform.error_line() << '\n';
  if (!platform.error_explanation().empty()) std::cerr << platform.error_explanation() << '\n';
  const bool files_ok = outputs.close();
  std::cout << "end_unit " << platform.now_unit() << std::endl;
  if (ending.signal) {
    std::cerr << "quizrun: stopped by " << (*ending.signal == SIGINT ? "SIGINT" : "SIGTERM") << '\n';
    end_by_signal(*ending.signal);
  }
  if (ending.status == 0 && platform.keys_ran_out()) return exit_keys_ran_out;
  if (ending.status == 0 && !files_ok) return exit_usage;
  return ending.status;
}

int run(Options options) {
  resolve_paths(options);
  auto inputs = read_inputs(options);
  if (!inputs || !enter_dir(options)) return exit_usage;
  Outputs outputs(options);
  if (!outputs.open()) return exit_usage;
  VirtualPlatform platform;
  deliver_keys(platform, options, inputs->keys);
  outputs.attach(platform);
  return finish(run_to_end(options, *inputs, platform, outputs), platform, outputs);
}

}  // namespace

}  // namespace drills::quizrun

int main(int argc, char** argv) {
  using drills::quizrun::Options;
  Options options;
  drills::cli::Command app{"Runs a drill or a script headless, in virtual time."};

  auto add_common = [&options](drills::cli::Command& sub) {
    sub.option("--dir", options.dir, "current directory of the run (logs, bild.dat)").existing_directory();
    sub.option("--keys", options.keys, "the keys to type, e.g. \"753{ESC}\"");
    sub.option("--shots", options.shots, "write a PNG of the screen at every key wait into this folder")
        .existing_directory();
    sub.option("--tones", options.tones, "write the tone queue entries as they start (TSV)");
    sub.option("--wav", options.wav, "write the run's sound (48000 Hz, 16-bit mono)");
  };
  std::vector<std::pair<std::string, drills::cli::Command*>> subcommands;
  for (const char* program : {"dayquiz", "sumquiz"}) {
    auto& sub = app.subcommand(program, std::string("run ") + program);
    add_common(sub);
    sub.option("--key-delay", options.key_delay, "units each key wait lasts before its key is typed");
    sub.flag("--type-ahead", options.type_ahead, "queue all the keys before the program starts");
    subcommands.emplace_back(program, &sub);
  }
  auto& script = app.subcommand("script", "run a script of service calls");
  script.option("FILE", options.script, "the script").required();
  add_common(script);
  subcommands.emplace_back("script", &script);

  if (auto status = app.parse(argc, argv)) return *status;
  for (const auto& [name, sub] : subcommands) {
    if (sub->chosen()) options.program = name;
  }
  return drills::quizrun::run(options);
}
