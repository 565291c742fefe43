/*
 * Parses a line-based script and carries it out as calls on the console, speaker and log services.
 * load_script splits each line with parse_line, drops blank ones and checks the rest against the
 * operations table; run_script then builds one ScriptRunner that executes the kept lines in order.
 * The same table drives checking and dispatch, so running relies on the earlier check for known
 * operations and argument counts. Variables and the current log live in the runner and last for
 * one run. A bad line travels as a ScriptError and becomes a message with the script's name.
 */
#include "tools/quizrun/script.h"

#include <array>
#include <charconv>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "services/console.h"
#include "services/draw.h"
#include "services/font.h"
#include "services/log.h"
#include "services/speaker.h"
#include "sumquiz/picture.h"

namespace drills::quizrun {

namespace {

// Thrown for a line that is malformed or cannot be carried out. It has no base class, so a handler
// for std::exception does not take it.
struct ScriptError {
  std::string message;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a line into tokens: the first must be a bare word and becomes the operation, the later
// ones its arguments. A blank or comment-only line returns an empty op. For example, draw "R5" A
// gives the op draw, the quoted text R5 and the word A.
Line parse_line(std::string_view s, unsigned number) {
  Line line{number, {}, {}};
  size_t i = 0;
  auto fail = [&](const std::string& what) { throw ScriptError{"line " + std::to_string(number) + ": " + what}; };
  while (true) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
    // A # starts a comment here and also ends a bare word, so tone#x reads as tone; within quotes
    // it is ordinary text.
    if (i >= s.size() || s[i] == '#') break;
    Arg arg;
    if (s[i] == '"') {
      arg.quoted = true;
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
          closed = true;
          ++i;
          break;
        }
        if (c == '\\') {
          if (i + 1 >= s.size()) fail("a \\ ends the line");
          char e = s[i + 1];
          if (e == '"' || e == '\\') {
            arg.text.push_back(e);
            i += 2;
          } else if (e == 'x') {
            // A digit past the end of the line counts as -1, the same as a wrong character. \xDB
            // gives 13 * 16 + 11 = 219, stored as a code-page byte with no Unicode conversion.
            int hi = i + 2 < s.size() ? hex_digit(s[i + 2]) : -1;
            int lo = i + 3 < s.size() ? hex_digit(s[i + 3]) : -1;
            if (hi < 0 || lo < 0) fail("\\x needs two hex digits");
            arg.text.push_back(static_cast<char>(hi * 16 + lo));
            i += 4;
          } else {
            fail(std::string("unknown escape \\") + e);
          }
          continue;
        }
        // next_utf8 moves i past the character, so its start is kept for the message, which counts
        // bytes from 1, not characters.
        const size_t start = i;
        auto ch = detail::next_utf8(s, i);
        auto code = ch ? cp437_from_unicode(*ch) : std::nullopt;
        if (!code) fail("byte " + std::to_string(start + 1) + " is not a code-page-437 character");
        arg.text.push_back(static_cast<char>(*code));
      }
      if (!closed) fail("unclosed text");
    } else {
      while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '#') arg.text.push_back(s[i++]);
    }
    if (line.op.empty() && !arg.quoted) {
      line.op = arg.text;
    } else if (line.op.empty()) {
      fail("a line must start with an operation");
    } else {
      line.args.push_back(std::move(arg));
    }
  }
  return line;
}

// A file name in a folder of the run (shot NAME): one plain part, never a
// path out of the folder or a hidden file.
bool plain_name(std::string_view name) {
  // Ruling out a leading dot also excludes . and .., while a..b passes because no path separator
  // can appear in a name.
  if (name.empty() || name[0] == '.') return false;
  for (char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// Holds the state of one run and maps operations to service calls. Lines must have passed check
// first: execute uses the result of find without a null test, and the op_ methods index args on
// the strength of the checked counts.
class ScriptRunner {
 public:
  explicit ScriptRunner(Platform& platform) : console_(platform), speaker_(console_) {}

  void run(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
      console_.set_statement_line(line.number);
      execute(line);
    }
    // Running off the last line ends the program by the same call as an explicit end_program line.
    console_.end_program();
  }

  // Checks every line before anything runs, so a typo fails fast.
  static void check(const Line& line) {
    // Tests only the shape of the line: operation, argument count, quoting and plain names.
    // Numbers, variable names and the need for a log are tested when the line runs, so pause abc
    // loads and then stops the run with a ScriptError.
    const auto* form = find(line.op);
    if (!form) throw ScriptError{"line " + std::to_string(line.number) + ": unknown operation " + line.op};
    const auto n = line.args.size();
    if (n < form->min_args || n > form->max_args) {
      throw ScriptError{"line " + std::to_string(line.number) + ": " + line.op + " takes " +
                        std::to_string(form->min_args) +
                        (form->max_args != form->min_args ? "-" + std::to_string(form->max_args) : "") + " arguments"};
    }
    for (size_t k = 0; k < n; ++k) {
      const bool want_text = form->kinds[k] == 'T';
      if (want_text != line.args[k].quoted) {
        throw ScriptError{"line " + std::to_string(line.number) + ": argument " + std::to_string(k + 1) + " of " +
                          line.op + (want_text ? " must be a quoted text" : " must not be quoted")};
      }
      if (form->kinds[k] == 'N' && !plain_name(line.args[k].text)) {
        throw ScriptError{"line " + std::to_string(line.number) + ": " + line.op + " " + line.args[k].text +
                          ": a name is letters, digits, '-', '_' and '.', and does not start with '.'"};
      }
    }
  }

 private:
  // A script operation: its name, the arguments it takes and the call it
  // makes.
  struct Operation {
    std::string_view name;
    size_t min_args, max_args;
    // Per argument: T a quoted text, W a word, N a plain name (a file in a
    // folder of the run, never a path out of it).
    std::string_view kinds;
    void (ScriptRunner::*action)(const Line&);
  };

  static const Operation* find(std::string_view name);

  void execute(const Line& line) { (this->*find(line.op)->action)(line); }

  // The whole word must be a number: from_chars stops at the first character it cannot use, so 12x
  // leaves p short of the end and is refused, as is a leading +. The explicit range test matters
  // where long is wider than int.
  static int integer(const Line& line, size_t k) {
    const std::string& t = line.args[k].text;
    long v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size() || v < -2147483648L || v > 2147483647L) {
      throw ScriptError{"line " + std::to_string(line.number) + ": not a whole number: " + t};
    }
    return static_cast<int>(v);
  }
  static double real(const Line& line, size_t k) {
    const std::string& t = line.args[k].text;
    double v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size()) {
      throw ScriptError{"line " + std::to_string(line.number) + ": not a number: " + t};
    }
    return v;
  }
  // A lone - stands for a value left out: locate - 5 passes no first value and 5 as the second.
  std::optional<int> optional_integer(const Line& line, size_t k) {
    if (line.args[k].text == "-") return std::nullopt;
    return integer(line, k);
  }
  // S, with the reference of variable REF appended when given.
  std::string with_reference(const Line& line, size_t k) {
    std::string s = line.args[k].text;
    if (line.args.size() > k + 1) {
      const std::string& name = line.args[k + 1].text;
      // Text variables are looked up first, so one hides a number of the same name.
      if (auto t = texts_.find(name); t != texts_.end()) {
        s += console_.variables().reference(t->second);
      } else if (auto n = numbers_.find(name); n != numbers_.end()) {
        s += console_.variables().reference(n->second);
      } else {
        throw ScriptError{"line " + std::to_string(line.number) + ": no variable " + name};
      }
    }
    return s;
  }
  WrongAnswerLog& log(const Line& line) {
    if (!log_) throw ScriptError{"line " + std::to_string(line.number) + ": no log named yet (use log \"NAME\")"};
    return *log_;
  }

  void op_screen_graphics(const Line&) { console_.screen_graphics(); }
  void op_screen_text(const Line&) { console_.screen_text(); }
  void op_clear_screen(const Line&) { console_.clear_screen(); }
  void op_new_line(const Line&) { console_.new_line(); }
  void op_end_program(const Line&) { console_.end_program(); }
  void op_set_color(const Line& l) {
    console_.set_color(integer(l, 0), l.args.size() > 1 ? std::optional<int>(integer(l, 1)) : std::nullopt);
  }
  void op_locate(const Line& l) { console_.locate(optional_integer(l, 0), optional_integer(l, 1)); }
  void op_print(const Line& l) { console_.print_text(l.args[0].text); }
  // The right side is evaluated before texts_[...] creates an entry, so a var line that refers to
  // its own name needs that name to exist already.
  void op_var(const Line& l) { texts_[l.args[0].text] = with_reference(l, 1); }
  void op_num(const Line& l) { numbers_[l.args[0].text] = real(l, 1); }
  void op_draw(const Line& l) { draw(console_, with_reference(l, 0)); }
  void op_play(const Line& l) { speaker_.play(with_reference(l, 0)); }
  void op_tone(const Line& l) { speaker_.tone(integer(l, 0), real(l, 1)); }
  void op_pause(const Line& l) { console_.pause(real(l, 0)); }
  void op_read_keys(const Line& l) { console_.read_keys(integer(l, 0)); }
  void op_load_picture(const Line& l) { sumquiz::load_picture(console_, l.args[0].text); }
  // A later log line replaces the current log: emplace destroys the old object before it builds
  // the new one.
  void op_log(const Line& l) {
    log_name_ = l.args[0].text;
    log_.emplace(console_, log_name_);
  }
  void op_write_header(const Line& l) { log(l).write_header(l.args[0].text, integer(l, 1)); }
  void op_append_line(const Line& l) { log(l).append_line(l.args[0].text); }
  void op_write_footer(const Line& l) { log(l).write_footer(integer(l, 0), integer(l, 1)); }
  void op_shot(const Line& l) {
    if (on_shot) on_shot(l.args[0].text, console_.frame());
  }

 public:
  std::function<void(const std::string&, const Frame&)> on_shot;

 private:
  // Members are built in this order and destroyed in reverse; speaker_ and log_ are constructed
  // from console_, so it must come first.
  Console console_;
  Speaker speaker_;
  // std::map keeps its values in place, so references stay valid.
  std::map<std::string, std::string> texts_;
  std::map<std::string, double> numbers_;
  std::string log_name_;
  std::optional<WrongAnswerLog> log_;

  static const std::array<Operation, 21> operations;
};

// The operations: name, fewest and most arguments, kinds, action.
const std::array<ScriptRunner::Operation, 21> ScriptRunner::operations = {{
    {"screen_graphics", 0, 0, "", &ScriptRunner::op_screen_graphics},
    {"screen_text", 0, 0, "", &ScriptRunner::op_screen_text},
    {"clear_screen", 0, 0, "", &ScriptRunner::op_clear_screen},
    {"set_color", 1, 2, "WW", &ScriptRunner::op_set_color},
    {"locate", 2, 2, "WW", &ScriptRunner::op_locate},
    {"print", 1, 1, "T", &ScriptRunner::op_print},
    {"new_line", 0, 0, "", &ScriptRunner::op_new_line},
    {"var", 2, 3, "WTW", &ScriptRunner::op_var},
    {"num", 2, 2, "WW", &ScriptRunner::op_num},
    {"draw", 1, 2, "TW", &ScriptRunner::op_draw},
    {"play", 1, 2, "TW", &ScriptRunner::op_play},
    {"tone", 2, 2, "WW", &ScriptRunner::op_tone},
    {"pause", 1, 1, "W", &ScriptRunner::op_pause},
    {"read_keys", 1, 1, "W", &ScriptRunner::op_read_keys},
    {"load_picture", 1, 1, "T", &ScriptRunner::op_load_picture},
    {"log", 1, 1, "T", &ScriptRunner::op_log},
    {"write_header", 2, 2, "TW", &ScriptRunner::op_write_header},
    {"append_line", 1, 1, "T", &ScriptRunner::op_append_line},
    {"write_footer", 2, 2, "WW", &ScriptRunner::op_write_footer},
    {"shot", 1, 1, "N", &ScriptRunner::op_shot},
    {"end_program", 0, 0, "", &ScriptRunner::op_end_program},
}};

const ScriptRunner::Operation* ScriptRunner::find(std::string_view name) {
  for (const auto& op : operations) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

}  // namespace

std::optional<Script> load_script(std::istream& in, const std::string& name, std::string& error) {
  Script script{name, {}};
  try {
    std::string text;
    unsigned number = 0;
    while (std::getline(in, text)) {
      // Blank and comment lines count too, so the numbers in messages match the file. They must be
      // skipped before check, which would report their empty op as unknown.
      Line line = parse_line(text, ++number);
      if (line.op.empty()) continue;
      ScriptRunner::check(line);
      script.lines.push_back(std::move(line));
    }
  } catch (const ScriptError& e) {
    error = name + ": " + e.message;
    return std::nullopt;
  }
  return script;
}

int run_script(Platform& platform, const Script& script, const ShotWriter& shot, std::string& error) {
  try {
    // The runner is a local of the callback, so its console, variables and log are gone before
    // run_program returns its status.
    return run_program([&] {
      ScriptRunner runner(platform);
      runner.on_shot = shot;
      runner.run(script.lines);
    });
  } catch (const ScriptError& e) {
    error = script.name + ": " + e.message;
    return 2;
  }
}

}  // namespace drills::quizrun
