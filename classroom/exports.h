// What leaves the server on a teacher's request: a class's runs as CSV
// (the teacher page's download and `classroom export` alike) and one
// child's data as JSON (the right of access).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "classroom/store.h"

namespace drills::classroom {

// For German spreadsheets: UTF-8 with a byte order mark, ";" between
// fields, CR LF, fields quoted where they need it (RFC 4180), times in the
// pages' time zone with their offset. A German header row, then one row
// per run, its run id first; a run ended early says "nein" under
// "vollständig" and where it stopped. A cell that a spreadsheet would take
// for a formula (its first character = + - @, a tab or CR) starts with '
// instead.
std::string class_csv(const std::vector<Run>& runs);

// The same file in pieces, so that it can go out batch by batch in bounded
// memory: the head, then the rows of each batch of runs, then the end.
std::string class_csv_head();
std::string class_csv_rows(std::span<const Run> batch);
std::string class_csv_end();

// The child, its class and every run: times, wrong answers as question
// numbers and texts, the raw log in base64.
std::string child_json(const ClassInfo& school_class, const Child& child, const std::vector<Run>& runs,
                       Millis exported);

// The same document in pieces: the head, each batch of runs (told how many
// runs went before it), then the end (told how many runs there were).
std::string child_json_head(const ClassInfo& school_class, const Child& child, Millis exported);
std::string child_json_runs(std::span<const Run> batch, size_t runs_before);
std::string child_json_end(size_t runs_written);

// "1 3 3" and "Der Tag ... | Gestern ...": a run's wrong answers.
std::string question_numbers(const std::vector<int>& wrong);
std::string question_texts(Drill drill, const std::vector<int>& wrong, std::string_view separator);

// "abgebrochen nach Frage 3" for a run ended early; empty for a finished
// one.
std::string early_end_note(const Run& run);

// "3b-2027-01-04.csv": the class and the local day of `day`. Characters a
// file system refuses (/ \ : * ? " < > | ; and controls) become "_".
std::string csv_file_name(std::string_view class_name, Millis day);
// The name in ASCII for the plain filename parameter: umlauts spelled out,
// other characters "_".
std::string ascii_file_name(std::string_view file_name);
// The Content-Disposition value of a download: `attachment;
// filename="ASCII"; filename*=UTF-8''PERCENT-ENCODED`.
std::string attachment_header(std::string_view file_name);

}  // namespace drills::classroom
