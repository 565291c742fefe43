/*
 * Runs the weekday drill from the first screen to the end of the program. run paints the screen,
 * asks the questions in order and shows the success and closing screens; ask_question stays with
 * one question until the right key comes. Counts, log and answer record are filled on the way.
 * Each path leaves through closing_screen, which does not return.
 */
#include "dayquiz/dayquiz.h"

#include "common/drill_sounds.h"
#include "dayquiz/frame.h"
#include "services/draw.h"
#include "services/log_format.h"

namespace drills::dayquiz {

namespace {

constexpr int esc = 27;

}  // namespace

Dayquiz::Dayquiz(Platform& platform) : console_(platform), speaker_(console_), log_(console_, "tage.txt") {}

void Dayquiz::run() {
  start_up();
  for (const WeekdayQuestion& question : questions) ask_question(question);
  answers_.finish();
  success_screen();
  closing_screen();
}

void Dayquiz::start_up() {
  console_.screen_graphics();
  console_.clear_screen();
  console_.set_color(14, 7);
  console_.clear_screen();

  log_.write_header(log_format::dayquiz_title, log_format::dayquiz_title_gap);

  for (std::string_view s : frame_strings) draw(console_, s);

  // Joined before the loop takes references to it, and not to be changed later: reward_sequence
  // draws the stored calls again after each right answer.
  box_template_ = std::string(box_template_first) + std::string(box_template_second);
  for (size_t i = 0; i < box_prefixes.size(); ++i) {
    box_calls_[i] = std::string(box_prefixes[i]) + console_.variables().reference(box_template_);
    draw(console_, box_calls_[i]);
  }

  for (const WeekdayEntry& entry : weekday_list) console_.print_at(entry.row, entry_column, entry.text);

  console_.set_color(1);
  console_.print_at(instruction_row, instruction_column, instruction);

  console_.set_color(4);
  for (const WeekdayQuestion& question : questions)
    console_.print_at(question.row, question_column, question.screen_text);

  console_.set_color(14);
}

void Dayquiz::ask_question(const WeekdayQuestion& question) {
  answers_.next_question();
  for (;;) {
    // Inside the loop, so the marker is printed anew after each ignored or wrong key.
    console_.print_at(question.row, answer_column, "█"_cp437);
    const std::string key = console_.read_keys(1);
    // Leaving early skips answers_.finish() and the log's footer, so the record stays unfinished.
    if (key == console_.char_string(esc)) closing_screen();
    // Compared as text: "0", "8" or an empty string is ignored without a sound, a count or a log
    // line.
    if (key < "1" || key > "7") continue;
    answers_.record(key);
    if (key == question.expected) {
      ++right_count_;
      reward_sequence();
      console_.print_at(question.row, answer_column, " ");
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
  console_.print_at(10, 1, console_.repeat_char(80, "─"_cp437));
  console_.print_at(11, 25, "Ganz toll gemacht!!!");
  console_.print_at(12, 1, console_.repeat_char(80, "─"_cp437));
  console_.print_at(18, 25, "<TASTE>");
  console_.read_keys(1);
  // The footer is written only after a key is pressed, once all questions are answered and the
  // counts are final.
  log_.write_footer(wrong_count_, right_count_);
}

void Dayquiz::closing_screen() {
  console_.clear_screen();
  console_.set_color(15, 4);
  console_.clear_screen();
  closing_beeps(console_, speaker_);
  console_.print_at(19, 1, "EINE STATISTISCHE AUSWERTUNG FINDEN SIE IN DER");
  console_.print_at(20, 1, "DATEI 'TAGE.TXT' ");
  console_.pause(5);
  console_.read_keys(1);
  console_.screen_text();
  console_.set_color(7, 0);
  console_.end_program();
}

}  // namespace drills::dayquiz
