// Every address of the teacher pages, each built in one place: the links
// and forms of the pages and the server's redirects use these, so a route
// and the links to it cannot drift apart.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classroom/log_format.h"
#include "classroom/store.h"
#include "classroom/text.h"

namespace drills::classroom {

// Which neighbour of a cursor a page of runs shows: the runs listed before
// it (newer, "?vor=") or after it (older, "?nach=").
enum class PageSide { newer, older };

struct PageCursor {
  PageSide side = PageSide::older;
  RunCursor at;
  friend bool operator==(const PageCursor&, const PageCursor&) = default;
};

// "1767609000000-42": the end in milliseconds (perhaps negative), a dash,
// the run's id.
std::string format_run_cursor(const RunCursor& cursor);
// None unless the text is exactly what format_run_cursor writes for some
// cursor with a positive id.
std::optional<RunCursor> parse_run_cursor(std::string_view text);

// The query parameters that carry a page's cursor.
inline constexpr std::string_view newer_parameter = "vor";
inline constexpr std::string_view older_parameter = "nach";

// The cursor of a child's page from its query's "vor" and "nach" (empty
// when absent): none with neither, which is the first page. `valid` turns
// false when one does not parse or both are given.
std::optional<PageCursor> parse_page_cursor(std::string_view newer, std::string_view older, bool& valid);

// The time range of a drill's chart: this week, the last four weeks (this
// one and the three before), the school year (from 1 August). Weeks start
// on Monday, days at local midnight.
enum class Period { week, four_weeks, school_year };

inline constexpr std::string_view period_parameter = "zeitraum";
inline constexpr std::array<Period, 3> all_periods = {Period::week, Period::four_weeks, Period::school_year};

// "woche", "4wochen", "schuljahr".
std::string_view period_name(Period period);
// "Diese Woche", "Letzte 4 Wochen", "Schuljahr".
std::string_view period_title(Period period);
// The query's "zeitraum": the school year when empty, none when unknown.
std::optional<Period> parse_period(std::string_view text);

// From `start` (included) to `end` (excluded).
struct TimeSpan {
  Millis start = 0;
  Millis end = 0;
  bool contains(Millis time) const { return time >= start && time < end; }
  friend bool operator==(const TimeSpan&, const TimeSpan&) = default;
};

// The range that holds `now`, in the pages' time zone.
TimeSpan period_span(Period period, Millis now);

std::string classes_url();  // the start page, a teacher's classes
std::string stylesheet_url();
std::string live_script_url();  // the class page's script (classroom/live.js)
std::string privacy_url();
std::string login_url();
std::string logout_url();
std::string logout_everywhere_url();
std::string new_class_url();
std::string create_class_url();  // the form of new_class_url posts here
std::string delete_all_url();

std::string class_url(int64_t class_id);
std::string drill_url(int64_t class_id, Drill drill);
std::string drill_url(int64_t class_id, Drill drill, Period period);
std::string export_url(int64_t class_id);
// The class's new runs as they come, a text/event-stream.
std::string events_url(int64_t class_id);
std::string join_url(int64_t class_id);  // posting makes a new join link
std::string add_child_url(int64_t class_id);
std::string revoke_device_url(int64_t class_id, int64_t device_id);
std::string rename_device_url(int64_t class_id, int64_t device_id);  // posts "name"
std::string share_class_url(int64_t class_id);                       // posts "lehrkraft", the colleague's name
std::string unshare_class_url(int64_t class_id);                     // posts "lehrkraft"
std::string class_delete_url(int64_t class_id);

std::string child_url(int64_t child_id);
// The child's page of runs at a cursor; the first page without one.
std::string child_page_url(int64_t child_id, const std::optional<PageCursor>& cursor);
std::string child_data_url(int64_t child_id);
std::string child_delete_url(int64_t child_id);

std::string run_log_url(int64_t run_id);

// Whether a URL's host is this computer alone: localhost, 127.0.0.0/8,
// ::1. A tablet cannot open such a link.
bool url_names_loopback(std::string_view url);
// The URL with its host replaced: "http://127.0.0.1:8080/x" with
// "192.168.1.20" gives "http://192.168.1.20:8080/x" (an IPv6 address goes
// in brackets).
std::string url_with_host(std::string_view url, std::string_view host);
// This computer's addresses that other computers may reach: every
// interface that is up, IPv4 first, without loopback and link-local ones.
std::vector<std::string> machine_addresses();

}  // namespace drills::classroom
