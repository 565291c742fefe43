// The reward after a right answer: the box column is blanked band by band,
// a praise text runs down it twice, and boxes and weekdays come back one by
// one, each step with a click sweep.
#include <array>
#include <string_view>

#include "dayquiz/dayquiz.h"
#include "services/draw.h"

namespace drills::dayquiz {

namespace {

// The k-th right answer of a run shows text k.
constexpr std::array<std::string_view, 9> praise_texts = {
    "R I C H T I G !", "K L A S S E !!!", "P R I M A  !!!!", "S U P E R !!!!!", "E N O R M !!!!!",
    "S T A R K !!!!!", "R I E S I G !!!", "S T I M M T !!!", "!! S U P E R !!",
};
constexpr std::string_view praise_wipe = "               ";

// Seven bands of four rows, 22 cells from column 56: they share a row with
// their neighbours and together cover every box and entry.
constexpr int band_count = 7;
constexpr int band_column = 56;
constexpr int band_width = 22;
constexpr int praise_first_row = 8;
constexpr int praise_last_row = 26;

}  // namespace

void Dayquiz::click_sweep() {
  for (int i = 1; i <= 5; ++i) {
    speaker_.tone(50 * i, 0.1);
    speaker_.tone(100 * i, 0.1);
    speaker_.tone(150 * i, 0.1);
  }
}

void Dayquiz::reward_sequence() {
  const std::string blanks = console_.repeat_char(band_width, " ");
  for (int band = 1; band <= band_count; ++band) {
    click_sweep();
    for (int row = 3 * band + 3; row <= 3 * band + 6; ++row) console_.print_at(row, band_column, blanks);
    if (band < band_count) console_.pause(0.1);
  }

  ++praise_number_;
  const std::string_view praise = praise_texts[static_cast<size_t>(praise_number_ - 1) % praise_texts.size()];

  for (int colour : {10, 14}) {
    for (int row = praise_first_row; row <= praise_last_row; ++row) {
      console_.locate(row, entry_column);
      console_.set_color(colour);
      console_.print_text(praise);
      console_.new_line();
    }
    console_.pause(0.2);
    for (int row = praise_first_row; row <= praise_last_row; ++row) {
      console_.print_at(row, entry_column, praise_wipe);
      console_.pause(0.1);
    }
  }

  for (const std::string& call : box_calls_) {
    draw(console_, call);
    click_sweep();
    console_.pause(0.1);
  }

  for (size_t i = 0; i + 1 < weekday_list.size(); ++i) {
    console_.print_at(weekday_list[i].row, entry_column, weekday_list[i].text);
    click_sweep();
    console_.pause(0.1);
  }
  click_sweep();
  console_.print_at(weekday_list.back().row, entry_column, weekday_list.back().text);
}

}  // namespace drills::dayquiz
