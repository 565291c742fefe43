// The weekday drill's frame and boxes as draw strings.
#pragma once

#include <array>
#include <string_view>

namespace drills::dayquiz {

// Tiles, bars, the instruction band, the main area and the question panel's
// raised edge, drawn in this order. Passed exactly as they stand, blanks
// included.
inline constexpr std::array<std::string_view, 9> frame_strings = {
    "bm1,1 c15 d30 r30 u30 l30 bm2,2 c7 d28 r28 u28 l28 bm3,3 p4,7",
    "bm34,1 c15 d30 r570 u30 l570 bm35,2 c7 d28 r568 u28 l568 bm36,5 p4,7",
    "bm607,1 c15 d30 r30 u30 l30  bm608,2 c7 d28 r28 u 28 l28 bm 609,3 p4,7",
    "bm 1,34 c15 d30 r636 u30 l636 bm 2,35 p7,15",
    "bm 1,67 c15 d379 r636 u379 l636 bm 2,68 c4 d377 r634 u377 l634 bm 3,69 p7,4",
    "bm1,449 c15 d30 r30 u30 l30 bm2,450 c7 d28 r28 u28 l28 bm3,451 p8,7",
    "bm34,449 c15 d30 r570 u30 l570 bm35,450 c7 d28 r568 u28 l568 bm36,451 p4,7",
    "bm607,449 c15 d30 r30 u30 l30  bm608,450 c7 d28 r28 u 28 l28 bm 609,451 p8,7",
    "bm35,100 c15 d324 c8 r402 u324 c15 l402 bm36,101 c15 d322 c8 r400 u322 c15 l400 d322 c8 r398",
};

// One weekday box from its top-left corner, joined from two pieces: raised
// outer rim, dark grey ring, sunken inner rim.
inline constexpr std::string_view box_template_first = "c15 r146 c8 d32 l146  c15 u32 f1 c8 r144 d30 l144 u30";
inline constexpr std::string_view box_template_second = "f1 r142 c15 d28 l142 c8 u28";

// A blind move to each box's top-left corner, then the call of the template;
// one box to each entry of weekday_list, in its order.
inline constexpr std::array<std::string_view, 7> box_prefixes = {
    "bm460,101 x", "bm460,150 x", "bm460,198 x", "bm460,246 x", "bm460,295 x", "bm460,344 x", "bm460,392 x",
};

}  // namespace drills::dayquiz
