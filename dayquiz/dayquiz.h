// The weekday drill: one screen of tiles, bars, nine questions and seven
// weekday boxes; the child presses the number of the weekday that answers
// the marked question.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/answer_record.h"
#include "dayquiz/questions.h"
#include "platform/platform.h"
#include "services/console.h"
#include "services/log.h"
#include "services/speaker.h"

namespace drills::dayquiz {

class Dayquiz {
 public:
  explicit Dayquiz(Platform& platform);

  // Runs the drill to its end; ends by throwing ProgramEnd.
  [[noreturn]] void run();

  Console& console() { return console_; }
  long right_count() const { return right_count_; }
  long wrong_count() const { return wrong_count_; }
  int praise_number() const { return praise_number_; }
  // The keys taken as answers so far, and how far the run got.
  const AnswerRecord& answers() const { return answers_; }

 private:
  void start_up();
  void ask_question(const WeekdayQuestion& question);
  void success_screen();
  [[noreturn]] void closing_screen();
  void reward_sequence();
  void click_sweep();

  Console console_;
  Speaker speaker_;
  WrongAnswerLog log_;
  AnswerRecord answers_;
  std::string box_template_;
  std::array<std::string, 7> box_calls_;  // "bm460,y x" + reference of box_template_
  long right_count_ = 0;
  long wrong_count_ = 0;
  int praise_number_ = 0;
};

}  // namespace drills::dayquiz
