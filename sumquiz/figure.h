// The small line figure at the top right of the picture screen: a cat's
// head, drawn by one draw string that calls the stored figure commands.
#pragma once

#include <array>
#include <string_view>

namespace drills::sumquiz {

// Joined with nothing between them: a number at the end of one piece runs
// straight into the command letter that starts the next.
inline constexpr std::array<std::string_view, 4> figure_pieces = {
    "c15 d15 l3 d30 r45 u30 l3 u15 g15 l9 h15 d15 c0 d8 r6 c15 r5",
    "c0 r16 c15 r5 c0 d8 l13 c15 h3 r6 g3 d4 g5 e5 f5",
    "c0 u10 r10 c15 e15 g15 c0 d3 c15 e15 g15 c0 d3 c15 e15 g15",
    "c0 l30 c15 h15 f15 c0 u3 c15 h15 f15 c0 u3 c15 h15 f15",
};

// A blind move to the left ear's tip; the reference of the figure commands
// follows it.
inline constexpr std::string_view figure_prefix = "bm566,36 x";

}  // namespace drills::sumquiz
