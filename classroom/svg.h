// Pictures the server draws itself, as SVG: the join link's QR code and a
// drill's bar chart. No chart or font comes from anywhere else.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "classroom/html.h"
#include "classroom/store.h"

namespace drills::classroom {

// The text as a QR code (error correction M), black on white with the
// four-module quiet zone; empty when it does not fit a QR code.
Html qr_svg(std::string_view text);

// For each of the drill's nine questions two bars: how many children
// answered it wrongly, and how often it was answered wrongly in all. Each
// bar is a rect with data-question (1-9), data-measure ("kinder" or "mal")
// and data-value.
Html tally_chart_svg(const std::array<QuestionTally, question_count>& tally);

}  // namespace drills::classroom
