// The speaker on the virtual platform: tune strings to queue entries, tones,
// and the player's timing on the unit grid, to the unit.
#include "services/speaker.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/drill_sounds.h"
#include "platform/virtual/virtual_platform.h"
#include "program_end.h"
#include "services/console.h"
#include "services/interpreter_core.h"

namespace drills {

// Stands in drills itself, not in the unnamed namespace below, because the vector comparison and
// GoogleTest find it by argument-dependent lookup, which does not look into unnamed namespaces.
bool operator==(const ToneEntry& a, const ToneEntry& b) {
  return a.divisor == b.divisor && a.sound_units == b.sound_units && a.silent_units == b.silent_units;
}
void PrintTo(const ToneEntry& e, std::ostream* os) {
  *os << "{" << e.divisor << ", " << e.sound_units << ", " << e.silent_units << "}";
}

namespace {

// The error number an operation stops with on a machine of its own; 0 when
// the program goes on.
int error_of(const std::function<void(Speaker&)>& fn) {
  // An error ends the program on its platform, so each call gets a new machine and nothing queued
  // or set by one case reaches the next.
  VirtualPlatform platform;
  Console console{platform};
  Speaker speaker{console};
  return drills::testing::outcome_of(platform, [&] { fn(speaker); }).error;
}

// One machine per test, with a virtual clock counted in units, 32 to a tick. Each member is built
// from the one declared before it, so their order matters. Recording is on before the clock moves,
// because the record is indexed by unit number.
class SpeakerTest : public ::testing::Test {
 protected:
  SpeakerTest() { platform.record_units(true); }

  // Runs fn, which must end the program; the error number of its error
  // line, or 0 for a normal end.
  int end_of(const std::function<void()>& fn) { return drills::testing::end_of(platform, fn); }

  // Everything queued, played out, as entries.
  std::vector<ToneEntry> played() {
    // finish() runs the clock until the queue is empty, so tones() is complete. The list goes back
    // to the start of the test: a second call returns the earlier entries again.
    speaker.finish();
    std::vector<ToneEntry> out;
    for (const ToneStart& t : platform.tones()) out.push_back({t.divisor, t.sound_units, t.silent_units});
    return out;
  }
  std::vector<ToneEntry> played(std::string_view tune) {
    speaker.play(tune);
    return played();
  }

  // The generator's setting in one unit: 0 when released, 36 when on but silent, otherwise the
  // tone's divisor. The unit must have passed already, as at() throws beyond the record.
  uint16_t divisor_at(uint64_t unit) const { return platform.unit_divisors().at(unit); }

  VirtualPlatform platform;
  Console console{platform};
  Speaker speaker{console};
};

// ---- the drills' tunes, beeps and clicks ----

TEST_F(SpeakerTest, WrongTuneEntriesAndItsEarlyReturn) {
  speaker.play(wrong_tune);
  const uint64_t returned = platform.now_unit();
  speaker.finish();
  const std::vector<ToneStart>& t = platform.tones();
  ASSERT_EQ(t.size(), 7u);
  const uint16_t divisors[7] = {602, 753, 903, 1129, 1355, 1694, 2008};
  for (size_t i = 0; i < 7; ++i) {
    // At T150 a whole note is 932 units. L64 gives 932 / 64 = 14, which staccato splits into 7 +
    // 7; the last note, at L16, gives 58, so 29 + 29.
    const uint32_t units = i < 6 ? 7 : 29;
    EXPECT_EQ(t[i].divisor, divisors[i]) << i;
    EXPECT_EQ(t[i].sound_units, units) << i;
    EXPECT_EQ(t[i].silent_units, units) << i;
    EXPECT_EQ(t[i].start_unit, t[0].start_unit + 14 * i) << i;
  }
  // play() returns 10 units before the sounding part of the last note ends: 6 * 14 + 29 - 10 =
  // 103.
  EXPECT_EQ(returned - t[0].start_unit, 103u);
  EXPECT_EQ(platform.now_unit() - t[0].start_unit, 142u) << "finish waits for the silent part too";

  // The settings outlast the string: its last tempo, length, style and octave stay in force for
  // the next play().
  const TuneState& s = speaker.tune_state();
  EXPECT_EQ(s.tempo, 150);
  EXPECT_EQ(s.whole_units, 932);
  EXPECT_EQ(s.note_length, 16);
  EXPECT_EQ(s.articulation, Articulation::staccato);
  EXPECT_EQ(s.octave, 3);
}

TEST_F(SpeakerTest, SuccessTuneEntriesAndItsEarlyReturn) {
  speaker.play(success_tune);
  const uint64_t returned = platform.now_unit();
  speaker.finish();
  const std::vector<ToneStart>& t = platform.tones();
  ASSERT_EQ(t.size(), 14u);
  const uint16_t divisors[14] = {638, 602, 638, 602, 677, 753, 677, 753, 451, 376, 376, 225, 188, 188};
  uint64_t next = t[0].start_unit;
  for (size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(t[i].divisor, divisors[i]) << i;
    // At T255 a whole note is 548 units, and 548 / 64 gives 8. Note 7 has the length of a dotted
    // note, 8 + 4 = 12.
    EXPECT_EQ(t[i].sound_units, i == 7 ? 12u : 8u) << i;
    EXPECT_EQ(t[i].silent_units, 0u) << i;
    EXPECT_EQ(t[i].start_unit, next) << "no break before note " << i;
    next = t[i].start_unit + t[i].sound_units;
  }
  EXPECT_EQ(next - t[0].start_unit, 116u);
  // Ten units before the end would be 106, while the note before the last still sounds. The wait
  // also lasts until the player has taken the last note, at 108.
  EXPECT_EQ(returned - t[0].start_unit, 108u);
  EXPECT_EQ(returned, t[13].start_unit);

  const TuneState& s = speaker.tune_state();
  EXPECT_EQ(s.tempo, 255);
  EXPECT_EQ(s.note_length, 64);
  EXPECT_EQ(s.articulation, Articulation::legato);
  EXPECT_EQ(s.octave, 6);
}

TEST_F(SpeakerTest, TonesReturnAtOnce) {
  speaker.tone(1000, 3);
  speaker.tone(1000, 7);
  for (int i = 1; i <= 5; ++i) {
    speaker.tone(50 * i, 0.1);
    speaker.tone(150 * i, 0.1);
  }
  EXPECT_EQ(platform.now_unit(), 0u);
  const std::vector<ToneEntry> e = played();
  ASSERT_EQ(e.size(), 12u);
  EXPECT_EQ(e[0], (ToneEntry{1193, 96, 0}));
  EXPECT_EQ(e[1], (ToneEntry{1193, 224, 0}));
  // 0.1 tick is 3.2 units, rounded to 3; 1193180 / 50 = 23863.6 is cut to 23863.
  EXPECT_EQ(e[2], (ToneEntry{23863, 3, 0}));
  EXPECT_EQ(e[11], (ToneEntry{1590, 3, 0}));
  EXPECT_EQ(speaker.tune_state().tempo, 120) << "tone leaves the tune settings alone";
}

// ---- tune strings ----

struct TuneCase {
  const char* tune;
  std::vector<ToneEntry> entries;
};

void PrintTo(const TuneCase& c, std::ostream* os) { *os << '"' << c.tune << '"'; }

class Tunes : public SpeakerTest, public ::testing::WithParamInterface<TuneCase> {};

// Each case is a test with its own fixture, so it starts from the default tempo, length, style and
// octave.
TEST_P(Tunes, QueueTheirEntries) { EXPECT_EQ(played(GetParam().tune), GetParam().entries) << GetParam().tune; }

// Octave-4 divisors of the defaults (T120 L4 MN O4): a note of 291 units,
// its last eighth (36) silent.
constexpr uint16_t c4 = 1129, c_sharp4 = 1063, d4 = 1004;

// Each division is cut to whole units. C is 1165 / 4 = 291, of which 291 / 8 = 36 are silent. Each
// dot adds half of the part before it: C.. is 291 + 145 + 72 = 508, split into 445 + 63. Octaves
// stop at 0 and 6, so O0<C stays in octave 0. N counts semitones from 1 at the C of octave 0: N49
// = 4 * 12 + 1 is the C of octave 4.
INSTANTIATE_TEST_SUITE_P(
    Speaker, Tunes,
    ::testing::Values(
        TuneCase{"C", {{c4, 255, 36}}}, TuneCase{"C.", {{c4, 382, 54}}}, TuneCase{"C..", {{c4, 445, 63}}},
        TuneCase{"C 8 . .", {{c4, 222, 31}}},  // 145 + 72 + 36
        TuneCase{"MLC", {{c4, 291, 0}}}, TuneCase{"MSC", {{c4, 146, 145}}}, TuneCase{"MLMNC", {{c4, 255, 36}}},
        // accidentals, also after blanks
        TuneCase{"C#", {{c_sharp4, 255, 36}}}, TuneCase{"C+", {{c_sharp4, 255, 36}}},
        TuneCase{"D-", {{c_sharp4, 255, 36}}}, TuneCase{"C #", {{c_sharp4, 255, 36}}},
        TuneCase{"A#B-", {{638, 255, 36}, {638, 255, 36}}},
        // lengths
        TuneCase{"L8C", {{c4, 127, 18}}}, TuneCase{"C8", {{c4, 127, 18}}}, TuneCase{"L0064C", {{c4, 16, 2}}},
        TuneCase{"L1C", {{c4, 1020, 145}}}, TuneCase{"T32L1C", {{c4, 3823, 546}}}, TuneCase{"T255L64C", {{c4, 7, 1}}},
        TuneCase{"L8CL4D", {{c4, 127, 18}, {d4, 255, 36}}},
        // octaves
        TuneCase{"O 4 C", {{c4, 255, 36}}}, TuneCase{"O0<C", {{18078, 255, 36}}}, TuneCase{"O6>C", {{282, 255, 36}}},
        TuneCase{"<C>>C", {{2259, 255, 36}, {564, 255, 36}}}, TuneCase{"O6B", {{150, 255, 36}}},
        // pauses: silent, and cut like notes
        TuneCase{"P", {{36, 255, 36}}}, TuneCase{"P8", {{36, 127, 18}}}, TuneCase{"MSP", {{36, 146, 145}}},
        TuneCase{"N0", {{36, 255, 36}}}, TuneCase{"N0.", {{36, 382, 54}}},
        // numbered notes keep the octave and the length
        TuneCase{"N1", {{18078, 255, 36}}}, TuneCase{"N84", {{150, 255, 36}}},
        TuneCase{"O2N13C", {{9039, 255, 36}, {4519, 255, 36}}}, TuneCase{"L8N49.", {{c4, 190, 27}}},
        // separators, blanks and case
        TuneCase{",;C", {{c4, 255, 36}}}, TuneCase{" C\t;\nD ", {{c4, 255, 36}, {d4, 255, 36}}},
        TuneCase{"c#", {{c_sharp4, 255, 36}}}, TuneCase{"mlo3c", {{2259, 291, 0}}}, TuneCase{"", {}}));

TEST_F(SpeakerTest, LowerCaseSoundsLikeUpperCase) {
  // The lower-case copy gets another machine, because the settings this tune leaves behind would
  // otherwise carry over into it.
  const std::vector<ToneEntry> upper = played(wrong_tune);
  VirtualPlatform other_platform;
  Console other_console{other_platform};
  Speaker other{other_console};
  // These are the letters of wrong_tune, so the two must change together.
  other.play("t150l64mso4bgec<afl16d");
  other.finish();
  ASSERT_EQ(other_platform.tones().size(), upper.size());
  for (size_t i = 0; i < upper.size(); ++i) {
    const ToneStart& t = other_platform.tones()[i];
    EXPECT_EQ((ToneEntry{t.divisor, t.sound_units, t.silent_units}), upper[i]) << i;
  }
}

TEST_F(SpeakerTest, SettingsPersistAcrossPlays) {
  speaker.play(wrong_tune);
  speaker.play("C");
  const std::vector<ToneEntry> e = played();
  ASSERT_EQ(e.size(), 8u);
  EXPECT_EQ(e[7], (ToneEntry{2259, 29, 29})) << "C of octave 3, 58 units, half silent";
}

TEST_F(SpeakerTest, ReferencesAreInterpretedInPlace) {
  const std::string motif = "CD";
  const std::string outer = "O2X" + console.variables().reference(motif) + "E";
  const double eight = 8, two_and_a_half = 2.5;
  // X plays the string its reference names, then goes on in the calling string. The O2 set inside
  // outer therefore still holds for the F after it. With = the number comes from a variable.
  speaker.play("X" + console.variables().reference(outer) + "L=" + console.variables().reference(eight) +
               "FO=" + console.variables().reference(two_and_a_half) + "G");
  const std::vector<ToneEntry> e = played();
  const std::vector<ToneEntry> want = {{4519, 255, 36},
                                       {4017, 255, 36},
                                       {3615, 255, 36},
                                       {3389, 127, 18},   // L8, still octave 2
                                       {3013, 127, 18}};  // O=2.5 rounds to even: octave 2
  EXPECT_EQ(e, want);
}

// ---- faults ----

class TuneErrors : public SpeakerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TuneErrors, StopWithError5) {
  EXPECT_EQ(error_of([](Speaker& s) { s.play(GetParam()); }), 5) << GetParam();
}

// E#, B#, F- and C- have no black key to go to. The twenty-digit length must count as out of
// range, not wrap round to a valid one. P0 is an error although N0 is a pause. Blanks may stand
// before a number but not after M, and a carriage return is no separator, unlike tab and newline.
INSTANTIATE_TEST_SUITE_P(Speaker, TuneErrors,
                         ::testing::Values("E#", "B#", "F-", "C-", "E+", "B+", "L0", "L65", "L99999999999999999999",
                                           "O7", "T31", "T256", "N85", "P0", "C65", "C0", "O", "L", "T", "N", "M",
                                           "M S", "MX", "MLMQ", "5", "H", "#C", "-", "C.5", "\rC", "X", "X\x04xyzw",
                                           "L="));

TEST_F(SpeakerTest, BadReferencesAreError5) {
  const std::string text = "C";
  // 64.6 rounds to 65, one past the largest L; cut to 64 it would pass.
  const double number = 4, too_big = 70000, past_range = 64.6;
  // Each tune on a machine of its own, built with that run's references.
  const std::vector<std::function<std::string(Variables&)>> tunes = {
      [&](Variables& v) { return "X" + v.reference(number); },
      [&](Variables& v) { return "L=" + v.reference(text); },
      [&](Variables& v) { return "L=" + v.reference(too_big); },
      [&](Variables& v) { return "L=" + v.reference(past_range); },
      [&](Variables& v) { return "X" + v.reference(text).substr(0, 4); },
  };
  // A reference is made by the variables of the machine that plays it, so each entry is a function
  // and not a ready string.
  for (const auto& tune : tunes) {
    VirtualPlatform machine;
    Console run{machine};
    Speaker player{run};
    EXPECT_EQ(drills::testing::end_of(machine, [&] { player.play(tune(run.variables())); }), 5);
  }
}

TEST_F(SpeakerTest, AStringThatCallsItselfEndsWithError5) {
  std::string loop;
  // The reference is taken before loop gets its text, yet leads to that text when played: it
  // stands for the variable, not for its value at that moment.
  loop = "L64C X" + console.variables().reference(loop);
  EXPECT_EQ(end_of([&] { speaker.play(loop); }), 5);
  // The outermost string plays one C and each of the max_call_depth calls one more; the next call
  // is the error.
  EXPECT_EQ(platform.tones().size(), size_t(max_call_depth) + 1) << "one C per level, all played before the stop";
}

TEST_F(SpeakerTest, NotesBeforeAFaultStillPlay) {
  EXPECT_EQ(end_of([&] { speaker.play("CD E#"); }), 5);
  ASSERT_EQ(platform.tones().size(), 2u);
  EXPECT_EQ(platform.tones()[1].divisor, d4);
  // 36 is on but silent; 1004 would be a D still sounding, 0 a released generator.
  EXPECT_EQ(divisor_at(platform.now_unit()), 36) << "the error waited until the D had played";
}

// ---- tone ----

struct ToneCase {
  int frequency;
  double duration;
  ToneEntry entry;
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << "tone(" << c.frequency << ", " << c.duration << ")"; }

class Tones : public SpeakerTest, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(Tones, QueueOneEntry) {
  speaker.tone(GetParam().frequency, GetParam().duration);
  EXPECT_EQ(played(), std::vector<ToneEntry>{GetParam().entry});
}

INSTANTIATE_TEST_SUITE_P(Speaker, Tones,
                         ::testing::Values(ToneCase{37, 1, {32248, 32, 0}}, ToneCase{32248, 1, {37, 32, 0}},
                                           ToneCase{32249, 1, {36, 32, 0}},         // sounds as silence
                                           ToneCase{1000, 0.01, {1193, 1, 0}},      // 0.32 -> 0 -> 1
                                           ToneCase{1000, 1.5 / 32, {1193, 2, 0}},  // halves to even
                                           ToneCase{1000, 2.5 / 32, {1193, 2, 0}},
                                           ToneCase{1000, 2.51 / 32, {1193, 3, 0}},
                                           ToneCase{1000, 0.5 / 32, {1193, 1, 0}}));

TEST_F(SpeakerTest, ToneFaults) {
  // 36 Hz is one below the lowest frequency. 67108864.5 ticks are 2^31 + 16 units, 16 past the
  // limit. NaN makes every ordered comparison false, so a plain test for too small or too large
  // would let it through.
  for (auto [frequency, duration] : {std::pair{36, 1.0},
                                     {-5, 1.0},
                                     {10, 0.5},
                                     {1000, -1.0},
                                     {1000, 67108864.5},
                                     {1000, std::numeric_limits<double>::quiet_NaN()}}) {
    EXPECT_EQ(error_of([&](Speaker& s) { s.tone(frequency, duration); }), 5) << frequency << " Hz, " << duration;
  }
  speaker.tone(1000, 67108864);  // the longest: 2^31 units, no fault
  EXPECT_EQ(speaker.queued(), 1u);
  speaker.tone(10, 0);  // a zero duration never looks at the frequency
}

// ---- the player ----

TEST_F(SpeakerTest, StartFromStoppedWaitsForTheNextTickBoundary) {
  // On a boundary the start waits a whole tick, inside a tick to its end;
  // the generator comes on at silence and the entry begins one unit later.
  for (uint64_t at : {0, 5, 31, 32}) {
    VirtualPlatform p;
    p.record_units(true);
    Console c{p};
    Speaker s{c};
    p.advance_to(at);
    s.tone(1000, 1);
    s.finish();
    // The division finds the current tick: 31 gives (0 + 1) * 32 = 32, but 32 gives (1 + 1) * 32 =
    // 64. The tone then starts at 33 or 65.
    const uint64_t boundary = (at / 32 + 1) * 32;
    ASSERT_EQ(p.tones().size(), 1u);
    EXPECT_EQ(p.tones()[0].start_unit, boundary + 1) << "append at " << at;
    EXPECT_EQ(p.unit_divisors().at(boundary - 1), 0) << "released until the boundary";
    EXPECT_EQ(p.unit_divisors().at(boundary), 36) << "on at silence";
    EXPECT_EQ(p.unit_divisors().at(boundary + 1), 1193);
  }
}

TEST_F(SpeakerTest, IdlePlayerStartsAtTheNextUnitThenStopsAtTheSecondBoundary) {
  speaker.tone(1000, 1);  // 33..64
  // Idle began at 65 and its first boundary is 96, so at 70 the generator is still on and the next
  // tone need not wait for a boundary.
  platform.advance_to(70);
  EXPECT_EQ(speaker.snapshot().state, PlayerState::idle);
  speaker.tone(2000, 1);  // idle: at once, 71..102
  platform.advance_to(200);
  ASSERT_EQ(platform.tones().size(), 2u);
  EXPECT_EQ(platform.tones()[1].start_unit, 71u);
  // Idle from 103: the boundaries 128 and 160; released at the second.
  EXPECT_EQ(divisor_at(103), 36);
  EXPECT_EQ(divisor_at(159), 36);
  EXPECT_EQ(divisor_at(160), 0);
  EXPECT_EQ(speaker.snapshot().state, PlayerState::stopped);

  // Idle exactly on a boundary: that one does not count.
  speaker.tone(1000, 31.0 / 32);  // starts 225, ends before 256
  platform.advance_to(400);
  // The player stopped at 160, so this tone waited for the boundary after 200, which is 224, and
  // fills 225 to 255.
  EXPECT_EQ(platform.tones()[2].start_unit, 225u);
  EXPECT_EQ(divisor_at(256), 36);
  // Idle begins at 256, so the two boundaries that count are 288 and 320.
  EXPECT_EQ(divisor_at(319), 36);
  EXPECT_EQ(divisor_at(320), 0);
}

TEST_F(SpeakerTest, BellIsOneEntry) {
  console.print_text("\x07");
  // The bell goes through the same queue, with a divisor of its own: tone() gives 1491 for 800 Hz
  // and 1493 for 799 Hz, never 1492.
  EXPECT_EQ(played(), (std::vector<ToneEntry>{{1492, 144, 0}}));
}

TEST_F(SpeakerTest, ForegroundWaitCoversEarlierTones) {
  // Nothing playing: an empty string returns at once.
  speaker.play("");
  EXPECT_EQ(platform.now_unit(), 0u);
  // A tone queued before: the wait covers it, ending 10 units before its end.
  speaker.tone(1000, 3);  // 33..128
  speaker.play("");
  EXPECT_EQ(platform.now_unit(), 33u + 96 - 10);
  // In background mode nothing waits.
  speaker.play("MBCDEFG");
  // MB already holds for the string that sets it, so the seven notes are queued without moving the
  // clock.
  EXPECT_EQ(platform.now_unit(), 33u + 96 - 10);
}

TEST_F(SpeakerTest, FullQueueInBackgroundModeWaitsForThePlayer) {
  std::string tune = "MBL64";
  for (int i = 0; i < 257; ++i) tune += "C";
  speaker.play(tune);
  // 256 fit; the 257th waited until the player took the first note.
  ASSERT_EQ(platform.tones().size(), 1u);
  EXPECT_EQ(platform.now_unit(), platform.tones()[0].start_unit);
  // The note being played no longer counts: 257 were queued and one was taken.
  EXPECT_EQ(speaker.queued(), 256u);

  speaker.play("CCC");  // each waits for one more note to be taken
  EXPECT_EQ(platform.tones().size(), 4u);
  EXPECT_EQ(platform.now_unit(), platform.tones()[3].start_unit);
  EXPECT_EQ(played().size(), 260u) << "nothing was lost";
}

TEST_F(SpeakerTest, ToneZeroStopsAtTheNextBoundaryAndDropsTheQueue) {
  speaker.play("MBCDEFGAB");  // background: starts at 33
  platform.advance_to(40);
  // A duration of 0 asks for a stop at the next tick boundary, here 64; until then the C goes on
  // sounding.
  speaker.tone(1000, 0);
  platform.advance_to(63);
  EXPECT_EQ(divisor_at(63), c4);
  platform.advance_to(100);
  EXPECT_EQ(divisor_at(64), 0) << "released at the boundary";
  EXPECT_EQ(divisor_at(100), 0);
  EXPECT_EQ(speaker.queued(), 0u);
  EXPECT_EQ(speaker.snapshot().state, PlayerState::stopped);
  EXPECT_EQ(played().size(), 1u) << "only the C had started";
}

TEST_F(SpeakerTest, ToneZeroKeepsWhatIsQueuedAfterIt) {
  speaker.tone(1000, 5);
  // Drops only what was queued before it. All three calls happen at unit 0, before the player can
  // start at boundary 32.
  speaker.tone(1000, 0);
  speaker.tone(500, 1);
  platform.advance_to(100);
  // At boundary 32 the 1000 Hz tone is dropped before it starts and the
  // player starts again with the 500 Hz one.
  ASSERT_EQ(platform.tones().size(), 1u);
  EXPECT_EQ(platform.tones()[0].divisor, 2386);
  EXPECT_EQ(platform.tones()[0].start_unit, 33u);
}

TEST_F(SpeakerTest, FinishWaitsForEverythingThenReleases) {
  // An eighth is 1165 / 8 = 145 units, staccato 73 + 72. MB makes play() return at once, so the
  // whole wait falls to finish().
  speaker.play("MBMSL8CD");  // 33 + 2 * 145 units, the last 72 silent
  speaker.finish();
  EXPECT_EQ(platform.now_unit(), 33u + 290);
  EXPECT_EQ(speaker.snapshot().state, PlayerState::idle);
  speaker.finish();  // again: nothing to wait for
  EXPECT_EQ(platform.now_unit(), 33u + 290);
  // After finish() the release comes at 324; a player that had merely run out of entries would
  // hold on until its second tick boundary, 384.
  platform.advance_to(platform.now_unit() + 1);
  EXPECT_EQ(divisor_at(platform.now_unit()), 0) << "released at the next unit";
  EXPECT_EQ(speaker.snapshot().state, PlayerState::stopped);
}

}  // namespace
}  // namespace drills
