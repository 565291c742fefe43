#include "services/speaker.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "services/console.h"
#include "services/interpreter_core.h"

namespace drills {

namespace {

// A foreground play returns while its last note still sounds for up to this
// many units (about 17 ms): the program's next step then follows the tune
// without a gap, and the note ends on its own.
constexpr uint32_t early_return_units = 10;

// The longest tone, 2^26 ticks: its 2^31 units still fit an entry.
constexpr double longest_tone_ticks = 67108864.0;
// The lowest frequency whose divisor fits 16 bits.
constexpr int lowest_frequency = 37;

// The divisors of octave 0 by semitone (C = 0); octave O shifts right by O.
constexpr std::array<uint16_t, 12> octave0_divisors = {18078, 17016, 16070, 15225, 14463, 13559,
                                                       12761, 12052, 11418, 10847, 10220, 9642};

// The semitones a "#", "+" or "-" may reach: the black keys. So E#, B#, F-
// and C- are refused, and nothing wraps into the next octave.
constexpr bool is_black_key(int semitone) {
  return semitone == 1 || semitone == 3 || semitone == 6 || semitone == 8 || semitone == 10;
}

}  // namespace

namespace detail {

void ToneQueue::push(const ToneEntry& entry) {
  const uint64_t t = tail_.load(std::memory_order_relaxed);
  slots_[t % capacity] = entry;
  tail_.store(t + 1, std::memory_order_release);
}

bool ToneQueue::has_entries() const {
  return head_.load(std::memory_order_relaxed) != tail_.load(std::memory_order_acquire);
}

bool ToneQueue::pop(ToneEntry& entry) {
  const uint64_t h = head_.load(std::memory_order_relaxed);
  if (h == tail_.load(std::memory_order_acquire)) return false;
  entry = slots_[h % capacity];
  head_.store(h + 1, std::memory_order_release);
  return true;
}

void ToneQueue::drop_before(uint64_t end) {
  const uint64_t h = head_.load(std::memory_order_relaxed);
  end = std::min(end, tail_.load(std::memory_order_acquire));
  if (end > h) head_.store(end, std::memory_order_release);
}

// ---- the tune interpreter ----

// What follows a command letter.
enum class Argument {
  none,
  number,         // a number, required
  note,           // accidental, length, dots, each optional
  rest,           // length and dots, each optional
  numbered_note,  // a number, then optional dots
  mode,           // the very next byte
  reference,      // a 5-byte reference to a text variable
};

struct Arguments {
  char letter = 0;
  int accidental = 0;  // +1, -1
  int number = -1;     // -1: none given
  int dots = 0;
  char mode = 0;
  const std::string* text = nullptr;  // the referenced string
};

class TuneInterpreter;
using Action = void (*)(TuneInterpreter&, const Arguments&);

struct Command {
  char letter;
  Argument argument;
  int low, high;  // range of the number
  Action act;
};

class TuneInterpreter {
 public:
  TuneInterpreter(Speaker& speaker, Console& console, TuneState& tune, std::string_view text, SourceLocation where)
      : speaker_(speaker), tune_(tune), in_(console, text, where) {}

  void run();

  [[noreturn]] void fail() { in_.fail(); }
  TuneState& tune() { return tune_; }

  // A note or pause of 1/length of a whole note (or the default length),
  // lengthened by its dots and cut by the articulation.
  void queue(uint16_t divisor, int length, int dots) {
    uint32_t d = static_cast<uint32_t>(tune_.whole_units / (length > 0 ? length : tune_.note_length));
    for (uint32_t step = d; dots > 0; --dots) {
      step /= 2;
      d += step;
    }
    const uint32_t silent = tune_.articulation == Articulation::normal     ? d >> 3
                            : tune_.articulation == Articulation::staccato ? d >> 1
                                                                           : 0;
    speaker_.append({divisor, d - silent, static_cast<uint16_t>(silent)});
  }

  void call(const std::string& text) { in_.call(text); }

 private:
  Arguments read_arguments(const Command& command);
  int read_dots();

  Speaker& speaker_;
  TuneState& tune_;
  CommandReader in_;
};

namespace {

constexpr int semitone_of_letter(char letter) {
  constexpr int semitones[7] = {9, 11, 0, 2, 4, 5, 7};  // A to G
  return semitones[letter - 'A'];
}

void queue_note(TuneInterpreter& t, const Arguments& a) {
  const int semitone = semitone_of_letter(a.letter) + a.accidental;
  if (a.accidental != 0 && !is_black_key(semitone)) t.fail();
  t.queue(static_cast<uint16_t>(octave0_divisors[semitone] >> t.tune().octave), a.number, a.dots);
}

void queue_rest(TuneInterpreter& t, const Arguments& a) { t.queue(silence_divisor, a.number, a.dots); }

void queue_numbered(TuneInterpreter& t, const Arguments& a) {
  const uint16_t divisor = a.number == 0
                               ? silence_divisor
                               : static_cast<uint16_t>(octave0_divisors[(a.number - 1) % 12] >> ((a.number - 1) / 12));
  t.queue(divisor, 0, a.dots);
}

void set_length(TuneInterpreter& t, const Arguments& a) { t.tune().note_length = a.number; }
void set_octave(TuneInterpreter& t, const Arguments& a) { t.tune().octave = a.number; }
void octave_down(TuneInterpreter& t, const Arguments&) { t.tune().octave = std::max(t.tune().octave - 1, 0); }
void octave_up(TuneInterpreter& t, const Arguments&) { t.tune().octave = std::min(t.tune().octave + 1, 6); }
void set_tempo(TuneInterpreter& t, const Arguments& a) {
  t.tune().tempo = a.number;
  t.tune().whole_units = whole_note_units_at_one_beat_a_minute / a.number;
}
void call_text(TuneInterpreter& t, const Arguments& a) { t.call(*a.text); }

void set_mode(TuneInterpreter& t, const Arguments& a) {
  struct Mode {
    char letter;
    void (*set)(TuneState&);
  };
  static constexpr Mode modes[] = {
      {'N', [](TuneState& s) { s.articulation = Articulation::normal; }},
      {'L', [](TuneState& s) { s.articulation = Articulation::legato; }},
      {'S', [](TuneState& s) { s.articulation = Articulation::staccato; }},
      {'F', [](TuneState& s) { s.background_play = false; }},
      {'B', [](TuneState& s) { s.background_play = true; }},
  };
  for (const Mode& m : modes) {
    if (m.letter == a.mode) return m.set(t.tune());
  }
  t.fail();
}

// Lengths of notes and pauses: whole to 64th.
constexpr int shortest_length = 64;
// N numbers the 84 notes of octaves 0 to 6; N0 is a pause.
constexpr int highest_note_number = 84;

// The command set, one row per command; "," and ";" are passed over where
// a command is expected.
constexpr Command commands[] = {
    {'A', Argument::note, 1, shortest_length, queue_note},
    {'B', Argument::note, 1, shortest_length, queue_note},
    {'C', Argument::note, 1, shortest_length, queue_note},
    {'D', Argument::note, 1, shortest_length, queue_note},
    {'E', Argument::note, 1, shortest_length, queue_note},
    {'F', Argument::note, 1, shortest_length, queue_note},
    {'G', Argument::note, 1, shortest_length, queue_note},
    {'P', Argument::rest, 1, shortest_length, queue_rest},
    {'N', Argument::numbered_note, 0, highest_note_number, queue_numbered},
    {'L', Argument::number, 1, shortest_length, set_length},
    {'O', Argument::number, 0, 6, set_octave},
    {'<', Argument::none, 0, 0, octave_down},
    {'>', Argument::none, 0, 0, octave_up},
    {'T', Argument::number, 32, 255, set_tempo},
    {'M', Argument::mode, 0, 0, set_mode},
    {'X', Argument::reference, 0, 0, call_text},
};

}  // namespace

void TuneInterpreter::run() {
  in_.run(commands, [this](const Command& command) { command.act(*this, read_arguments(command)); });
}

int TuneInterpreter::read_dots() {
  int dots = 0;
  in_.skip_blanks();
  while (in_.take_if('.')) {
    ++dots;
    in_.skip_blanks();
  }
  return dots;
}

Arguments TuneInterpreter::read_arguments(const Command& command) {
  Arguments a;
  a.letter = command.letter;
  auto number = [&] { return static_cast<int>(in_.number(command.low, command.high).value_or(-1)); };
  switch (command.argument) {
    case Argument::none:
      break;
    case Argument::number:
      a.number = static_cast<int>(in_.required(in_.number(command.low, command.high)));
      break;
    case Argument::note:
      in_.skip_blanks();
      if (in_.take_if('#') || in_.take_if('+')) {
        a.accidental = 1;
      } else if (in_.take_if('-')) {
        a.accidental = -1;
      }
      [[fallthrough]];
    case Argument::rest:
      a.number = number();
      a.dots = read_dots();
      break;
    case Argument::numbered_note:
      a.number = static_cast<int>(in_.required(in_.number(command.low, command.high)));
      a.dots = read_dots();
      break;
    case Argument::mode:
      a.mode = upper_letter(in_.take());
      break;
    case Argument::reference:
      a.text = &in_.text_reference();
      break;
  }
  return a;
}

}  // namespace detail

// ---- the service ----

Speaker::Speaker(Console& console) : console_(console), platform_(console.platform()) {
  console_.attach_speaker(this);
  platform_.attach_sound(this);
}

Speaker::~Speaker() { platform_.attach_sound(nullptr); }

void Speaker::play(std::string_view tune, Where where) {
  detail::TuneInterpreter(*this, console_, tune_, tune, where).run();
  if (tune_.background_play) return;
  platform_.wait_sound([this] {
    const detail::PlayerSnapshot s = snapshot();
    return s.queued(queue_.tail()) == 0 && s.units_left <= early_return_units;
  });
}

void Speaker::tone(int frequency, double duration, Where where) {
  if (!(duration >= 0.0 && duration <= longest_tone_ticks)) console_.stop_with_error(error_argument, where);
  if (duration == 0.0) {
    stop_request_.store(queue_.tail() + 1, std::memory_order_release);
    return;
  }
  if (frequency < lowest_frequency) console_.stop_with_error(error_argument, where);
  const auto divisor = static_cast<uint16_t>(static_cast<int>(pit_clock_hz) / frequency);
  const auto units = static_cast<uint32_t>(detail::round_half_even(duration * units_per_tick));
  append({divisor, std::max<uint32_t>(units, 1), 0});
}

void Speaker::append(const ToneEntry& entry) {
  if (queue_.full()) platform_.wait_sound([this] { return !queue_.full(); });
  queue_.push(entry);
}

void Speaker::finish() {
  platform_.wait_sound([this] {
    const detail::PlayerSnapshot s = snapshot();
    return s.queued(queue_.tail()) == 0 && s.state != PlayerState::running;
  });
  release_request_.store(true, std::memory_order_release);
}

// ---- the player (the clock's thread) ----

uint16_t Speaker::advance_unit(uint64_t unit) {
  const bool tick_boundary = unit % units_per_tick == 0;
  if (tick_boundary) {
    if (const uint64_t request = stop_request_.exchange(0, std::memory_order_acquire)) stop_before(request - 1);
  }
  if (state_ == PlayerState::idle && release_request_.exchange(false, std::memory_order_acquire)) {
    state_ = PlayerState::stopped;
    divisor_ = 0;
  }
  switch (state_) {
    case PlayerState::stopped:
      // Started by an append: the generator comes on at silence on a tick
      // boundary, and the first entry begins one unit later.
      if (tick_boundary && queue_.has_entries()) {
        state_ = PlayerState::running;
        has_entry_ = false;
        silent_to_come_ = false;
        units_left_ = 1;
        divisor_ = silence_divisor;
      }
      break;
    case PlayerState::running:
      if (--units_left_ == 0) next_part(unit);
      break;
    case PlayerState::idle:
      if (take_next(unit)) break;
      if (tick_boundary && ++idle_boundaries_ == 2) {
        state_ = PlayerState::stopped;
        divisor_ = 0;
      }
      break;
  }
  publish();
  return divisor_;
}

void Speaker::next_part(uint64_t unit) {
  if (has_entry_ && silent_to_come_ && current_.silent_units != 0) {
    silent_to_come_ = false;
    divisor_ = silence_divisor;
    units_left_ = current_.silent_units;
    return;
  }
  if (take_next(unit)) return;
  state_ = PlayerState::idle;
  has_entry_ = false;
  divisor_ = silence_divisor;
  units_left_ = 0;
  idle_boundaries_ = 0;
}

bool Speaker::take_next(uint64_t unit) {
  ToneEntry e;
  if (!queue_.pop(e)) return false;
  state_ = PlayerState::running;
  current_ = e;
  has_entry_ = true;
  entry_position_ = queue_.head() - 1;
  silent_to_come_ = true;
  divisor_ = std::max(e.divisor, silence_divisor);
  units_left_ = std::max<uint32_t>(e.sound_units, 1);  // a part lasts at least its unit
  platform_.tone_started({unit, divisor_, e.sound_units, e.silent_units});
  return true;
}

void Speaker::stop_before(uint64_t end) {
  // What was queued after the tone(f, 0) stays; if the player has already
  // reached it, there is nothing left to stop.
  const bool playing_later_entry = state_ == PlayerState::running && has_entry_ && entry_position_ >= end;
  queue_.drop_before(end);
  if (playing_later_entry) return;
  state_ = PlayerState::stopped;
  has_entry_ = false;
  divisor_ = 0;
  units_left_ = 0;
}

void Speaker::publish() {
  snapshot_.store(detail::PlayerSnapshot{units_left_, state_, static_cast<uint32_t>(queue_.head())}.pack(),
                  std::memory_order_release);
}

}  // namespace drills
