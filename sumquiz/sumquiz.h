// The word-problem drill: an intro that waits for J, the picture of the five
// children with the figure, nine word problems asked in the question box,
// the result screen and the red closing screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/answer_record.h"
#include "platform/platform.h"
#include "platform/source_location.h"
#include "services/console.h"
#include "services/log.h"
#include "services/speaker.h"
#include "sumquiz/questions.h"

namespace drills::sumquiz {

// A right or wrong count past the 16-bit range.
inline constexpr int error_count_overflow = 6;

class Sumquiz {
 public:
  explicit Sumquiz(Platform& platform);

  // Runs the drill to its end; ends by throwing ProgramEnd.
  [[noreturn]] void run();

  Console& console() { return console_; }
  int16_t right_count() const { return right_count_; }
  int16_t wrong_count() const { return wrong_count_; }
  // The keys taken as answers so far, and how far the run got.
  const AnswerRecord& answers() const { return answers_; }

 private:
  void intro_screen();
  void picture_screen();
  void ask_word_problem(const Question& question);
  void clear_question_box();
  void result_screen();
  [[noreturn]] void closing_screen();
  void count_up(int16_t& count, SourceLocation where = SourceLocation::current());

  Console console_;
  Speaker speaker_;
  WrongAnswerLog log_;
  AnswerRecord answers_;
  std::string figure_commands_;
  std::string figure_call_;  // figure_prefix + reference of figure_commands_
  std::string box_rule_;     // 33 x "─"
  std::string box_blank_;    // 33 blanks
  int16_t right_count_ = 0;
  int16_t wrong_count_ = 0;
};

}  // namespace drills::sumquiz
