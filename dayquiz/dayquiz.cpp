#include "dayquiz/dayquiz.h"

#include "services/draw.h"

namespace drills::dayquiz {

namespace {

// The frame: tiles, bars, the instruction band, the main area and the
// question panel's raised edge, drawn in this order.
constexpr std::array<std::string_view, 9> frame_strings = {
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

// One weekday box from its top-left corner: raised outer rim, dark grey
// ring, sunken inner rim.
constexpr std::string_view box_template_first = "c15 r146 c8 d32 l146  c15 u32 f1 c8 r144 d30 l144 u30";
constexpr std::string_view box_template_second = "f1 r142 c15 d28 l142 c8 u28";

constexpr std::array<std::string_view, 7> box_prefixes = {
    "bm460,101 x", "bm460,150 x", "bm460,198 x", "bm460,246 x",
    "bm460,295 x", "bm460,344 x", "bm460,392 x",
};

constexpr int esc = 27;

}  // namespace

Dayquiz::Dayquiz(Platform& platform) : console_(platform), speaker_(console_), log_(console_, "tage.txt") {}

void Dayquiz::print_at(int row, int column, std::string_view text) {
  console_.locate(row, column);
  console_.print_text(text);
  console_.new_line();
}

void Dayquiz::run() {
  start_up();
  for (const WeekdayQuestion& question : questions) ask_question(question);
  success_screen();
  closing_screen();
}

void Dayquiz::start_up() {
  console_.screen_graphics();
  console_.clear_screen();
  console_.set_color(14, 7);
  console_.clear_screen();

  log_.write_header("Pirolan", 1);

  for (std::string_view s : frame_strings) draw(console_, s);

  box_template_ = std::string(box_template_first) + std::string(box_template_second);
  for (size_t i = 0; i < box_prefixes.size(); ++i) {
    box_calls_[i] = std::string(box_prefixes[i]) + variable_reference(box_template_);
    draw(console_, box_calls_[i]);
  }

  for (const WeekdayEntry& entry : weekday_list) print_at(entry.row, entry_column, entry.text);

  console_.set_color(1);
  print_at(instruction_row, instruction_column, instruction);

  console_.set_color(4);
  for (const WeekdayQuestion& question : questions) print_at(question.row, question_column, question.screen_text);

  console_.set_color(14);
}

void Dayquiz::ask_question(const WeekdayQuestion& question) {
  for (;;) {
    print_at(question.row, answer_column, "█"_cp437);
    const std::string key = console_.read_keys(1);
    if (key == console_.char_string(esc)) closing_screen();
    if (key < "1" || key > "7") continue;
    if (key == question.expected) {
      ++right_count_;
      reward_sequence();
      print_at(question.row, answer_column, " ");
      return;
    }
    speaker_.play(wrong_tune);
    console_.pause(0.1);
    speaker_.play(wrong_tune);
    ++wrong_count_;
    log_.append_line(question.log_line);
  }
}

void Dayquiz::success_screen() {
  speaker_.play(success_tune);
  speaker_.play(success_tune);
  console_.clear_screen();
  console_.set_color(15, 4);
  console_.clear_screen();
  speaker_.play(success_tune);
  print_at(10, 1, console_.repeat_char(80, "─"_cp437));
  print_at(11, 25, "Ganz toll gemacht!!!");
  print_at(12, 1, console_.repeat_char(80, "─"_cp437));
  print_at(18, 25, "<TASTE>");
  console_.read_keys(1);
  log_.write_footer(wrong_count_, right_count_);
}

void Dayquiz::closing_screen() {
  console_.clear_screen();
  console_.set_color(15, 4);
  console_.clear_screen();
  speaker_.tone(1000, 3);
  console_.pause(1);
  speaker_.tone(1000, 3);
  console_.pause(1);
  speaker_.tone(1000, 3);
  console_.pause(1);
  speaker_.tone(1000, 7);
  print_at(19, 1, "EINE STATISTISCHE AUSWERTUNG FINDEN SIE IN DER");
  print_at(20, 1, "DATEI 'TAGE.TXT' ");
  console_.pause(5);
  console_.read_keys(1);
  console_.screen_text();
  console_.set_color(7, 0);
  console_.end_program();
}

int run_dayquiz(Platform& platform) {
  try {
    Dayquiz quiz(platform);
    quiz.run();
  } catch (const ProgramEnd& end) {
    return end.status;
  }
}

}  // namespace drills::dayquiz
