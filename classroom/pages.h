// The teacher pages, in German: plain server-drawn HTML with one style
// sheet and no script. They are built with html() (classroom/html.h), so
// every name and log text is escaped.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "classroom/store.h"
#include "classroom/svg.h"
#include "classroom/urls.h"

namespace drills::classroom {

// Who is looking: an empty name for a visitor who has not logged in.
struct Viewer {
  std::string teacher_name;
  std::string csrf;
  // Plain HTTP to another computer than this one: the pages warn of it.
  bool insecure = false;
  // The server's --database: every command a page shows names it.
  std::string database{};
};

// Whether the pages must warn: plain HTTP on an address that other
// computers reach (anything but loopback: 127.0.0.0/8, ::1, "localhost").
bool is_insecure(bool https, std::string_view listen_address);

// How many runs a child's page shows.
inline constexpr size_t runs_per_page = 50;

// A run's place, for the cursors of the pages around it.
RunCursor cursor_of(const Run& run);

// The page from the runs the store found beside the cursor asked for, up
// to `per_page` + 1 of them, nearest to the cursor first: newest first
// from the top (no cursor) or after an "older" cursor, oldest first
// before a "newer" one. The one beyond `per_page` only tells that there
// are more that way.
RunPage run_page(std::vector<Run> found, const std::optional<PageCursor>& asked, size_t per_page = runs_per_page);

// What the class page shows: the class at a glance, its devices, who
// teaches it, and how tablets reach the server.
struct ClassView {
  ClassInfo school_class;
  std::vector<ChildSummary> children;  // DrillSummary::recent filled for the trend
  std::vector<Device> devices;
  std::string message;
  // The other teachers who see and manage the class (not its owner,
  // school_class.teacher_name).
  std::vector<std::string> colleagues;
  std::string database;    // the --database argument of the commands shown
  std::string listen;      // the server's --listen, "127.0.0.1:8080"
  std::string public_url;  // where join links start, "http://127.0.0.1:8080"
  // This machine's addresses (machine_addresses()), offered as
  // --public-url when public_url names loopback.
  std::vector<std::string> addresses;
};

// A child's page, also its printed sheet.
struct ChildView {
  ClassInfo school_class;
  Child child;
  RunPage page;
  // By all_drills: the child's weeks of the school year (weeks_of).
  std::array<std::vector<WeekPoint>, 2> weeks;
};

// A drill's chart for a class over a time range.
struct DrillView {
  ClassInfo school_class;
  Drill drill = Drill::dayquiz;
  Period period = Period::school_year;
  std::array<QuestionTally, question_count> tally{};  // runs that ended in the range
  int64_t children_played = 0;                        // children with a run in the range
  int64_t children_total = 0;                         // children in the class
  AnswerTally answers;                                // keys pressed, in the range
  std::vector<WeekPoint> weeks;                       // the class, the school year
};

// A drill's chart from a class's runs (runs_of_class, logs not needed):
// the runs that ended in the span.
struct DrillCounts {
  std::array<QuestionTally, question_count> tally{};
  int64_t children_played = 0;
};
DrillCounts drill_counts(const std::vector<Run>& runs, Drill drill, TimeSpan span);

// Fills each summary's `recent` with the child's last `count` runs of the
// drill (oldest first) and last_finished / last_ended_after from the
// newest, from a class's runs in any order.
void add_recent_runs(std::vector<ChildSummary>& children, const std::vector<Run>& runs, size_t count = 10);

// The last run of a drill in a few words: "fehlerfrei", "2 (Fragen 1, 3)",
// "abgebrochen nach Frage 3", never "keine" or 0 for a run ended early.
std::string run_outcome(const std::vector<int>& wrong, bool finished, int ended_after);

std::string message_page(const Viewer& viewer, std::string_view title, std::string_view text);
// `csrf` goes into a hidden field when given.
// The command that makes the first teacher names `database`.
std::string login_page(std::string_view message, bool no_teacher_yet, std::string_view csrf = "", bool insecure = false,
                       std::string_view database = "");
// With the buttons "Abmelden" and "Überall abmelden" (every session).
std::string classes_page(const Viewer& viewer, const std::vector<ClassSummary>& classes);
std::string new_class_page(const Viewer& viewer, std::string_view message, std::string_view name,
                           std::string_view children);
// The join link and its QR code, shown once: the server keeps only the
// secret's hash.
std::string join_page(const Viewer& viewer, const ClassInfo& school_class, const std::string& link, bool new_class);
std::string class_page(const Viewer& viewer, const ClassView& view);
std::string class_page(const Viewer& viewer, const ClassInfo& school_class, const std::vector<ChildSummary>& children,
                       const std::vector<Device>& devices, std::string_view message);
// Prints on one A4 page: name, class, the weeks, the last runs, what was
// answered wrongly.
std::string child_page(const Viewer& viewer, const ChildView& view);
// With links to the newer and older pages where there are any.
std::string child_page(const Viewer& viewer, const ClassInfo& school_class, const Child& child, const RunPage& page);
// All of the runs on one page.
std::string child_page(const Viewer& viewer, const ClassInfo& school_class, const Child& child,
                       const std::vector<Run>& runs);
std::string drill_page(const Viewer& viewer, const DrillView& view);
std::string drill_page(const Viewer& viewer, const ClassInfo& school_class, Drill drill,
                       const std::array<QuestionTally, question_count>& tally);
// A question before deleting: a form that posts to `action`.
std::string confirm_page(const Viewer& viewer, std::string_view title, std::string_view text, std::string_view action,
                         std::string_view back);
std::string privacy_page(const Viewer& viewer, long retention_days);

}  // namespace drills::classroom
