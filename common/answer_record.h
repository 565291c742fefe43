// The answers a child gave in one run, as the keys the drill took: for each
// question (1-9) the keys in the order they were pressed, and how far the
// run got. The log keeps only the questions answered wrongly; this keeps
// which answer was given, for the class server's chart.
#pragma once

#include <string_view>
#include <vector>

namespace drills {

struct Answer {
  int question = 0;  // 1-9
  char key = 0;      // '1'-'7' (dayquiz), '1'-'3' (sumquiz)
  bool operator==(const Answer&) const = default;
};

class AnswerRecord {
 public:
  // Room for a run with a few wrong answers, so a usual run records
  // without allocating on the way.
  AnswerRecord() { answers_.reserve(32); }

  // The drill shows its next question.
  void next_question() { ++reached_; }
  // The drill took `key` as the answer to the question it shows.
  void record(std::string_view key) {
    if (key.size() == 1 && reached_ > 0) answers_.push_back({reached_, key.front()});
  }
  // The last question was answered right.
  void finish() { finished_ = true; }

  const std::vector<Answer>& answers() const { return answers_; }
  bool finished() const { return finished_; }
  // The last question the run reached: 0 before the first.
  int ended_after() const { return reached_; }

 private:
  std::vector<Answer> answers_;
  int reached_ = 0;
  bool finished_ = false;
};

}  // namespace drills
