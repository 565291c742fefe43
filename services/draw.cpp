#include "services/draw.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <optional>

#include "services/console.h"

namespace drills {

// ---- lines ----

namespace detail {
namespace {

// Round num/den (den > 0) to the nearest whole number, halves up.
int64_t round_ratio(int64_t num, int64_t den) {
  const int64_t twice = 2 * num + den;
  const int64_t q = twice / (2 * den);
  return (twice % (2 * den) < 0) ? q - 1 : q;
}

// A fraction t = num/den with den > 0, for the clip parameters.
struct Ratio {
  int64_t num, den;
};
bool less(Ratio a, Ratio b) { return a.num * b.den < b.num * a.den; }

// Narrows [t0, t1] to where lo <= p0 + t*d <= hi; false when nothing is left.
bool clip_axis(int64_t p0, int64_t d, int64_t lo, int64_t hi, Ratio& t0, Ratio& t1) {
  if (d == 0) return p0 >= lo && p0 <= hi;
  Ratio enter{lo - p0, d}, leave{hi - p0, d};
  if (d < 0) {
    enter = {p0 - hi, -d};
    leave = {p0 - lo, -d};
  }
  if (less(t0, enter)) t0 = enter;
  if (less(leave, t1)) t1 = leave;
  return !less(t1, t0);
}

}  // namespace

void draw_line(std::span<uint8_t> surface, const GraphicsWindow& window, int x0, int y0, int x1, int y1,
               uint8_t color) {
  // Cut at the window: the end points move along the true line to the
  // window edges and are then taken to the nearest pixel.
  const int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
  Ratio t0{0, 1}, t1{1, 1};
  if (!clip_axis(x0, dx, window.x1, window.x2, t0, t1)) return;
  if (!clip_axis(y0, dy, window.y1, window.y2, t0, t1)) return;
  auto at = [&](Ratio t, int p, int64_t d) { return static_cast<int>(p + round_ratio(t.num * d, t.den)); };
  int ax = at(t0, x0, dx), ay = at(t0, y0, dy);
  int bx = at(t1, x0, dx), by = at(t1, y0, dy);
  ax = std::clamp(ax, window.x1, window.x2);
  bx = std::clamp(bx, window.x1, window.x2);
  ay = std::clamp(ay, window.y1, window.y2);
  by = std::clamp(by, window.y1, window.y2);

  // From the left end point.
  if (ax > bx) {
    std::swap(ax, bx);
    std::swap(ay, by);
  }
  uint8_t* const pixels = surface.data();
  auto plot = [&](int x, int y) { pixels[static_cast<size_t>(y) * screen_width + x] = color; };
  if (ay == by) {
    std::memset(pixels + static_cast<size_t>(ay) * screen_width + ax, color, static_cast<size_t>(bx - ax + 1));
    return;
  }
  const int run = bx - ax;
  const int rise = std::abs(by - ay);
  const int step_y = by > ay ? 1 : -1;
  if (run >= rise) {
    // x is the major axis (also on a tie).
    int d = 2 * rise - run;
    int y = ay;
    plot(ax, y);
    for (int x = ax + 1; x <= bx; ++x) {
      if (d >= 0) {
        y += step_y;
        d += 2 * rise - 2 * run;
      } else {
        d += 2 * rise;
      }
      plot(x, y);
    }
  } else {
    int d = 2 * run - rise;
    int x = ax;
    plot(x, ay);
    for (int y = ay + step_y, i = 0; i < rise; ++i, y += step_y) {
      if (d >= 0) {
        ++x;
        d += 2 * run - 2 * rise;
      } else {
        d += 2 * run;
      }
      plot(x, y);
    }
  }
}

// ---- fill ----

namespace {

// Pending runs. The programs' fills need a handful at a time; a few
// thousand leave room for ragged outlines while bounding the memory a fill
// can take.
constexpr size_t fill_list_size = 4096;

// The work a fill may do before it gives up, in steps of about 10 ns: a run
// taken counts 2, a stretch found beside it 1, and 1024 pixels painted or
// examined 1 (pixels go by hundreds a nanosecond; the runs and stretches
// take the time). Over islands, combs, grids and speckles a step took 8 to
// 10 ns on the development machine.
//
// Only an f = 0 fill runs away: it does not recognise what it has painted,
// so where a row splits into stretches, each of them repaints all beyond
// it. Each one-pixel island two rows below another doubles the runs (16
// take 0.9 million steps, 22 take 55 million), and on a grid of dots the
// fill would go on for ages. 150 million steps let every fill that ends
// within about a second end (1.2 to 1.5 s there) and stop a runaway one as
// soon.
constexpr uint64_t fill_step_budget = 150'000'000;
// Pixels painted or examined that count as one step.
constexpr uint64_t pixels_per_step = 1024;
// A fill that is not done after this many steps (8 to 10 ms) lets the
// console show the screen and the platform look for a stop between parts
// of its work; shorter fills, all the drills' own, never do.
constexpr uint64_t steps_between_checks = 1u << 20;

// Which rows a run looks at after painting its span.
enum class Look : int8_t { up = -1, both = 0, down = 1 };

struct Run {
  int16_t x, y;
  Look look;
};

struct Span {
  int y, left, right;
};

// First x in [from, to] whose pixel is `value`, else to + 1.
int find(const uint8_t* row, int from, int to, uint8_t value) {
  if (from > to) return to + 1;
  const void* p = std::memchr(row + from, value, static_cast<size_t>(to - from + 1));
  return p ? static_cast<int>(static_cast<const uint8_t*>(p) - row) : to + 1;
}

// Last x in [from, to] whose pixel is `value`, else from - 1. Eight pixels
// at a time, as memchr goes forwards: the bytes of a word that equal the
// value are the zero bytes of the word XOR the value repeated, marked
// exactly (no carry crosses a byte) by their high bits.
int find_last(const uint8_t* row, int from, int to, uint8_t value) {
  int x = to;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t lows = 0x7F7F7F7F7F7F7F7Fu;
    const uint64_t pattern = 0x0101010101010101u * value;
    for (; x - 7 >= from; x -= 8) {
      uint64_t word;
      std::memcpy(&word, row + x - 7, sizeof word);
      const uint64_t diff = word ^ pattern;
      const uint64_t equal = ~(((diff & lows) + lows) | diff | lows);
      if (equal != 0) return x - 7 + (63 - std::countl_zero(equal)) / 8;
    }
  }
  while (x >= from && row[x] != value) --x;
  return x;
}

// First x in [from, to] whose pixel is not `value`, else to + 1.
int find_other(const uint8_t* row, int from, int to, uint8_t value) {
  int x = from;
  uint64_t pattern;
  std::memset(&pattern, value, sizeof pattern);
  for (; x + 8 <= to + 1; x += 8) {
    uint64_t word;
    std::memcpy(&word, row + x, sizeof word);
    if (word != pattern) break;
  }
  while (x <= to && row[x] == value) ++x;
  return x;
}

class Filler {
 public:
  Filler(std::span<uint8_t> surface, const GraphicsWindow& window, uint8_t f, uint8_t b,
         const std::function<void()>& between)
      : pixels_(surface.data()), window_(window), f_(f), b_(b), between_(between) {}

  FillResult run(int x, int y) {
    add({static_cast<int16_t>(x), static_cast<int16_t>(y), Look::both});
    uint64_t next_check = steps_between_checks;
    while (count_ > 0) {
      const Run run = list_[--count_];
      if (!take(run)) return {FillOutcome::budget_spent, steps()};
      if (taken_steps_ >= next_check) {
        next_check = taken_steps_ + steps_between_checks;
        if (between_) between_();
      }
    }
    return {full_ ? FillOutcome::list_full : FillOutcome::done, steps()};
  }

 private:
  uint8_t* row(int y) { return pixels_ + static_cast<size_t>(y) * screen_width; }
  uint64_t steps() const { return steps_ + pixels_done_ / pixels_per_step; }

  void add(Run run) {
    if (count_ == list_.size()) {
      full_ = true;
      return;
    }
    list_[count_++] = run;
  }

  // Paints the run's span and looks for new runs beside it; false when the
  // work budget is spent.
  bool take(const Run& run) {
    uint8_t* line = row(run.y);
    if (line[run.x] == b_) return true;  // became boundary since it was added (f = b)
    const int right = find(line, run.x + 1, window_.x2, b_) - 1;
    const int left = find_last(line, window_.x1, run.x - 1, b_) + 1;
    std::memset(line + left, f_, static_cast<size_t>(right - left + 1));
    steps_ += 2;
    pixels_done_ += static_cast<uint64_t>(right - left + 1);

    for (const Look side : {Look::up, Look::down}) {
      if (run.look != Look::both && run.look != side) continue;
      const int y = run.y + static_cast<int>(side);
      if (y < window_.y1 || y > window_.y2) continue;
      if (last_ && last_->y == y && last_->left <= left && last_->right >= right) continue;
      examine(y, left, right, f_ == 0 ? side : Look::both);
      pixels_done_ += static_cast<uint64_t>(right - left + 1);
    }
    last_ = Span{run.y, left, right};
    taken_steps_ = steps();
    return taken_steps_ <= fill_step_budget;
  }

  // Adds one run for each stretch of non-boundary pixels of row y within
  // [left, right] that still needs painting.
  void examine(int y, int left, int right, Look look) {
    // A stretch whose first pixels are all painted is taken as painted.
    constexpr int painted_prefix = 16;
    const uint8_t* line = row(y);
    int x = left;
    while ((x = find_other(line, x, right, b_)) <= right) {
      ++steps_;
      if (f_ == 0) {
        add({static_cast<int16_t>(x), static_cast<int16_t>(y), look});
      } else {
        const int last = std::min(right, x + painted_prefix - 1);
        for (; x <= last; ++x) {
          if (line[x] == b_) break;
          if (line[x] != f_) {
            add({static_cast<int16_t>(x), static_cast<int16_t>(y), look});
            break;
          }
        }
      }
      x = find(line, x, right, b_);
    }
  }

  uint8_t* pixels_;
  const GraphicsWindow& window_;
  const uint8_t f_, b_;
  const std::function<void()>& between_;
  std::array<Run, fill_list_size> list_;
  size_t count_ = 0;
  bool full_ = false;
  std::optional<Span> last_;
  uint64_t steps_ = 0;        // runs taken (2 each) and stretches found
  uint64_t pixels_done_ = 0;  // painted and examined
  uint64_t taken_steps_ = 0;  // steps() after the last run taken
};

}  // namespace

FillResult fill(std::span<uint8_t> surface, const GraphicsWindow& window, int x, int y, uint8_t f, uint8_t b,
                const std::function<void()>& between) {
  if (x < window.x1 || x > window.x2 || y < window.y1 || y > window.y2) return {FillOutcome::done, 0};
  if (surface[static_cast<size_t>(y) * screen_width + x] == b) return {FillOutcome::done, 0};
  Filler filler(surface, window, f, b, between);
  return filler.run(x, y);
}

}  // namespace detail

// ---- the interpreter ----

namespace detail {
namespace {

// How a command takes its argument.
enum class Argument {
  none,
  count,        // signed, default 1
  point,        // signed "," signed; a sign on x makes it relative
  number,       // unsigned, required
  number_pair,  // unsigned "," unsigned
  angle,        // "A" then signed
  reference,    // 5-byte text reference
};

struct Arguments {
  long a = 0, b = 0;
  bool relative = false;
  const std::string* called = nullptr;
};

class Interpreter;

struct Command {
  char letter;
  Argument argument;
  void (Interpreter::*action)(const Command&, const Arguments&);
  int dx = 0, dy = 0;      // the unit step of a move
  bool sets_flag = false;  // "B" and "N" leave the flags standing
};

struct SignedNumber {
  long value;
  bool has_sign;
};

class Interpreter {
 public:
  Interpreter(Console& console, std::string_view commands, SourceLocation where)
      : console_(console), where_(where), in_(console, commands, where) {}

  void run();

  // Actions, one per row of the command table.
  void step(const Command& c, const Arguments& a) { move_by(c.dx * a.a, c.dy * a.a); }
  void move_to(const Command&, const Arguments& a) {
    if (a.relative) {
      move_by(a.a, a.b);
    } else {
      go_to(static_cast<int>(a.a), static_cast<int>(a.b));
    }
  }
  void set_blind(const Command&, const Arguments&) { blind_ = true; }
  void set_keep_pen(const Command&, const Arguments&) { keep_pen_ = true; }
  void set_color(const Command&, const Arguments& a) { state().color = static_cast<uint8_t>(a.a % 16); }
  void set_scale(const Command&, const Arguments& a) {
    if (a.a < 1 || a.a > 255) in_.fail();
    state().scale = static_cast<int>(a.a);
  }
  void set_quarter_angle(const Command&, const Arguments& a) {
    if (a.a > 3) in_.fail();
    state().angle = static_cast<int>(90 * a.a);
  }
  void set_angle(const Command&, const Arguments& a) {
    if (a.a < -360 || a.a > 360) in_.fail();
    state().angle = static_cast<int>(a.a % 360);
  }
  void paint(const Command&, const Arguments& a) {
    const FillResult result = fill(console_.surface(), console_.window(), state().pen_x, state().pen_y,
                                   static_cast<uint8_t>(a.a % 16), static_cast<uint8_t>(a.b % 16), output_done_);
    console_.output_done();
    if (result.outcome != FillOutcome::done) console_.stop_with_error(error_fill_failed, where_);
  }
  void call(const Command&, const Arguments& a) { in_.call(*a.called); }

 private:
  DrawState& state() { return console_.draw_state(); }

  Arguments read_arguments(const Command& command) {
    Arguments args;
    switch (command.argument) {
      case Argument::none:
        break;
      case Argument::count:
        args.a = optional_signed().value_or(SignedNumber{1, false}).value;
        break;
      case Argument::point: {
        const SignedNumber x = in_.required(optional_signed());
        in_.expect(',');
        args.a = x.value;
        args.b = in_.required(optional_signed()).value;
        args.relative = x.has_sign;
        break;
      }
      case Argument::number:
        args.a = in_.required(in_.number(0, 65535));
        break;
      case Argument::number_pair:
        args.a = in_.required(in_.number(0, 65535));
        in_.expect(',');
        args.b = in_.required(in_.number(0, 65535));
        break;
      case Argument::angle:
        in_.expect('A');
        args.a = in_.required(optional_signed()).value;
        break;
      case Argument::reference:
        args.called = &in_.text_reference();
        break;
    }
    return args;
  }

  // After blanks, an optional sign and a number in -32768..32767.
  std::optional<SignedNumber> optional_signed() {
    in_.skip_blanks();
    if (in_.at_end()) return std::nullopt;
    const char sign = in_.peek();
    if (sign != '+' && sign != '-') {
      const std::optional<long> m = in_.magnitude(-32768, 32767);
      if (!m) return std::nullopt;
      return SignedNumber{*m, false};
    }
    in_.take();
    // A sign with no digits after it is an error.
    const long m = in_.required(in_.magnitude(-32769, 32768));
    const long value = sign == '-' ? -m : m;
    if (value < -32768 || value > 32767) in_.fail();
    return SignedNumber{value, true};
  }

  // Moves: a relative one in units, turned by the angle and scaled; an
  // absolute one to a pixel.
  void move_by(long dx, long dy) {
    const int angle = state().angle;
    if (angle != 0) {
      double c, s;
      switch ((angle + 360) % 360) {
        case 90:
          c = 0, s = 1;
          break;
        case 180:
          c = -1, s = 0;
          break;
        case 270:
          c = 0, s = -1;
          break;
        default: {
          const double rad = angle * (std::numbers::pi / 180.0);
          c = std::cos(rad);
          s = std::sin(rad);
        }
      }
      const double x = static_cast<double>(dx), y = static_cast<double>(dy);
      dx = static_cast<long>(std::nearbyint(x * c + y * s));
      dy = static_cast<long>(std::nearbyint(y * c - x * s));
    }
    dx = dx * state().scale / 4;
    dy = dy * state().scale / 4;
    if (dx < -32768 || dx > 32767 || dy < -32768 || dy > 32767) in_.fail();
    go_to(static_cast<int16_t>(state().pen_x + dx), static_cast<int16_t>(state().pen_y + dy));
  }

  void go_to(int x, int y) {
    if (!blind_) draw_line(console_.surface(), console_.window(), state().pen_x, state().pen_y, x, y, state().color);
    if (!keep_pen_) {
      state().pen_x = static_cast<int16_t>(x);
      state().pen_y = static_cast<int16_t>(y);
    }
  }

  // Commands between two looks at the console's output_done: a few
  // microseconds of drawing, so a check costs nothing measurable.
  static constexpr unsigned commands_between_checks = 64;

  Console& console_;
  SourceLocation where_;
  CommandReader in_;
  bool blind_ = false;
  bool keep_pen_ = false;
  unsigned commands_done_ = 0;
  const std::function<void()> output_done_ = [this] { console_.output_done(); };
};

// The command set, one row per command.
constexpr std::array commands = {
    Command{'U', Argument::count, &Interpreter::step, 0, -1},
    Command{'D', Argument::count, &Interpreter::step, 0, 1},
    Command{'L', Argument::count, &Interpreter::step, -1, 0},
    Command{'R', Argument::count, &Interpreter::step, 1, 0},
    Command{'E', Argument::count, &Interpreter::step, 1, -1},
    Command{'F', Argument::count, &Interpreter::step, 1, 1},
    Command{'G', Argument::count, &Interpreter::step, -1, 1},
    Command{'H', Argument::count, &Interpreter::step, -1, -1},
    Command{'M', Argument::point, &Interpreter::move_to},
    Command{'B', Argument::none, &Interpreter::set_blind, 0, 0, true},
    Command{'N', Argument::none, &Interpreter::set_keep_pen, 0, 0, true},
    Command{'C', Argument::number, &Interpreter::set_color},
    Command{'S', Argument::number, &Interpreter::set_scale},
    Command{'A', Argument::number, &Interpreter::set_quarter_angle},
    Command{'T', Argument::angle, &Interpreter::set_angle},
    Command{'P', Argument::number_pair, &Interpreter::paint},
    Command{'X', Argument::reference, &Interpreter::call},
};

void Interpreter::run() {
  in_.run(commands, [this](const Command& command) {
    const Arguments args = read_arguments(command);
    (this->*command.action)(command, args);
    if (!command.sets_flag) blind_ = keep_pen_ = false;
    // A long draw string (or one that calls itself deep down) shows the
    // screen now and then, and the platform can look for a stop.
    if (++commands_done_ % commands_between_checks == 0) console_.output_done();
  });
}

}  // namespace
}  // namespace detail

void draw(Console& console, std::string_view commands, SourceLocation where) {
  if (console.mode() != DisplayMode::graphics) console.stop_with_error(error_argument, where);
  detail::Interpreter(console, commands, where).run();
  console.output_done();
}

}  // namespace drills
