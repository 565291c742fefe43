// The exports: a CSV cell that a spreadsheet would run as a formula, and
// the CSV and the child's JSON written in batches equal to the whole file.
#include "classroom/exports.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace drills::classroom {
namespace {

// Inside a test, Run is the test's own member function.
using RunRecord = Run;

// The second cell of the one row: the child's name as the CSV writes it.
std::string name_cell(const std::string& name) {
  Run run;
  run.uuid = "u";
  run.child_name = name;
  const std::string csv = class_csv_rows(std::vector<Run>{run});
  return csv.substr(2, csv.find(",dayquiz,") - 2);
}

TEST(ClassroomExports, CellsThatLookLikeFormulasAreDefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+49 30 1", "'+49 30 1"},
      {"-1+1", "'-1+1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tAna", "'\tAna"},
      {"\rAna", "\"'\rAna\""},
      {"=a,b", "\"'=a,b\""},
      // Only the first character counts.
      {"Ana-Lena", "Ana-Lena"},
      {"Ana = Ben", "Ana = Ben"},
      {"'Ana", "'Ana"},
      {" =Ana", " =Ana"},
      {"Ana, \"Bo\"", "\"Ana, \"\"Bo\"\"\""},
      {"", ""},
  };
  for (const auto& [name, cell] : cases) EXPECT_EQ(name_cell(name), cell) << name;
}

std::vector<RunRecord> some_runs(int count) {
  std::vector<RunRecord> runs;
  for (int i = 0; i < count; ++i) {
    RunRecord run;
    run.id = 100 + i;
    run.uuid = "00000000-0000-4000-8000-00000000000" + std::to_string(i);
    run.child_name = i % 2 ? "=Ana" : "Jörg \"J\"";
    run.drill = i % 2 ? Drill::sumquiz : Drill::dayquiz;
    run.started = 1'767'600'000'000 + i;
    run.ended = run.started + 60'000;
    run.received = run.ended + 5'000;
    if (i % 3) run.wrong = {1, 9};
    run.log = std::string("\xCD\r\n\0x", 5);
    runs.push_back(run);
  }
  return runs;
}

TEST(ClassroomExports, PiecesMakeTheWhole) {
  const ClassInfo school_class{7, 1, "3b", "Frau Berg"};
  const Child child{12, 7, "Jörg \"J\""};
  const Millis exported = 1'767'700'000'000;
  for (int count : {0, 1, 2, 7}) {
    const std::vector<RunRecord> runs = some_runs(count);
    const std::string csv = class_csv(runs);
    const std::string json = child_json(school_class, child, runs, exported);
    for (size_t batch : {1, 2, 3, 50}) {
      std::string csv_pieces = class_csv_head();
      std::string json_pieces = child_json_head(school_class, child, exported);
      for (size_t at = 0; at < runs.size(); at += batch) {
        const auto part = std::span<const RunRecord>(runs).subspan(at, std::min(batch, runs.size() - at));
        csv_pieces += class_csv_rows(part);
        json_pieces += child_json_runs(part, at);
      }
      csv_pieces += class_csv_end();
      json_pieces += child_json_end(runs.size());
      EXPECT_EQ(csv_pieces, csv) << count << " runs in batches of " << batch;
      EXPECT_EQ(json_pieces, json) << count << " runs in batches of " << batch;
    }

    // The CSV: its header and a line per run.
    EXPECT_TRUE(csv.starts_with("run,child,drill,started,ended,wrong_count,wrong_questions,wrong_texts,received\r\n"));
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), count + 1);
    // The JSON: what a pretty print of the document writes, every run in
    // its order.
    const auto parsed = nlohmann::ordered_json::parse(json);
    EXPECT_EQ(parsed.dump(2) + "\n", json) << count << " runs";
    ASSERT_EQ(parsed["runs"].size(), runs.size());
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(parsed["runs"][i]["run"], runs[i].uuid);
    EXPECT_EQ(parsed["child"]["name"], child.name);
  }
}

TEST(ClassroomExports, TheCsvOfOneRun) {
  RunRecord run = some_runs(2)[1];
  EXPECT_EQ(class_csv(std::vector<RunRecord>{run}),
            "run,child,drill,started,ended,wrong_count,wrong_questions,wrong_texts,received\r\n"
            "00000000-0000-4000-8000-000000000001,'=Ana,sumquiz,2026-01-05T08:00:00.001Z,2026-01-05T08:01:00.001Z,2,"
            "1 9," +
                question_texts(Drill::sumquiz, {1, 9}, " | ") + ",2026-01-05T08:01:05.001Z\r\n");
}

}  // namespace
}  // namespace drills::classroom
