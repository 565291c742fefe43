// What leaves the server on a teacher's request: a class's runs as CSV
// (the teacher page's download and `classroom export` alike) and one
// child's data as JSON (the right of access).
#pragma once

#include <string>
#include <vector>

#include "classroom/store.h"

namespace drills::classroom {

// UTF-8, CR LF, fields quoted where they need it (RFC 4180). A header row,
// then one row per run, its run id first.
std::string class_csv(const std::vector<Run>& runs);

// The child, its class and every run: times, wrong answers as question
// numbers and texts, the raw log in base64.
std::string child_json(const ClassInfo& school_class, const Child& child, const std::vector<Run>& runs,
                       Millis exported);

// "1 3 3" and "Der Tag ... | Gestern ...": a run's wrong answers.
std::string question_numbers(const std::vector<int>& wrong);
std::string question_texts(Drill drill, const std::vector<int>& wrong, std::string_view separator);

}  // namespace drills::classroom
