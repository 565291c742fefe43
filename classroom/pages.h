// The teacher pages, in German: plain server-drawn HTML with one style
// sheet and no script. They are built with html() (classroom/html.h), so
// every name and log text is escaped.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "classroom/store.h"
#include "classroom/urls.h"

namespace drills::classroom {

// Who is looking: an empty name for a visitor who has not logged in.
struct Viewer {
  std::string teacher_name;
  std::string csrf;
  // Plain HTTP to another computer than this one: the pages warn of it.
  bool insecure = false;
};

// Whether the pages must warn: plain HTTP on an address that other
// computers reach (anything but loopback: 127.0.0.0/8, ::1, "localhost").
bool is_insecure(bool https, std::string_view listen_address);

// One page of a child's runs, newest first, and where its neighbours
// start: `newer` goes into the "vor" link, `older` into the "nach" link,
// each there only when such runs exist.
struct RunPage {
  std::vector<Run> runs;
  std::optional<RunCursor> newer;
  std::optional<RunCursor> older;
};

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

std::string message_page(const Viewer& viewer, std::string_view title, std::string_view text);
// `csrf` goes into a hidden field when given.
std::string login_page(std::string_view message, bool no_teacher_yet, std::string_view csrf = "",
                       bool insecure = false);
// With the buttons "Abmelden" and "Überall abmelden" (every session).
std::string classes_page(const Viewer& viewer, const std::vector<ClassSummary>& classes);
std::string new_class_page(const Viewer& viewer, std::string_view message, std::string_view name,
                           std::string_view children);
// The join link and its QR code, shown once: the server keeps only the
// secret's hash.
std::string join_page(const Viewer& viewer, const ClassInfo& school_class, const std::string& link, bool new_class);
std::string class_page(const Viewer& viewer, const ClassInfo& school_class, const std::vector<ChildSummary>& children,
                       const std::vector<Device>& devices, std::string_view message);
// With links to the newer and older pages where there are any.
std::string child_page(const Viewer& viewer, const ClassInfo& school_class, const Child& child, const RunPage& page);
// All of the runs on one page.
std::string child_page(const Viewer& viewer, const ClassInfo& school_class, const Child& child,
                       const std::vector<Run>& runs);
std::string drill_page(const Viewer& viewer, const ClassInfo& school_class, Drill drill,
                       const std::array<QuestionTally, question_count>& tally);
// A question before deleting: a form that posts to `action`.
std::string confirm_page(const Viewer& viewer, std::string_view title, std::string_view text, std::string_view action,
                         std::string_view back);
std::string privacy_page(const Viewer& viewer, long retention_days);

}  // namespace drills::classroom
