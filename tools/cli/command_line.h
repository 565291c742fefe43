// The command lines of the tools. CLI11 takes seconds to compile, so only
// command_line.cpp includes it; the tools describe their options here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace drills::cli {

// Exit status of a command line that does not parse.
inline constexpr int exit_usage = 2;

// One option, to be refined after it is added.
class Option {
 public:
  explicit Option(CLI::Option* option) : option_(option) {}
  Option& required();
  // The value must name a folder that exists.
  Option& existing_directory();
  // The help shows the value the variable holds before parsing.
  Option& show_default();

 private:
  CLI::Option* option_;
};

// A command, or a subcommand of one, with its options.
class Command {
 public:
  explicit Command(const std::string& description);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // `names` as CLI11 takes them: "--dir", "-o,--out", or "FILE" for a
  // positional argument.
  Option option(const std::string& names, std::string& value, const std::string& help);
  Option option(const std::string& names, uint64_t& value, const std::string& help);
  Option flag(const std::string& names, bool& value, const std::string& help);

  // A subcommand; this command then needs exactly one of them.
  Command& subcommand(const std::string& name, const std::string& description);
  // Whether this subcommand was the one given.
  bool chosen() const;

  // Parses the command line. Returns the status main should exit with when
  // the run stops here: 0 after --help, exit_usage after an error (the
  // message printed); nothing when the tool goes on.
  std::optional<int> parse(int argc, char** argv);

 private:
  explicit Command(CLI::App* app);

  std::unique_ptr<CLI::App> owned_;
  CLI::App* app_;
  std::vector<std::unique_ptr<Command>> subcommands_;
};

}  // namespace drills::cli
