/*
 * Converts between text and the values behind it: escaped HTML, checked names, timestamps,
 * calendar days, ISO weeks, shell words and UUIDs. Instants are Millis in UTC, and days_from_civil
 * and civil_from_days, each the inverse of the other, link them to dates by integer arithmetic, so
 * the RFC 3339 and week functions need no time zone. The local functions go through localtime_r or
 * mktime instead and depend on the process-wide TZ that set_time_zone sets, so it has to run
 * before them. Input that does not parse gives an empty optional rather than an exception.
 */
#include "classroom/text.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "platform/code_page.h"

namespace drills::classroom {

// Reads the wall clock, so a later call can return a smaller value when the system time is set
// back.
Millis now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar
// (H. Hinnant's days_from_civil).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its very end: January and February
  // belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first to round down. Year
  // -1 thus falls in era -1 and yoe stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, 0 to 365; (153 * month + 2) / 5 gives the days before each month.
  // 1 January is month 10, so 1532 / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01.
  // For 1970-01-01 itself: era 4, yoe 369, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table unchecked; parse_rfc3339 tests the month
// before it calls this.
unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Reads `count` digits at text[pos]; advances pos.
std::optional<int> digits(std::string_view text, size_t& pos, size_t count) {
  // On failure pos stays where it was, here and below, since it only moves once the digits have
  // all been read.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t k = 0; k < count; ++k) {
    char c = text[pos + k];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

// A miss leaves pos alone, so callers can try one character after another with ||, as for 'T' and
// 't'.
bool expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

std::tm local_tm(Millis time) {
  // Rounds down to whole seconds also before 1970: -1 ms gives 0 - 1 = -1, the last second of
  // 1969, where plain division would give 0.
  std::time_t seconds = static_cast<std::time_t>(time / 1000 - (time % 1000 < 0 ? 1 : 0));
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

std::string format_tm(Millis time, const char* format) {
  std::tm local = local_tm(time);
  char buffer[64];
  // strftime returns 0 when the result does not fit, which makes the string empty; a format added
  // here has to stay below 64 bytes.
  size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

// Proleptic Gregorian date of a day count since 1970-01-01.
CivilDate civil_from_days(int64_t days) {
  // Moves the origin to 0000-03-01, the start of an era, and then undoes days_from_civil step by
  // step.
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
  // spill into the next year. For doe 135080: (135080 - 92 + 3 - 0) / 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March = 0, so 10 and 11 are January and February, and those two get the year
  // raised by one below.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input: the '&' of an entity just written is never escaped again. The
  // reserved size is only a lower bound, as entities are longer than their characters.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  // The loop has no step of its own; next_utf8 moves i past the character it decodes. Surrogates
  // and values above 0x10FFFF are refused here in addition to what it refuses.
  for (size_t i = 0; i < text.size();) {
    auto c = detail::next_utf8(text, i);
    if (!c || (*c >= 0xD800 && *c <= 0xDFFF) || *c > 0x10FFFF) return false;
  }
  return true;
}

std::optional<std::string> clean_name(std::string_view name, std::string& error) {
  constexpr std::string_view blanks = " \t\r\n";
  size_t first = name.find_first_not_of(blanks);
  if (first == std::string_view::npos) {
    error = "Der Name ist leer.";
    return std::nullopt;
  }
  // The search from the end cannot fail, because a non-blank character was found above.
  name = name.substr(first, name.find_last_not_of(blanks) - first + 1);
  if (!is_valid_utf8(name)) {
    error = "Der Name ist kein gültiger Text (UTF-8).";
    return std::nullopt;
  }
  size_t length = 0;
  for (size_t i = 0; i < name.size(); ++length) {
    // Dereferenced without a test because is_valid_utf8 has accepted the whole name; keep that
    // check before this loop.
    char32_t c = *detail::next_utf8(name, i);
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029) {
      error = "Der Name enthält Steuerzeichen.";
      return std::nullopt;
    }
    // Marks, embeddings, overrides and isolates turn the text around it:
    // a name could then show as another name.
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C) {
      error = "Der Name enthält unsichtbare Steuerzeichen für die Schreibrichtung.";
      return std::nullopt;
    }
  }
  // length counts code points, not bytes: 60 umlauts take 120 bytes and still pass.
  if (length > max_name_length) {
    error = "Der Name ist zu lang (höchstens " + std::to_string(max_name_length) + " Zeichen).";
    return std::nullopt;
  }
  return std::string(name);
}

std::vector<std::string> split_names(std::string_view list) {
  std::vector<std::string> names;
  size_t start = 0;
  // <= lets an empty list or a trailing comma run one more round with an empty piece, which is
  // dropped; start then becomes size + 1 and the loop ends.
  while (start <= list.size()) {
    size_t end = list.find_first_of(",\n", start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view piece = list.substr(start, end - start);
    // Blanks around a piece are kept: "Anna, Ben" gives "Anna" and " Ben". Trimming and checking
    // are the work of clean_name.
    if (piece.find_first_not_of(" \t\r") != std::string_view::npos) names.emplace_back(piece);
    start = end + 1;
  }
  return names;
}

std::string format_rfc3339(Millis time) {
  // Rounds down to the day so that in_day is never negative: -1 ms gives day -1 and 86399999,
  // printed as 1969-12-31T23:59:59.999Z.
  int64_t days = time / 86400000 - (time % 86400000 < 0 ? 1 : 0);
  int64_t in_day = time - days * 86400000;
  const CivilDate date = civil_from_days(days);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02dT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(date.year), date.month, date.day, static_cast<long long>(in_day / 3600000),
                static_cast<long long>(in_day / 60000 % 60), static_cast<long long>(in_day / 1000 % 60),
                static_cast<long long>(in_day % 1000));
  return buffer;
}

std::optional<Millis> parse_rfc3339(std::string_view text) {
  size_t pos = 0;
  auto year = digits(text, pos, 4);
  if (!year || !expect(text, pos, '-')) return std::nullopt;
  auto month = digits(text, pos, 2);
  if (!month || !expect(text, pos, '-')) return std::nullopt;
  auto day = digits(text, pos, 2);
  if (!day || !(expect(text, pos, 'T') || expect(text, pos, 't'))) return std::nullopt;
  auto hour = digits(text, pos, 2);
  if (!hour || !expect(text, pos, ':')) return std::nullopt;
  auto minute = digits(text, pos, 2);
  if (!minute || !expect(text, pos, ':')) return std::nullopt;
  auto second = digits(text, pos, 2);
  if (!second) return std::nullopt;
  // The month is tested before days_in_month uses it as an index. Second 60 is let through for
  // leap seconds.
  if (*month < 1 || *month > 12 || *day < 1 || static_cast<unsigned>(*day) > days_in_month(*year, *month) ||
      *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  int millis = 0;
  if (expect(text, pos, '.')) {
    size_t first = pos;
    // Digits after the third are read but add nothing, since scale has reached 0: ".5" gives 500
    // and ".1239" gives 123. A point without digits or with more than nine is refused.
    for (int scale = 100; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, scale /= 10) {
      millis += (text[pos] - '0') * scale;
    }
    if (pos == first || pos - first > 9) return std::nullopt;
  }
  int offset_minutes = 0;
  if (expect(text, pos, 'Z') || expect(text, pos, 'z')) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos++] == '+' ? 1 : -1;
    auto oh = digits(text, pos, 2);
    if (!oh || !expect(text, pos, ':')) return std::nullopt;
    auto om = digits(text, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // The offset is subtracted below to reach UTC: 10:30+01:00 gives 60 minutes and so 09:30Z.
    offset_minutes = sign * (*oh * 60 + *om);
  } else {
    return std::nullopt;
  }
  // The whole text must be used up; anything after the zone makes it invalid.
  if (pos != text.size()) return std::nullopt;
  // A leap second counts as the last millisecond's second: 23:59:60 is
  // stored as the next minute's start, which keeps the order of runs.
  int64_t seconds = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
                    *hour * 3600 + *minute * 60 + *second - offset_minutes * 60;
  return seconds * 1000 + millis;
}

std::string format_local(Millis time) { return format_tm(time, "%d.%m.%Y, %H:%M"); }

std::string format_local_date(Millis time) { return format_tm(time, "%d.%m.%Y"); }

std::string format_local_short_date(Millis time) { return format_tm(time, "%d.%m."); }

std::string format_local_offset(Millis time) {
  std::tm local = local_tm(time);
  const long offset = local.tm_gmtoff;
  // The sign is taken off first and printed on its own, so that minus signs do not turn up in both
  // fields: -12600 seconds gives 210 minutes and "-03:30".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return format_tm(time, "%Y-%m-%dT%H:%M:%S") + zone;
}

std::string format_local_day(Millis time) { return format_tm(time, "%Y-%m-%d"); }

bool set_time_zone(const std::string& name) {
  // A zone's name is a relative path of letters, digits and - _ + below
  // the zoneinfo folder: no "..", no absolute path, no POSIX rule text.
  if (name.empty() || name.size() > 100 || name.front() == '/' || name.back() == '/') return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '_' || c == '-' || c == '+';
    if (!ok) return false;
  }
  if (name.find("//") != std::string::npos || name.starts_with("-") || name.find("/-") != std::string::npos) {
    return false;
  }
  const char* folder = std::getenv("TZDIR");
  const std::string path = std::string(folder && *folder ? folder : "/usr/share/zoneinfo") + "/" + name;
  std::ifstream file(path, std::ios::binary);
  char magic[4] = {};
  // Reading the four bytes that open a compiled zone file turns away folders such as "Europe" and
  // other files before TZ is touched.
  if (!file.read(magic, sizeof magic) || std::string_view(magic, 4) != "TZif") return false;
  if (setenv("TZ", name.c_str(), 1) != 0) return false;
  // localtime_r is not required to look at TZ again by itself, so the new zone is loaded here.
  tzset();
  return true;
}

namespace {

int64_t days_of(const CivilDate& date) {
  return days_from_civil(date.year, static_cast<unsigned>(date.month), static_cast<unsigned>(date.day));
}

}  // namespace

CivilDate local_date(Millis time) {
  std::tm local = local_tm(time);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

Millis local_midnight(const CivilDate& date) {
  // Where a change of clocks skips midnight, mktime may land on the day
  // before: the day then starts at the first hour that exists.
  std::time_t seconds = 0;
  for (int hour = 0; hour < 4; ++hour) {
    std::tm local{};
    local.tm_year = date.year - 1900;
    local.tm_mon = date.month - 1;
    local.tm_mday = date.day;
    local.tm_hour = hour;
    // -1 lets mktime work out whether summer time holds on that day.
    local.tm_isdst = -1;
    seconds = std::mktime(&local);
    // mktime shifts a time that does not exist, so the result is turned back into a date and
    // compared. If hour 0 lands at 23:00 the day before, hour 1 is tried next.
    if (local_date(static_cast<Millis>(seconds) * 1000) == date) break;
  }
  return static_cast<Millis>(seconds) * 1000;
}

// Goes through day counts, not milliseconds, so month ends, leap days and clock changes need no
// special case.
CivilDate add_days(const CivilDate& date, int days) { return civil_from_days(days_of(date) + days); }

int iso_weekday(const CivilDate& date) {
  // 1970-01-01 was a Thursday.
  const int64_t days = days_of(date);
  // The second % 7 keeps the result in 0 to 6 for days before 1970. Day 0 gives 3, so 4 for
  // Thursday; day -4 gives -1, then 6, so 7 for Sunday.
  const int64_t from_monday = ((days + 3) % 7 + 7) % 7;
  return static_cast<int>(from_monday) + 1;
}

IsoWeek iso_week(const CivilDate& date) {
  // The week belongs to the year of its Thursday.
  const CivilDate thursday = add_days(date, 4 - iso_weekday(date));
  const int64_t first = days_from_civil(thursday.year, 1, 1);
  // 2027-01-01 is a Friday, so its Thursday is 2026-12-31, 364 days after 1 January: 364 / 7 + 1 =
  // week 53 of 2026.
  return {thursday.year, static_cast<int>((days_of(thursday) - first) / 7 + 1)};
}

std::string format_iso_week(const IsoWeek& week) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-W%02d", week.year, week.week);
  return buffer;
}

std::string shell_quote(std::string_view text) {
  // Empty text is not plain: unquoted it would vanish from the command line, so it becomes a pair
  // of quotes.
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789@%_+=:,./-") == std::string_view::npos;
  if (plain) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string format_decimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  std::string out = buffer;
  for (char& c : out) {
    if (c == '.') c = ',';
  }
  return out;
}

std::optional<std::string> normalize_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    // The hyphens must stand at these four places. Elsewhere a hex digit is needed, and the
    // version and variant digits are not checked.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
    } else if (c >= 'A' && c <= 'F') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace drills::classroom
