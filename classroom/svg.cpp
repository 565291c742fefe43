#include "classroom/svg.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace drills::classroom {

Html qr_svg(std::string_view text) {
  std::string data(text);
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(data.c_str(), 0, QR_ECLEVEL_M),
                                                       &QRcode_free);
  if (!code) return {};
  constexpr int quiet = 4;
  const int width = code->width;
  const int size = width + 2 * quiet;
  Html path;
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width; ++x) {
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

}  // namespace drills::classroom
