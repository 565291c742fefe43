// Small text helpers of the class server: code page 437 to UTF-8, HTML
// escaping, the names teachers give, times and run ids as the API writes
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page.h"

namespace drills::classroom {

// Milliseconds since 1970-01-01 UTC: every time the server stores.
using Millis = int64_t;

Millis now_millis();

// A log's code-page-437 bytes as UTF-8: the one conversion of the system.
using drills::cp437_to_utf8;

// Escapes & < > " ' so that any text is just text in HTML, in element
// content and in quoted attributes alike.
std::string html_escape(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The longest name of a teacher, a class or a child, in characters.
inline constexpr size_t max_name_length = 60;

// A name as typed, blanks around it dropped; none when it is empty, too
// long, not UTF-8 or holds control characters (also those of the writing
// direction, which could make it look like another name). `error` says
// why, in German.
std::optional<std::string> clean_name(std::string_view name, std::string& error);

// Splits at commas and line ends, dropping empty pieces.
std::vector<std::string> split_names(std::string_view list);

// "2026-12-25T09:30:00.000Z", as JavaScript's toISOString() writes it.
std::string format_rfc3339(Millis time);
// RFC 3339 with "Z" or an offset, seconds with or without a fraction.
std::optional<Millis> parse_rfc3339(std::string_view text);
// "25.12.2026, 10:30" in the server's local time zone, for the pages.
std::string format_local(Millis time);
// "25.12.2026" in the server's local time zone.
std::string format_local_date(Millis time);
// "25.12.": the day and month, for narrow columns.
std::string format_local_short_date(Millis time);
// "2026-12-25T10:00:00+01:00": local time with its offset, for the CSV.
std::string format_local_offset(Millis time);
// "2027-01-04": the local day, for file names.
std::string format_local_day(Millis time);

// Makes `name` ("Europe/Berlin") the time zone of every page and export:
// sets TZ for the process. False, and nothing changed, unless the name is
// a zone of the system's zoneinfo (TZDIR or /usr/share/zoneinfo). Call it
// before threads start: TZ is process-wide.
bool set_time_zone(const std::string& name);

// A day of the calendar.
struct CivilDate {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

CivilDate local_date(Millis time);
// Local midnight at the start of the day (the first instant of the day
// where a change of clocks skips midnight).
Millis local_midnight(const CivilDate& date);
// The day `days` after (or before) `date`.
CivilDate add_days(const CivilDate& date, int days);
// 1 Monday ... 7 Sunday.
int iso_weekday(const CivilDate& date);

// An ISO 8601 week: weeks start on Monday, and week 1 holds the year's
// first Thursday, so 2026-12-28 is in 2026-W53 and 2021-01-03 in 2020-W53.
struct IsoWeek {
  int year = 1970;
  int week = 1;
  friend auto operator<=>(const IsoWeek&, const IsoWeek&) = default;
};

IsoWeek iso_week(const CivilDate& date);
// "2027-W01".
std::string format_iso_week(const IsoWeek& week);

// The text as one word of a POSIX shell: as it is when it holds only
// characters no shell reads specially, else in single quotes.
std::string shell_quote(std::string_view text);

// "1,5": a number with one decimal, German style.
std::string format_decimal(double value);

// A UUID (8-4-4-4-12 hex digits, either case) in lower case; none when the
// text is not one.
std::optional<std::string> normalize_uuid(std::string_view text);

}  // namespace drills::classroom
