// The run's variables and their references, as the draw and tune strings
// reach them.
#include "services/interpreter_core.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "platform/virtual/virtual_platform.h"
#include "program_end.h"
#include "services/console.h"
#include "services/draw.h"
#include "services/speaker.h"

namespace drills {
namespace {

// One expression asks about both kinds of argument: with T as std::string& the forward yields a
// variable, with plain std::string a temporary, and the concept is false wherever that call does
// not compile.
template <typename T>
concept can_take_reference = requires(Variables& v, T&& t) {
  v.reference(std::forward<T>(t));
};

// Only a variable that lives on has a reference; a temporary does not compile.
static_assert(can_take_reference<std::string&> && can_take_reference<const double&>);
// A const char* is refused too: it would first have to become a temporary string.
static_assert(!can_take_reference<std::string> && !can_take_reference<double> && !can_take_reference<const char*>);

// A reference is five bytes, the first giving the type: 3 for text, 4 for a number. Asking with
// the other type's call finds nothing, and asking twice for one variable gives the same bytes.
TEST(Variables, ReferencesAreStableAndTyped) {
  Variables variables;
  const std::string a = "r1", b = "r2";
  const double n = 3;
  const std::string ra = variables.reference(a);
  ASSERT_EQ(ra.size(), 5u);
  EXPECT_EQ(ra[0], 3);
  EXPECT_EQ(variables.reference(a), ra);
  EXPECT_NE(variables.reference(b), ra);
  EXPECT_EQ(variables.text(ra), &a);
  EXPECT_EQ(variables.number(ra), std::nullopt);
  const std::string rn = variables.reference(n);
  EXPECT_EQ(rn[0], 4);
  EXPECT_EQ(variables.number(rn), 3.0);
  EXPECT_EQ(variables.text(rn), nullptr);
  // One byte short: an incomplete reference is answered with null, not read past its end.
  EXPECT_EQ(variables.text(ra.substr(0, 4)), nullptr);
}

// The first console is gone at the end of the inner block and only the bytes of its reference live
// on. The second console has handed out no reference, so the lookup finds nothing and both kinds
// of string stop with error_argument.
TEST(Variables, EachRunHasItsOwn) {
  // A run starts with no variables: a reference left by an earlier run
  // names nothing, in draw and tune strings alike.
  std::string reference;
  {
    VirtualPlatform platform;
    Console console{platform};
    const std::string earlier = "r1";
    reference = console.variables().reference(earlier);
  }
  VirtualPlatform platform;
  Console console{platform};
  EXPECT_EQ(console.variables().text(reference), nullptr);
  console.screen_graphics();
  EXPECT_EQ(drills::testing::end_of(platform, [&] { draw(console, "x" + reference); }), error_argument);

  VirtualPlatform tune_platform;
  Console tune_console{tune_platform};
  Speaker speaker{tune_console};
  EXPECT_EQ(drills::testing::end_of(tune_platform, [&] { speaker.play("X" + reference); }), error_argument);
}

// The draw string goes to 10,10 and draws two to the right, so pixel 12,10 is lit. The tune plays
// C as an eighth, and 1165 / 8 in whole units is 145.
TEST(Variables, DrawAndTuneStringsCallTheSameVariables) {
  VirtualPlatform platform;
  platform.record_units(true);
  Console console{platform};
  Speaker speaker{console};
  std::string stored = "bm10,10 r2";
  const double length = 8;
  const std::string call = "x" + console.variables().reference(stored);
  console.screen_graphics();
  draw(console, call);
  EXPECT_EQ(console.pixel(12, 10), 15);
  // The assignment changes the text but not the variable, so the reference inside the unchanged
  // call now leads to the tune. This works only if the text is looked up at each call, not copied
  // when the reference is made.
  stored = "L=" + console.variables().reference(length) + " C";
  speaker.play(call);
  speaker.finish();
  ASSERT_EQ(platform.tones().size(), 1u);
  EXPECT_EQ(platform.tones()[0].sound_units + platform.tones()[0].silent_units, 1165u / 8);
}

// With a 64-bit long the largest value is 2^63 - 1, which no double holds; as a double it rounds
// up to 2^63. A plain comparison with it would let 2^63 through to a cast that is undefined. The
// largest double below is 2^63 - 1024, since doubles there lie 1024 apart.
TEST(CommandReader, NumbersNearTheLargestLongAreReadOrRefusedWithoutOverflow) {
  constexpr long largest = std::numeric_limits<long>::max();
  const double huge = 1e19, just_below = 0x1p63 - 1024, two_to_63 = 0x1p63;
  struct Case {
    std::string digits;  // or a reference to one of the numbers above
    std::optional<long> read;
  };
  VirtualPlatform platform;
  Console console{platform};
  // The references belong to this console's variables, so the readers below must be built on the
  // same console.
  const Case cases[] = {
      {"9223372036854775807", largest},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"=" + console.variables().reference(just_below), static_cast<long>(just_below)},
      {"=" + console.variables().reference(two_to_63), std::nullopt},
      {"=" + console.variables().reference(huge), std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<long> read;
    const auto outcome = drills::testing::outcome_of(platform, [&] {
      detail::CommandReader reader(console, c.digits, SourceLocation::current());
      read = reader.number(0, largest);
    });
    // A refused number stops the program inside number(), so the stop itself counts as the empty
    // result.
    EXPECT_EQ(outcome.ended ? std::nullopt : read, c.read) << c.digits;
  }
}

}  // namespace
}  // namespace drills
