/*
 * Turns variables into 5-byte references that can stand inside a command string, and reads such
 * strings back piece by piece. Variables hands out references and resolves them; CommandReader
 * asks the console's Variables whenever it meets one. The reader keeps a stack of places, calls_,
 * with depth_ at the string now being read: call pushes a string, next_command pops finished ones.
 * A caller takes a letter from next_command, then reads its arguments from the same place. A
 * malformed argument ends in fail, which never returns, so code after a check may rely on it.
 */
#include "services/interpreter_core.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "services/console.h"

namespace drills {

// ---- variables ----

template <typename T, char type>
std::string Variables::Table<T, type>::reference(const T& variable) {
  // The id offered is the slot push_back fills next; a known variable keeps its old one, so ids_
  // and variables_ stay in step.
  auto [it, added] = ids_.try_emplace(&variable, static_cast<uint32_t>(variables_.size()));
  if (added) variables_.push_back(&variable);
  const uint32_t id = it->second;
  std::string ref(reference_length, '\0');
  ref[0] = type;
  for (int i = 0; i < 4; ++i) ref[1 + i] = static_cast<char>((id >> (8 * i)) & 0xFF);
  return ref;
}

template <typename T, char type>
const T* Variables::Table<T, type>::find(std::string_view ref) const {
  if (ref.size() != reference_length || ref[0] != type) return nullptr;
  uint32_t id = 0;
  // Going through uint8_t keeps byte 0xC8 at 200 even where char is signed; sign extension would
  // set the higher bits.
  for (int i = 0; i < 4; ++i) id |= uint32_t{static_cast<uint8_t>(ref[1 + i])} << (8 * i);
  return id < variables_.size() ? variables_[id] : nullptr;
}

std::string Variables::reference(const std::string& text_variable) { return texts_.reference(text_variable); }

std::string Variables::reference(const double& numeric_variable) { return numbers_.reference(numeric_variable); }

const std::string* Variables::text(std::string_view reference) const { return texts_.find(reference); }

std::optional<double> Variables::number(std::string_view reference) const {
  const double* v = numbers_.find(reference);
  if (!v) return std::nullopt;
  return *v;
}

// ---- reading command strings ----

namespace detail {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// 2.5 stays 2 and 3.5 becomes 4; -2.5 has floor -3, which is odd, so it becomes -2.
double round_half_even(double x) {
  double r = std::floor(x);
  const double frac = x - r;
  if (frac > 0.5 || (frac == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  return r;
}

CommandReader::CommandReader(Console& console, std::string_view commands, SourceLocation where)
    : console_(console), where_(where) {
  calls_[0] = {commands, 0};
}

void CommandReader::fail() const { console_.stop_with_error(error_argument, where_); }

std::optional<char> CommandReader::next_command() {
  for (;;) {
    while (!at_end() && (is_blank(peek()) || peek() == ',' || peek() == ';')) ++here().pos;
    if (!at_end()) break;
    if (depth_ == 0) return std::nullopt;
    // The caller's position already lies past the reference, so reading resumes behind the call.
    --depth_;
  }
  return upper_letter(take());
}

char CommandReader::take() {
  if (at_end()) fail();
  return here().text[here().pos++];
}

bool CommandReader::take_if(char c) {
  if (at_end() || peek() != c) return false;
  ++here().pos;
  return true;
}

void CommandReader::skip_blanks() {
  while (!at_end() && is_blank(peek())) ++here().pos;
}

// Only the byte read is upper-cased, so a letter passed as c must be a capital.
void CommandReader::expect(char c) {
  skip_blanks();
  if (upper_letter(take()) != c) fail();
}

std::optional<long> CommandReader::number(long low, long high) {
  skip_blanks();
  return magnitude(low, high);
}

std::optional<long> CommandReader::magnitude(long low, long high) {
  if (at_end()) return std::nullopt;
  if (take_if('=')) {
    // Near the end of the string this view is shorter than 5 bytes, and find refuses it by its
    // length.
    const std::string_view ref = here().text.substr(here().pos, reference_length);
    const std::optional<double> v = console_.variables().number(ref);
    if (!v) fail();
    const double rounded = round_half_even(*v);
    // Near the ends of long the bounds as doubles round outwards (the
    // largest long becomes 2^63), so values past what a long holds are
    // refused first: converting one would be undefined.
    constexpr double long_end = 0x1p63;
    // The negated form also refuses NaN, for which every comparison is false.
    if (!(rounded >= -long_end && rounded < long_end)) fail();
    if (!(rounded >= static_cast<double>(low) && rounded <= static_cast<double>(high))) fail();
    here().pos += reference_length;
    return static_cast<long>(rounded);
  }
  if (!is_digit(peek())) return std::nullopt;
  // Every digit is read, but the value stops growing once it is past
  // `high`: any number past the range is refused alike, and no step can
  // overflow, however near the largest long `high` lies.
  long value = 0;
  bool past_high = false;
  while (!at_end() && is_digit(peek())) {
    const int digit = take() - '0';
    if (past_high) continue;
    if (value > (std::numeric_limits<long>::max() - digit) / 10) {
      past_high = true;
      continue;
    }
    value = value * 10 + digit;
    // With high 255, "2561" goes past at 256; the final 1 is still taken, but dropped.
    past_high = value > high;
  }
  if (past_high || value < low) fail();
  return value;
}

const std::string& CommandReader::text_reference() {
  skip_blanks();
  const std::string_view rest = here().text.substr(here().pos);
  if (rest.size() < reference_length || rest[0] != text_reference_type) fail();
  const std::string* text = console_.variables().text(rest.substr(0, reference_length));
  if (!text) fail();
  here().pos += reference_length;
  return *text;
}

void CommandReader::call(const std::string& text) {
  // Slot 0 holds the whole string, so depth 32 is the last of the 33 slots. The slot only views
  // text, which must stay unchanged while it is read.
  if (depth_ == max_call_depth) fail();
  calls_[++depth_] = {text, 0};
}

}  // namespace detail

}  // namespace drills
