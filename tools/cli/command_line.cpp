/*
 * Passes the tools' option descriptions on to CLI11, which keeps references to the caller's
 * variables and writes them during parse, so those variables must live until then.
 */
#include "tools/cli/command_line.h"

#include <CLI/CLI.hpp>

namespace drills::cli {

Option& Option::required() {
  option_->required();
  return *this;
}

Option& Option::existing_directory() {
  option_->check(CLI::ExistingDirectory);
  return *this;
}

Option& Option::show_default() {
  option_->capture_default_str();
  return *this;
}

Command::Command(const std::string& description)
    : owned_(std::make_unique<CLI::App>(description)), app_(owned_.get()) {}

// The parent's CLI::App owns this one, so owned_ stays null and only the top command frees the
// tree.
Command::Command(CLI::App* app) : app_(app) {}

// Defined here because destroying owned_ needs the complete CLI::App.
Command::~Command() = default;

Option Command::option(const std::string& names, std::string& value, const std::string& help) {
  return Option(app_->add_option(names, value, help));
}

Option Command::option(const std::string& names, uint64_t& value, const std::string& help) {
  return Option(app_->add_option(names, value, help));
}

Option Command::flag(const std::string& names, bool& value, const std::string& help) {
  return Option(app_->add_flag(names, value, help));
}

Command& Command::subcommand(const std::string& name, const std::string& description) {
  app_->require_subcommand(1);
  // Held by pointer, so references handed out earlier stay valid when the vector grows.
  subcommands_.push_back(std::unique_ptr<Command>(new Command(app_->add_subcommand(name, description))));
  return *subcommands_.back();
}

bool Command::chosen() const { return app_->parsed(); }

std::optional<int> Command::parse(int argc, char** argv) {
  try {
    app_->parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // exit prints the help or the error; CLI11's various nonzero codes all become exit_usage.
    return app_->exit(e) == 0 ? 0 : exit_usage;
  }
  return std::nullopt;
}

}  // namespace drills::cli
