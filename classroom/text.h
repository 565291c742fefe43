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

// A UUID (8-4-4-4-12 hex digits, either case) in lower case; none when the
// text is not one.
std::optional<std::string> normalize_uuid(std::string_view text);

}  // namespace drills::classroom
