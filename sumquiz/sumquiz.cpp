/*
 * Plays the quiz as one straight run of screens. run() shows the intro, loads the picture and
 * draws the figure, then asks the entries of question_set in order, each repeated until its right
 * key comes. Keys, text, sound and the log all go through one Console, which the speaker and the
 * log are built on. picture_screen() must come before the first question, because it writes the
 * log header and fills the box strings the questions print. The run leaves through end_program(),
 * either on Esc at a question or after the closing screen.
 */
#include "sumquiz/sumquiz.h"

#include <limits>

#include "common/drill_sounds.h"
#include "services/draw.h"
#include "services/font.h"
#include "services/log_format.h"
#include "sumquiz/figure.h"
#include "sumquiz/picture.h"
#include "sumquiz/picture_search.h"

namespace drills::sumquiz {

namespace {

constexpr int intro_column = 25;
constexpr int intro_rule_length = 56;  // from column 25 to the right edge

constexpr int hint_row = 28;
constexpr std::string_view exit_hint = "<ESC> = ABBRUCH";

constexpr std::string_view picture_base = "bild";
constexpr std::string_view picture_extension = ".dat";

constexpr std::string_view log_name = "bolmar.txt";

constexpr int esc = 27;

}  // namespace

// Members are initialised in the order the class declares them, so console_ exists before speaker_
// and log_ take it; keep it declared first.
Sumquiz::Sumquiz(Platform& platform) : console_(platform), speaker_(console_), log_(console_, log_name) {}

void Sumquiz::run() {
  intro_screen();
  picture_screen();
  for (const Question& question : question_set) ask_word_problem(question);
  // Reached only after every question got its right key, since Esc ends the program inside
  // ask_word_problem().
  answers_.finish();
  result_screen();
  closing_screen();
}

void Sumquiz::intro_screen() {
  console_.screen_graphics();
  console_.clear_screen();
  console_.set_color(15, 5);
  console_.clear_screen();
  console_.print_at(8, intro_column, console_.repeat_char(intro_rule_length, "─"_cp437));
  console_.print_at(10, intro_column, "Bei diesem Spiel mußt Du 9 "_cp437);
  console_.print_at(12, intro_column, "Rechenaufgaben lösen."_cp437);
  console_.print_at(14, intro_column, "Wirst Du es schaffen, alle Aufgaben"_cp437);
  console_.print_at(16, intro_column, "zu lösen?"_cp437);
  console_.print_at(18, intro_column, console_.repeat_char(intro_rule_length, "─"_cp437));
  console_.locate(20, intro_column);
  console_.set_color(14, 5);
  console_.print_text("Wenn Du bereit bist, drücke die Taste  J"_cp437);
  console_.new_line();
  // Esc does not leave here: a key other than j or J is dropped and the wait goes on.
  for (;;) {
    const std::string key = console_.read_keys(1);
    if (key == "j" || key == "J") return;
  }
}

void Sumquiz::picture_screen() {
  console_.clear_screen();
  console_.set_color(14, 3);
  console_.clear_screen();

  const std::string picture_name = std::string(picture_base) + std::string(picture_extension);
  // A missing or unusable picture stops the run here, before the log header is written.
  load_picture(console_, find_picture(console_, picture_name, console_.platform().data_folder()));

  figure_commands_.clear();
  for (std::string_view piece : figure_pieces) figure_commands_ += piece;
  // The call string only refers to figure_commands_, so that member must be complete before draw()
  // and must outlive it.
  figure_call_ = std::string(figure_prefix) + console_.variables().reference(figure_commands_);
  draw(console_, figure_call_);

  log_.write_header(log_format::sumquiz_title, log_format::sumquiz_title_gap);

  console_.locate(hint_row, question_column);
  console_.print_text(exit_hint);

  // Made once here, so the question loop allocates nothing.
  box_rule_ = console_.repeat_char(box_width, "─"_cp437);
  box_blank_ = console_.repeat_char(box_width, " ");
}

void Sumquiz::ask_word_problem(const Question& question) {
  answers_.next_question();
  // Each pass redraws the whole question, after a wrong answer and after an ignored key alike;
  // next_question() stays outside, so retries belong to the same question.
  for (;;) {
    if (question.background) {
      console_.set_color(14, *question.background);
    } else {
      console_.set_color(14);
    }
    console_.print_at(question.top_rule_row, question_column, box_rule_);
    for (int i = 0; i < question.line_count; ++i) {
      console_.print_at(question.text_lines[i].row, question_column, question.text_lines[i].text);
    }
    console_.print_at(option_row, question_column, question.options);

    console_.set_color(question.digit_color);
    // The digits go over the blanks in the brackets: the second bracket opens at column 47 + 12 =
    // 59, so its digit belongs at 60.
    for (size_t i = 0; i < digits.size(); ++i) console_.print_at(option_row, digit_columns[i], digits[i]);
    console_.set_color(question.digit_color);
    console_.print_at(prompt_row, question_column, prompt);
    console_.set_color(14);
    console_.print_at(bottom_rule_row, question_column, box_rule_);

    const std::string key = console_.read_keys(1);
    // Tested before the range check, which would drop Esc as a key below "1".
    if (key == console_.char_string(esc)) console_.end_program();
    // Compared as strings: an empty string sorts below "1" and "4" above "3", so both are neither
    // recorded nor counted.
    if (key < "1" || key > "3") continue;
    answers_.record(key);
    if (key == question.expected) {
      speaker_.play(success_tune);
      speaker_.play(success_tune);
      count_up(right_count_);
      clear_question_box();
      return;
    }
    speaker_.play(wrong_tune);
    count_up(wrong_count_);
    // Two wrong keys at one question give two equal log lines.
    log_.append_line(question.log_line);
  }
}

void Sumquiz::clear_question_box() {
  for (int row = box_first_row; row <= box_last_row; ++row) console_.print_at(row, question_column, box_blank_);
}

void Sumquiz::count_up(int16_t& count, SourceLocation where) {
  // Checked before the increment, so 32767 stops with an error and the count cannot turn negative.
  if (count == std::numeric_limits<int16_t>::max()) console_.stop_with_error(error_count_overflow, where);
  ++count;
}

void Sumquiz::result_screen() {
  console_.print_at(14, question_column, console_.repeat_char(box_width, "─"_cp437));
  console_.print_at(15, question_column, "PRIMA! Alle Aufgaben geschafft!");
  console_.print_at(16, question_column, console_.repeat_char(box_width, "_"));
  console_.print_at(18, question_column, "Richtige Antworten: " + number_text(right_count_));
  console_.print_at(19, question_column, " Falsche Antworten: " + number_text(wrong_count_));
  console_.print_at(21, question_column, "Die Aufgaben, mit denen Du die ");
  console_.print_at(22, question_column, "größten Schwierigkeiten hattest,"_cp437);
  console_.print_at(23, question_column, "stehen in der Datei 'BOLMAR.TXT'.");
  console_.read_keys(1);
}

void Sumquiz::closing_screen() {
  console_.clear_screen();
  console_.set_color(14, 4);
  console_.clear_screen();
  closing_beeps(console_, speaker_);
  console_.pause(5);
  console_.read_keys(1);
  console_.screen_text();
  console_.set_color(7, 0);
  console_.end_program();
}

}  // namespace drills::sumquiz
