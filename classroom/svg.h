// Pictures the server draws itself, as SVG: the join link's QR code and a
// drill's bar chart. No chart or font comes from anywhere else.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "classroom/html.h"
#include "classroom/store.h"
#include "classroom/urls.h"

namespace drills::classroom {

// The text as a QR code (error correction M), black on white with the
// four-module quiet zone; empty when it does not fit a QR code.
Html qr_svg(std::string_view text);

// For each of the drill's nine questions two bars: how many children
// answered it wrongly, and how often it was answered wrongly in all. Each
// bar is a rect with data-question (1-9), data-measure ("kinder" or "mal")
// and data-value.
Html tally_chart_svg(const std::array<QuestionTally, question_count>& tally);

// A small line of the wrong answers of the last runs, oldest first: a dot
// per run (data-wrong), hollow for a run ended early. Empty without runs.
Html trend_svg(const std::vector<Run>& recent);

// One week of a child's or a class's runs of one drill.
struct WeekPoint {
  IsoWeek week;
  Millis start = 0;      // Monday, local midnight
  int64_t runs = 0;      // the runs that ended in the week
  int64_t finished = 0;  // of them, those played to the end
  int64_t wrong = 0;     // the wrong answers of the finished runs
  // Wrong answers per finished run; none without one. A run ended early
  // would make the week look better than it was.
  std::optional<double> wrong_per_run() const;
};

// Every week from the one holding span.start to the one holding
// min(now, span.end), each with the runs of `drill` that ended in it and in
// the span.
std::vector<WeekPoint> weeks_of(const std::vector<Run>& runs, Drill drill, TimeSpan span, Millis now);

// <svg class="weeks">: a bar per week of the wrong answers per finished
// run, each a rect with data-week ("2027-W01"), data-runs and data-value
// (empty for a week without a finished run).
Html weeks_svg(const std::vector<WeekPoint>& weeks);

}  // namespace drills::classroom
