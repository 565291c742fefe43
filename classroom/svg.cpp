/*
 * Draws the pages' pictures as inline SVG text: a QR code, a class's wrong answers per question, a
 * child's recent trend and a chart by week. Each drawing function works only from its arguments
 * and hands back finished Html, so there is no shared state and no order between the charts. Only
 * the weekly chart takes two steps: weeks_of sorts runs into calendar weeks, and weeks_svg draws
 * the resulting points, taking each bar's value from WeekPoint::wrong_per_run. The scaled charts
 * start their maximum at 1, so data without a wrong answer never divides by zero.
 */
#include "classroom/svg.h"

#include <qrencode.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace drills::classroom {

// Empty Html when the library cannot encode the text. The view is copied because the encoder needs
// a terminated C string; a NUL byte inside the text would therefore end it early.
Html qr_svg(std::string_view text) {
  std::string data(text);
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(data.c_str(), 0, QR_ECLEVEL_M),
                                                       &QRcode_free);
  if (!code) return {};
  // The blank margin scanners need, in modules on every side: a code 25 modules wide gives a
  // picture of 33 by 33.
  constexpr int quiet = 4;
  const int width = code->width;
  const int size = width + 2 * quiet;
  Html path;
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width; ++x) {
      // Only the lowest bit of a module's byte says dark or light; the others are libqrencode's
      // own marks and must be masked off. The module at 0, 0 becomes "M4 4h1v1h-1z".
      if (code->data[y * width + x] & 1) path += html("M{} {}h1v1h-1z", x + quiet, y + quiet);
    }
  }
  return html(
      "<svg class=\"qr\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {} {}\" shape-rendering=\"crispEdges\" "
      "role=\"img\" aria-label=\"QR-Code des Beitrittslinks\"><rect width=\"{}\" height=\"{}\" fill=\"#fff\"/>"
      "<path fill=\"#000\" d=\"{}\"/></svg>",
      size, size, size, size, path);
}

Html tally_chart_svg(const std::array<QuestionTally, question_count>& tally) {
  // Layout in the picture's own units; CSS scales it to the page.
  constexpr int label_width = 90;
  constexpr int bar_space = 460;
  constexpr int row_height = 44;
  constexpr int bar_height = 16;
  constexpr int top = 34;
  constexpr int width = label_width + bar_space + 50;
  constexpr int height = top + question_count * row_height + 6;
  // Both measures share this one scale, so the two bars of a question can be compared by length.
  int64_t largest = 1;
  for (const auto& t : tally) largest = std::max({largest, t.children, t.times});

  Html svg = html(
      "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {} {}\" role=\"img\" "
      "aria-label=\"Falsche Antworten je Frage\" font-family=\"sans-serif\" font-size=\"14\">",
      width, height);
  // The legend.
  svg += html(
      "<rect x=\"{}\" y=\"8\" width=\"14\" height=\"14\" fill=\"#2b6cb0\"/><text x=\"{}\" y=\"20\">Kinder</text>"
      "<rect x=\"{}\" y=\"8\" width=\"14\" height=\"14\" fill=\"#dd6b20\"/>"
      "<text x=\"{}\" y=\"20\">Mal falsch insgesamt</text>",
      label_width, label_width + 20, label_width + 110, label_width + 130);
  for (int q = 1; q <= question_count; ++q) {
    const auto& t = tally[static_cast<size_t>(q - 1)];
    int y = top + (q - 1) * row_height;
    svg += html("<text x=\"0\" y=\"{}\">Frage {}</text>", y + bar_height + 4, q);
    struct Bar {
      const char* measure;
      const char* colour;
      int64_t value;
      int dy;
    };
    for (const Bar& bar : {Bar{"kinder", "#2b6cb0", t.children, 0}, Bar{"mal", "#dd6b20", t.times, bar_height + 2}}) {
      // Integer division rounds down: 3 of a largest 7 is 197 units. With a largest of 300, a 1
      // would come to a single unit, so the next line keeps any non-zero value visible at 2.
      int64_t length = bar.value * bar_space / largest;
      if (bar.value > 0 && length < 2) length = 2;
      svg += html(
          "<rect class=\"bar\" data-question=\"{}\" data-measure=\"{}\" data-value=\"{}\" x=\"{}\" y=\"{}\" "
          "width=\"{}\" height=\"{}\" fill=\"{}\"/><text x=\"{}\" y=\"{}\" font-size=\"13\">{}</text>",
          q, bar.measure, bar.value, label_width, y + bar.dy, length, bar_height, bar.colour, label_width + length + 6,
          y + bar.dy + bar_height - 3, bar.value);
    }
  }
  svg += Html::trusted("</svg>");
  return svg;
}

namespace {

// A coordinate with one decimal, as SVG reads it.
std::string coordinate(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

}  // namespace

// Draws the runs from left to right in the order given, so the caller passes them oldest first.
// Empty Html for no runs.
Html trend_svg(const std::vector<Run>& recent) {
  if (recent.empty()) return {};
  constexpr double width = 64;
  constexpr double height = 18;
  constexpr double pad = 3;
  size_t most = 1;
  for (const auto& run : recent) most = std::max(most, run.wrong.size());
  // Three runs lie 29 apart, at x 3, 32 and 61. A single run has no gap to divide by and is placed
  // in the middle instead.
  const double step = recent.size() > 1 ? (width - 2 * pad) / static_cast<double>(recent.size() - 1) : 0;
  std::string label = "Falsche Antworten der letzten Durchgänge: ";
  std::string points;
  Html dots;
  for (size_t i = 0; i < recent.size(); ++i) {
    const auto& run = recent[i];
    const double x = recent.size() > 1 ? pad + step * static_cast<double>(i) : width / 2;
    // SVG's y grows downwards, so more wrong answers lie higher: with 0, 2 and 4 wrong, y is 15, 9
    // and 3.
    const double y =
        height - pad - (height - 2 * pad) * static_cast<double>(run.wrong.size()) / static_cast<double>(most);
    if (i > 0) {
      label += ", ";
      points += ' ';
    }
    label += std::to_string(run.wrong.size());
    if (!run.finished) label += " (abgebrochen)";
    points += coordinate(x) + "," + coordinate(y);
    dots += html("<circle class=\"{}\" data-wrong=\"{}\" cx=\"{}\" cy=\"{}\" r=\"2.2\"/>",
                 run.finished ? "run" : "run early", run.wrong.size(), coordinate(x), coordinate(y));
  }
  // The viewBox repeats width and height from above as literals; change them together.
  return html(
      "<svg class=\"trend\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 18\" role=\"img\" "
      "aria-label=\"{}\"><title>{}</title><polyline points=\"{}\"/>{}</svg>",
      label, label, points, dots);
}

// None, rather than 0, without a finished run, so that a week of aborted runs is not taken for one
// without mistakes. 7 wrong in 2 finished runs gives 3.5.
std::optional<double> WeekPoint::wrong_per_run() const {
  if (finished == 0) return std::nullopt;
  return static_cast<double>(wrong) / static_cast<double>(finished);
}

std::vector<WeekPoint> weeks_of(const std::vector<Run>& runs, Drill drill, TimeSpan span, Millis now) {
  std::vector<WeekPoint> weeks;
  // The span's end is exclusive, hence the 1 taken off. A span that begins after `now` yields no
  // weeks.
  const Millis last = std::min(now, span.end - 1);
  if (last < span.start) return weeks;
  const CivilDate first_day = local_date(span.start);
  // Goes back to the Monday of the span's first week: from a Wednesday, weekday 3, that is 2 days.
  // Stepping by calendar days keeps each start at local midnight when the clocks change.
  for (CivilDate monday = add_days(first_day, 1 - iso_weekday(first_day)); local_midnight(monday) <= last;
       monday = add_days(monday, 7)) {
    weeks.push_back(WeekPoint{iso_week(monday), local_midnight(monday)});
  }
  for (const auto& run : runs) {
    if (run.drill != drill || !span.contains(run.ended) || run.ended > now) continue;
    const IsoWeek week = iso_week(local_date(run.ended));
    // The search relies on the weeks having been added in ascending order. Weeks without runs stay
    // in the list with zero counts.
    auto at = std::lower_bound(weeks.begin(), weeks.end(), week,
                               [](const WeekPoint& point, const IsoWeek& w) { return point.week < w; });
    if (at == weeks.end() || at->week != week) continue;
    // An aborted run counts here only; its wrong answers are left out, as they would distort the
    // average per finished run.
    ++at->runs;
    if (run.finished) {
      ++at->finished;
      at->wrong += static_cast<int64_t>(run.wrong.size());
    }
  }
  return weeks;
}

Html weeks_svg(const std::vector<WeekPoint>& weeks) {
  constexpr int left = 34;
  constexpr int bar_step = 14;
  constexpr int bar_width = 10;
  constexpr int top = 14;
  constexpr int plot_height = 110;
  constexpr int bottom = 22;
  // Room for at least one bar, so an empty list still gives a chart with its axis.
  const int width = left + std::max<int>(static_cast<int>(weeks.size()), 1) * bar_step + 6;
  constexpr int height = top + plot_height + bottom;
  double most = 1;
  for (const auto& week : weeks) {
    if (auto value = week.wrong_per_run()) most = std::max(most, *value);
  }
  // The scale ends at a whole number, so that its label stays short.
  const int64_t scale_top = static_cast<int64_t>(most + 0.999);
  Html svg = html(
      "<svg class=\"weeks\" xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" "
      "role=\"img\" "
      "aria-label=\"Falsche Antworten je Durchgang, Woche für Woche\" font-family=\"sans-serif\" font-size=\"10\">"
      "<line class=\"axis\" x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\"/>"
      "<text x=\"0\" y=\"{}\">{}</text><text x=\"0\" y=\"{}\">0</text>",
      width * 3 / 2, height * 3 / 2, width, height, left - 2, top + plot_height, width - 4, top + plot_height, top + 4,
      scale_top, top + plot_height);
  for (size_t i = 0; i < weeks.size(); ++i) {
    const auto& week = weeks[i];
    const int x = left + static_cast<int>(i) * bar_step;
    const auto value = week.wrong_per_run();
    const std::string name = format_iso_week(week.week);
    // At a scale top of 3, a value of 1.5 is 55 units high, and its y is 14 + 110 - 55 = 69.
    double bar = value ? *value * plot_height / static_cast<double>(scale_top) : 0;
    if (value && *value > 0 && bar < 2) bar = 2;
    std::string title = name + ": ";
    if (week.runs == 0) {
      title += "kein Durchgang";
    } else {
      title += value ? format_decimal(*value) + " falsche Antworten je Durchgang" : "nur abgebrochene Durchgänge";
      title += " (" + std::to_string(week.runs) + (week.runs == 1 ? " Durchgang" : " Durchgänge");
      if (week.runs > week.finished) title += ", " + std::to_string(week.runs - week.finished) + " abgebrochen";
      title += ")";
    }
    // A week with only aborted runs has an empty data-value, while one finished without mistakes
    // has 0.0; both bars have no height, so class and data-value tell them apart.
    svg += html(
        "<rect class=\"{}\" data-week=\"{}\" data-runs=\"{}\" data-value=\"{}\" x=\"{}\" y=\"{}\" width=\"{}\" "
        "height=\"{}\"><title>{}</title></rect>",
        week.runs == 0 ? "week none" : (value ? "week" : "week early"), name, week.runs,
        value ? coordinate(*value) : "", x, coordinate(top + plot_height - bar), bar_width, coordinate(bar), title);
    // The week's number under every fourth bar.
    if (i % 4 == 0) svg += html("<text x=\"{}\" y=\"{}\">{}</text>", x, top + plot_height + 14, week.week.week);
  }
  svg += Html::trusted("</svg>");
  return svg;
}

}  // namespace drills::classroom
