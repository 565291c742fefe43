// The web platform's clock, keys and display against a simulated page: a
// clock in milliseconds, audio callbacks that start some time after they are
// asked for, one timer, keys typed at given times, a log commit that takes a
// while. The real drills run on it and must show the very screens, start the
// very tones and play the very sound of quizrun's virtual platform.
#include "platform/web/web_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dayquiz/dayquiz.h"
#include "platform/virtual/virtual_platform.h"
#include "sumquiz/sumquiz.h"
#include "work_dir.h"

namespace drills {
namespace {

struct Settings {
  int sample_rate = 48000;
  int buffer_samples = web_audio_buffer_samples;
  double audio_start_ms = 40;  // from resume() to the first callback
  bool audio_works = true;
  double sync_ms = 3;  // one commit of the log folder
  int sync_error = 0;
  bool hold_keys = true;
  uint64_t key_delay = 0;
};

// What the audio output played from one resume to the next suspend.
struct Session {
  uint64_t first_unit;  // the rendered unit at its first sample
  std::vector<float> samples;
};

class FakePage final : public WebHost {
 public:
  explicit FakePage(const Settings& s) : s_(s) {}
  void attach(WebPlatform& p) { platform_ = &p; }

  void type_at(double t, uint8_t code) {
    events_.emplace(t, [this, code] { platform_->key(code); });
  }
  void at(double t, std::function<void()> fn) { events_.emplace(t, std::move(fn)); }
  std::function<void(int)> on_key_wait;

  double now() const { return t_; }
  // The browser lets the audio run from now on (a gesture came).
  void allow_audio() {
    s_.audio_works = true;
    platform_->audio_resumed();
  }
  bool audio_on() const { return audio_on_; }
  bool timer_set() const { return timer_.has_value(); }

  std::vector<ToneStart> tones;
  std::vector<Session> sessions;
  std::vector<uint32_t> shown;  // RGBA pixels of the canvas
  int shown_height = 0;
  std::vector<std::vector<uint32_t>> key_wait_screens;
  std::vector<std::string> key_wait_texts;
  std::string error;
  bool ended = false;
  int sleeps = 0;
  std::vector<double> syncs;  // when each commit of the log began

  double now_ms() override { return t_; }
  void show(std::span<const uint8_t> rgba, int height) override {
    shown.resize(rgba.size() / 4);
    std::memcpy(shown.data(), rgba.data(), rgba.size());
    shown_height = height;
  }
  void sleep() override {
    ++sleeps;
    run_until([this] { return woken_; });
    woken_ = false;
  }
  void wake() override { woken_ = true; }
  void set_timer(double delay_ms) override { timer_ = t_ + delay_ms; }
  void cancel_timer() override { timer_.reset(); }
  void start_audio() override {
    if (audio_on_ || !s_.audio_works) return;
    audio_on_ = true;
    next_audio_ = t_ + s_.audio_start_ms;
    new_session_ = true;
  }
  void stop_audio() override { audio_on_ = false; }
  int sync_files() override {
    syncs.push_back(t_);
    const double end = t_ + s_.sync_ms;
    run_until([this, end] { return t_ >= end; }, end);
    return s_.sync_error;
  }
  void tone_started(const ToneStart& t) override { tones.push_back(t); }
  void key_wait(int count, std::string_view screen_text) override {
    key_wait_screens.push_back(shown);
    key_wait_texts.emplace_back(screen_text);
    if (on_key_wait) on_key_wait(count);
  }
  void report_error(std::string_view line, std::string_view) override { error = std::string(line); }
  void finished() override { ended = true; }

 private:
  // The page's event loop while the program sleeps: the earliest of the
  // audio callback, the timer and the scripted events runs next.
  template <typename Cond>
  void run_until(Cond cond, std::optional<double> until = std::nullopt) {
    constexpr double never = std::numeric_limits<double>::infinity();
    while (!cond()) {
      const double audio = audio_on_ ? next_audio_ : never;
      const double timer = timer_.value_or(never);
      const double event = events_.empty() ? never : events_.begin()->first;
      const double next = std::min({audio, timer, event, until.value_or(never)});
      if (next == never) throw std::runtime_error("the program waits for nothing at " + std::to_string(t_) + " ms");
      t_ = std::max(t_, next);
      if (next == audio) {
        if (new_session_) sessions.push_back({platform_->rendered_unit(), {}});
        new_session_ = false;
        std::vector<float> buffer(static_cast<size_t>(s_.buffer_samples));
        platform_->render(buffer);
        auto& out = sessions.back().samples;
        out.insert(out.end(), buffer.begin(), buffer.end());
        next_audio_ += 1000.0 * s_.buffer_samples / s_.sample_rate;
      } else if (next == timer) {
        timer_.reset();
        platform_->timer();
      } else if (next == event) {
        auto fn = std::move(events_.begin()->second);
        events_.erase(events_.begin());
        fn();
      }
    }
  }

  Settings s_;
  WebPlatform* platform_ = nullptr;
  double t_ = 1000;  // the page has been open a second
  bool woken_ = false;
  std::optional<double> timer_;
  bool audio_on_ = true;  // the start gesture opened it
  bool new_session_ = true;
  double next_audio_ = 1010;
  std::multimap<double, std::function<void()>> events_;
};

using Program = int (*)(Platform&);

int dayquiz_program(Platform& p) { return run_program<dayquiz::Dayquiz>(p); }
int sumquiz_program(Platform& p) { return run_program<sumquiz::Sumquiz>(p); }

struct VirtualRun {
  int status;
  std::vector<ToneStart> tones;
  std::vector<uint16_t> divisors;
  std::vector<std::vector<uint32_t>> key_wait_screens;
  std::string error;
};

std::vector<uint32_t> rgba(const Frame& f) {
  std::vector<uint32_t> out;
  const size_t n = static_cast<size_t>(f.height) * screen_width;
  for (size_t i = 0; i < n; ++i) {
    const Rgb c = ega_rgb(f.palette[f.pixels[i] & 15]);
    out.push_back(uint32_t{c.r} | uint32_t{c.g} << 8 | uint32_t{c.b} << 16 | 0xFF000000u);
  }
  return out;
}

VirtualRun run_virtual(Program program, std::string_view keys, uint64_t key_delay) {
  VirtualPlatform p;
  p.script_keys(keys);
  p.set_key_delay(key_delay);
  p.record_units(true);
  VirtualRun run;
  p.on_key_wait = [&](const Frame& f) { run.key_wait_screens.push_back(rgba(f)); };
  run.status = program(p);
  run.tones = p.tones();
  run.divisors = p.unit_divisors();
  run.error = p.error_line().value_or("");
  return run;
}

class WebRun {
 public:
  explicit WebRun(const Settings& s)
      : page(s), platform(page, {s.sample_rate, s.buffer_samples, s.hold_keys, s.key_delay}) {
    page.attach(platform);
  }

  int run(Program program, std::string_view typed_before_start = "") {
    for (char c : typed_before_start) page.type_at(page.now(), static_cast<uint8_t>(c));
    // The page delivers what was typed before the start button.
    page.at(page.now(), [] {});
    platform.start();
    return program(platform);
  }

  FakePage page;
  WebPlatform platform;
};

bool same_tones(const std::vector<ToneStart>& a, const std::vector<ToneStart>& b) {
  auto key = [](const ToneStart& t) { return std::tuple(t.start_unit, t.divisor, t.sound_units, t.silent_units); };
  return std::ranges::equal(a, b, {}, key, key);
}

// The samples the audio output must have played in each session: quizrun's
// divisors from the session's first unit on, through the same renderer.
void expect_sound_of(const std::vector<Session>& sessions, const std::vector<uint16_t>& divisors, int rate) {
  struct Shifted final : SoundSource {
    const std::vector<uint16_t>& d;
    uint64_t first;
    Shifted(const std::vector<uint16_t>& d_, uint64_t f) : d(d_), first(f) {}
    uint16_t advance_unit(uint64_t u) override { return first + u < d.size() ? d[first + u] : 0; }
  };
  size_t sounding = 0;
  for (const Session& s : sessions) {
    Shifted source(divisors, s.first_unit);
    UnitSampler sampler(rate);
    std::vector<int16_t> expected(s.samples.size());
    sampler.render(source, expected);
    size_t differ = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      if (s.samples[i] != static_cast<float>(expected[i]) / 32768.0f) ++differ;
      if (expected[i] != 0) ++sounding;
    }
    EXPECT_EQ(differ, 0u) << "session from unit " << s.first_unit << ", " << s.samples.size() << " samples";
  }
  EXPECT_GT(sounding, 0u) << "nothing was played";
}

constexpr std::string_view dayquiz_keys = "3753124465xx";
constexpr std::string_view sumquiz_keys = "j2123312213xx";

class WebPlatformRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(std::filesystem::path(DRILLS_SOURCE_DIR) / "sumquiz/bild.dat", "bild.dat");
  }
  drills::testing::WorkDir work_;
};

// Keys typed before the start, given one at a time as quizrun gives its
// --keys: the same screens, tones and sound, however the audio comes.
TEST_F(WebPlatformRun, SameRunAsQuizrun) {
  struct Case {
    const char* what;
    Program program;
    std::string_view keys;
    Settings settings;
  };
  Settings slow_start;
  slow_start.audio_start_ms = 300;
  Settings refused;
  refused.audio_works = false;
  Settings rate_44k;
  rate_44k.sample_rate = 44100;
  rate_44k.buffer_samples = 2048;
  Settings delayed;
  delayed.key_delay = 700;
  const Case cases[] = {
      {"dayquiz", dayquiz_program, dayquiz_keys, {}},
      {"sumquiz", sumquiz_program, sumquiz_keys, {}},
      {"dayquiz, audio slow to start", dayquiz_program, dayquiz_keys, slow_start},
      {"dayquiz, no audio", dayquiz_program, dayquiz_keys, refused},
      {"dayquiz, 44.1 kHz in buffers of 2048", dayquiz_program, dayquiz_keys, rate_44k},
      {"sumquiz, each key after 700 units", sumquiz_program, sumquiz_keys, delayed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const VirtualRun want = run_virtual(c.program, c.keys, c.settings.key_delay);
    WebRun web(c.settings);
    EXPECT_EQ(web.run(c.program, c.keys), want.status);
    EXPECT_TRUE(web.page.ended);
    EXPECT_TRUE(same_tones(web.page.tones, want.tones))
        << web.page.tones.size() << " tones against " << want.tones.size();
    EXPECT_TRUE(web.page.key_wait_screens == want.key_wait_screens);
    EXPECT_EQ(web.platform.late_units(), 0u);
    if (c.settings.audio_works) {
      expect_sound_of(web.page.sessions, want.divisors, c.settings.sample_rate);
    } else {
      EXPECT_TRUE(web.page.sessions.empty() || web.page.sessions.size() == 1);
    }
  }
}

// Audio that the browser refuses at first (no gesture yet) and allows a few
// seconds later: silent and on time until then, then the sound too.
TEST_F(WebPlatformRun, AudioAllowedLater) {
  Settings s;
  s.audio_works = false;
  WebRun web(s);
  web.page.at(web.page.now() + 5000, [&] { web.page.allow_audio(); });
  EXPECT_EQ(web.run(dayquiz_program, dayquiz_keys), 0);
  const VirtualRun want = run_virtual(dayquiz_program, dayquiz_keys, 0);
  EXPECT_TRUE(same_tones(web.page.tones, want.tones));
  ASSERT_FALSE(web.page.sessions.empty());
  EXPECT_GT(web.page.sessions.front().first_unit, 5000 / 1.7);
  expect_sound_of(web.page.sessions, want.divisors, s.sample_rate);
}

// Keys typed at real times, a second after each wait began: the screens
// are the same, and the tones keep their places within each answer.
TEST_F(WebPlatformRun, KeysTypedWhileWaiting) {
  Settings s;
  s.hold_keys = false;
  WebRun web(s);
  size_t next = 0;
  web.page.on_key_wait = [&](int) {
    if (next < dayquiz_keys.size()) web.page.type_at(web.page.now() + 1000, static_cast<uint8_t>(dayquiz_keys[next++]));
  };
  EXPECT_EQ(web.run(dayquiz_program), 0);
  const VirtualRun want = run_virtual(dayquiz_program, dayquiz_keys, 0);
  EXPECT_TRUE(web.page.key_wait_screens == want.key_wait_screens);
  EXPECT_EQ(web.page.tones.size(), want.tones.size());
  EXPECT_EQ(web.platform.late_units(), 0u);
}

// Waiting at a question costs nothing: a second after the sound has ended
// the audio output is suspended and no timer is left.
TEST_F(WebPlatformRun, IdleAtAQuestion) {
  Settings s;
  s.hold_keys = false;
  WebRun web(s);
  bool checked = false;
  web.page.on_key_wait = [&](int count) {
    const double t = web.page.now();
    if (count == 1) web.page.type_at(t + 100, '3');  // a wrong answer: the wrong tune, twice
    if (count == 2) {
      web.page.at(t + 3000, [&] {
        EXPECT_FALSE(web.page.audio_on());
        EXPECT_FALSE(web.page.timer_set());
        checked = true;
      });
      web.page.at(t + 3100, [&] { web.platform.request_stop(); });
    }
  };
  EXPECT_EQ(web.run(dayquiz_program), 0);
  EXPECT_TRUE(checked);
  EXPECT_EQ(web.page.tones.size(), 14u);
  EXPECT_FALSE(web.page.sessions.empty());
}

// The log is committed after every log operation and takes none of the
// program's units, however slow: a commit longer than the lookahead holds
// the sound where it is (dayquiz commits in silence) until the program
// catches up.
TEST_F(WebPlatformRun, SlowCommit) {
  for (double sync_ms : {80.0, 400.0}) {
    Settings s;
    s.sync_ms = sync_ms;
    WebRun web(s);
    EXPECT_EQ(web.run(dayquiz_program, dayquiz_keys), 0);
    EXPECT_GT(web.platform.late_units(), 0u);
    const VirtualRun want = run_virtual(dayquiz_program, dayquiz_keys, 0);
    EXPECT_TRUE(same_tones(web.page.tones, want.tones)) << sync_ms << " ms";
    EXPECT_TRUE(web.page.key_wait_screens == want.key_wait_screens);
  }
}

// Storage full or refused: the first log write stops the program with the
// error of a full disk or of access denied.
TEST_F(WebPlatformRun, CommitFails) {
  for (const auto& [error, number] : {std::pair{ENOSPC, 61}, std::pair{EACCES, 75}}) {
    Settings s;
    s.sync_error = error;
    WebRun web(s);
    EXPECT_EQ(web.run(dayquiz_program, dayquiz_keys), 1);
    EXPECT_EQ(web.page.error.substr(0, web.page.error.find(" at ")), "Error " + std::to_string(number));
    EXPECT_EQ(web.page.shown_height, text_height) << "the error line is on the text screen";
  }
}

// Ctrl+Break while a key is awaited ends the drill as on the desktop.
TEST_F(WebPlatformRun, StopRequest) {
  Settings s;
  s.hold_keys = false;
  WebRun web(s);
  web.page.on_key_wait = [&](int) { web.page.at(web.page.now() + 50, [&] { web.platform.request_stop(); }); };
  EXPECT_EQ(web.run(dayquiz_program), 0);
  EXPECT_TRUE(web.page.ended);
}

// The page closed while the wrong tune plays: the rest of the tune, the
// pause and the log line after it run at once, so the third wrong answer is
// committed at the moment of closing, and the drill then stops.
TEST_F(WebPlatformRun, ClosedInTheTune) {
  Settings s;
  s.hold_keys = false;
  WebRun web(s);
  double closed = -1;
  web.page.on_key_wait = [&](int count) {
    const double t = web.page.now();
    if (count <= 3) web.page.type_at(t + 100, '3');
    if (count == 3) {
      closed = t + 300;
      web.page.at(closed, [&] { web.platform.close_page(); });
    }
  };
  EXPECT_EQ(web.run(dayquiz_program), 0);
  EXPECT_TRUE(web.page.ended);
  ASSERT_FALSE(web.page.syncs.empty());
  EXPECT_TRUE(std::ranges::count(web.page.syncs, closed) >= 1) << "nothing committed as the page closed";
  std::ifstream log("TAGE.TXT", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(log), {}};
  const std::string line = "Der Tag nach dem Freitag";
  size_t lines = 0;
  for (size_t at = bytes.find(line); at != std::string::npos; at = bytes.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 3u) << bytes;
}

// What each screen says at its key waits, as the page reads it out: the
// texts printed and still to be seen, at their cells; nothing of a screen
// that was cleared, nothing of a text painted over.
TEST_F(WebPlatformRun, ScreenTextAtKeyWaits) {
  struct Seen {
    size_t wait;  // 1-based
    int row;
    int column;
    std::string_view text;  // UTF-8; empty: the row holds nothing
  };
  struct Case {
    const char* what;
    Program program;
    std::string_view keys;
    std::vector<Seen> seen;
    std::vector<std::pair<size_t, std::string_view>> gone;  // wait, a text not on its screen
  };
  const Case cases[] = {
      {"dayquiz",
       dayquiz_program,
       dayquiz_keys,
       {{1, 4, 25, "TRAGE DIE RICHTIGE NUMMER EIN!"},
        {1, 9, 7, "Der Tag nach dem Freitag heißt...........█  ?"},
        {1, 8, 60, "1 ■  Sonntag"},
        {2, 9, 7, "Der Tag nach dem Freitag heißt...........█  ?"},
        {3, 9, 7, "Der Tag nach dem Freitag heißt...........   ?"},
        {3, 11, 48, "█  ?        2 ■  Montag"},
        {11, 11, 25, "Ganz toll gemacht!!!"},
        {11, 18, 25, "<TASTE>"},
        {11, 9, 1, ""},
        {12, 19, 1, "EINE STATISTISCHE AUSWERTUNG FINDEN SIE IN DER"},
        {12, 20, 1, "DATEI 'TAGE.TXT'"},
        {12, 4, 1, ""}},
       {{3, "R I C H T I G"}, {11, "Sonntag"}, {12, "Ganz toll"}}},
      {"sumquiz",
       sumquiz_program,
       sumquiz_keys,
       {{1, 10, 25, "Bei diesem Spiel mußt Du 9"},
        {1, 20, 25, "Wenn Du bereit bist, drücke die Taste  J"},
        {2, 15, 47, "Telm ist ??? cm größer als Ruko."},
        {2, 17, 47, "[1] 16 cm   [2] 12 cm  [3] 13 cm"},
        {2, 19, 53, "ANTWORT >_   1, 2 oder 3 ?"},
        {2, 28, 47, "<ESC> = ABBRUCH"},
        {4, 15, 47, "Pimo ist ?? kg schwerer als Femra"},
        {4, 28, 47, "<ESC> = ABBRUCH"}},
       {{2, "Wenn Du bereit"}, {4, "Telm ist"}}},
  };
  // The row's text from `column` on, trailing blanks cut.
  auto text_at = [](const std::string& lines, int row, int column) {
    size_t start = 0;
    for (int r = 1; r < row && start != std::string::npos; ++r) {
      start = lines.find('\n', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return std::string();
    std::string line = lines.substr(start, lines.find('\n', start) - start);
    // Columns count characters, not bytes.
    size_t byte = 0;
    for (int c = 1; c < column && byte < line.size(); ++c) {
      do ++byte;
      while (byte < line.size() && (static_cast<uint8_t>(line[byte]) & 0xC0) == 0x80);
    }
    return byte < line.size() ? line.substr(byte) : std::string();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WebRun web({});
    EXPECT_EQ(web.run(c.program, c.keys), 0);
    const auto& texts = web.page.key_wait_texts;
    ASSERT_EQ(texts.size(), c.keys.size());
    for (const Seen& s : c.seen) {
      EXPECT_EQ(text_at(texts[s.wait - 1], s.row, s.column), s.text) << "key wait " << s.wait << ", row " << s.row;
    }
    for (const auto& [wait, text] : c.gone) {
      EXPECT_EQ(texts[wait - 1].find(text), std::string::npos) << "key wait " << wait << " shows " << text;
    }
  }
}

}  // namespace
}  // namespace drills
