// The exports: a CSV cell that a spreadsheet would run as a formula, and
// the CSV and the child's JSON written in batches equal to the whole file.
#include "classroom/exports.h"
#include "time_zone.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>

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
  return csv.substr(2, csv.find(";Wochentage;") - 2);
}

TEST(ClassroomExports, CellsThatLookLikeFormulasAreDefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+49 30 1", "'+49 30 1"},
      {"-1+1", "'-1+1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tAna", "'\tAna"},
      {"\rAna", "\"'\rAna\""},
      {"=a;b", "\"'=a;b\""},
      {"=a,b", "'=a,b"},
      // Only the first character counts.
      {"Ana-Lena", "Ana-Lena"},
      {"Ana = Ben", "Ana = Ben"},
      {"'Ana", "'Ana"},
      {" =Ana", " =Ana"},
      {"Ana; \"Bo\"", "\"Ana; \"\"Bo\"\"\""},
      {"Ana, Bo", "Ana, Bo"},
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
    EXPECT_TRUE(
        csv.starts_with("\xEF\xBB\xBF"
                        "Durchgang;Kind;"));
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

// Times in the zone of the pages, with its offset.
class ClassroomCsv : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(zone_.set()); }
  testing::ScopedTimeZone zone_{"Europe/Berlin"};
};

TEST_F(ClassroomCsv, TheBytesOfAFile) {
  RunRecord winter = some_runs(2)[1];
  winter.started = *parse_rfc3339("2026-12-25T09:00:00Z");
  winter.ended = *parse_rfc3339("2026-12-25T09:04:30.250Z");
  RunRecord early;
  early.uuid = "00000000-0000-4000-8000-0000000000aa";
  early.child_name = "Jörg; \"J\"";
  early.started = *parse_rfc3339("2026-07-01T06:00:00Z");
  early.ended = *parse_rfc3339("2026-07-01T06:01:00Z");
  early.finished = false;
  early.ended_after = 3;
  RunRecord first_key = early;
  first_key.uuid = "u2";
  first_key.child_name = "Ana";
  first_key.wrong = {2, 2};
  RunRecord nothing = early;
  nothing.uuid = "u3";
  nothing.child_name = "Ben";
  nothing.ended_after = 0;
  EXPECT_EQ(class_csv({winter, early, first_key, nothing}),
            "\xEF\xBB\xBF"
            "Durchgang;Kind;Übung;Beginn;Ende;vollständig;Falsche Antworten;Fragen falsch\r\n"
            "00000000-0000-4000-8000-000000000001;'=Ana;Sachaufgaben;2026-12-25T10:00:00+01:00;"
            "2026-12-25T10:04:30+01:00;ja;2;1 9\r\n"
            "00000000-0000-4000-8000-0000000000aa;\"Jörg; \"\"J\"\"\";Wochentage;2026-07-01T08:00:00+02:00;"
            "2026-07-01T08:01:00+02:00;nein;0;abgebrochen nach Frage 3\r\n"
            "u2;Ana;Wochentage;2026-07-01T08:00:00+02:00;2026-07-01T08:01:00+02:00;nein;2;"
            "2 2 – abgebrochen nach Frage 3\r\n"
            "u3;Ben;Wochentage;2026-07-01T08:00:00+02:00;2026-07-01T08:01:00+02:00;nein;0;"
            "abgebrochen vor Frage 1\r\n");
}

TEST_F(ClassroomCsv, TimeZones) {
  const Millis time = *parse_rfc3339("2026-12-25T09:00:00Z");
  EXPECT_EQ(format_local_offset(time), "2026-12-25T10:00:00+01:00");
  for (const char* bad : {"", "Mars/Olympus", "../../etc/passwd", "/usr/share/zoneinfo/UTC", "Europe/", "EST5EDT,M3",
                          "Europe//Berlin", "-Europe"}) {
    EXPECT_FALSE(set_time_zone(bad)) << bad;
  }
  // A refused name leaves the zone as it was.
  EXPECT_EQ(format_local_offset(time), "2026-12-25T10:00:00+01:00");
  ASSERT_TRUE(set_time_zone("America/St_Johns"));
  EXPECT_EQ(format_local_offset(time), "2026-12-25T05:30:00-03:30");
  ASSERT_TRUE(set_time_zone("UTC"));
  EXPECT_EQ(format_local_offset(time), "2026-12-25T09:00:00+00:00");
}

TEST_F(ClassroomCsv, FileNames) {
  const Millis day = *parse_rfc3339("2027-01-03T23:30:00Z");  // already the 4th in Berlin
  const struct {
    std::string class_name, file, header;
  } cases[] = {
      {"3b", "3b-2027-01-04.csv", "attachment; filename=\"3b-2027-01-04.csv\"; filename*=UTF-8''3b-2027-01-04.csv"},
      {"Bären 2", "Bären 2-2027-01-04.csv",
       "attachment; filename=\"Baeren 2-2027-01-04.csv\"; filename*=UTF-8''B%C3%A4ren%202-2027-01-04.csv"},
      {"a/b\\c\"d;e", "a_b_c_d_e-2027-01-04.csv",
       "attachment; filename=\"a_b_c_d_e-2027-01-04.csv\"; filename*=UTF-8''a_b_c_d_e-2027-01-04.csv"},
      {"..", "Klasse-2027-01-04.csv",
       "attachment; filename=\"Klasse-2027-01-04.csv\"; filename*=UTF-8''Klasse-2027-01-04.csv"},
      {"Kl\r\nSet-Cookie: x", "Kl__Set-Cookie_ x-2027-01-04.csv",
       "attachment; filename=\"Kl__Set-Cookie_ x-2027-01-04.csv\"; "
       "filename*=UTF-8''Kl__Set-Cookie_%20x-2027-01-04.csv"},
      {"日本", "日本-2027-01-04.csv",
       "attachment; filename=\"__-2027-01-04.csv\"; filename*=UTF-8''%E6%97%A5%E6%9C%AC-2027-01-04.csv"},
      {"100%'", "100%'-2027-01-04.csv",
       "attachment; filename=\"100__-2027-01-04.csv\"; filename*=UTF-8''100%25%27-2027-01-04.csv"},
  };
  for (const auto& c : cases) {
    const std::string file = csv_file_name(c.class_name, day);
    EXPECT_EQ(file, c.file) << c.class_name;
    EXPECT_EQ(attachment_header(file), c.header) << c.class_name;
  }
}

}  // namespace
}  // namespace drills::classroom
