/*
 * Builds the paths of the teacher pages and reads back the values that travel in their queries.
 * Every path starts from base, and the longer ones extend class_url or child_url, so a change
 * there moves all pages below. Cursors and periods have a writer and a parser that must stay in
 * step, with the parsers accepting just the spelling the writers produce. The last part takes
 * absolute URLs apart to recognise or replace the host, and lists the addresses under which other
 * devices may reach this machine.
 */
#include "classroom/urls.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace drills::classroom {

namespace {

// Ends in a slash, so the paths handed to under() start without one.
constexpr std::string_view base = "/lehrkraft/";

std::string under(std::string_view path) { return std::string(base).append(path); }

std::string n(int64_t value) { return std::to_string(value); }

template <class T>
std::optional<T> whole_number(std::string_view text) {
  // from_chars takes a leading "-" but neither "+" nor blanks; "-0" and
  // leading zeros would give a second spelling of one cursor.
  if (text.empty()) return std::nullopt;
  // The sign is set aside only for the spelling check; from_chars below gets the whole text. "--5"
  // passes this check but fails there.
  std::string_view digits = text.front() == '-' ? text.substr(1) : text;
  if (digits.empty() || (digits.front() == '0' && (digits.size() > 1 || text.front() == '-'))) return std::nullopt;
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit and reports overflow as an error, so
  // both are tested: "12x" and a number too large for T give none.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string format_run_cursor(const RunCursor& cursor) { return n(cursor.ended) + "-" + n(cursor.id); }

std::optional<RunCursor> parse_run_cursor(std::string_view text) {
  // The last dash is the separator, because a time before 1970 brings its own minus sign: "-5-7"
  // is time -5 and id 7. In "5--7" the time part would be "5-", which whole_number refuses.
  size_t dash = text.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  auto ended = whole_number<Millis>(text.substr(0, dash));
  auto id = whole_number<int64_t>(text.substr(dash + 1));
  if (!ended || !id || *id <= 0) return std::nullopt;
  return RunCursor{*ended, *id};
}

// Tells three cases apart: no parameter gives none with valid true, exactly one readable cursor
// gives a PageCursor, and both at once or an unreadable one give none with valid false. Callers
// have to look at valid to tell the first page from a bad request.
std::optional<PageCursor> parse_page_cursor(std::string_view newer, std::string_view older, bool& valid) {
  valid = true;
  if (newer.empty() && older.empty()) return std::nullopt;
  std::optional<RunCursor> at;
  if (newer.empty() != older.empty()) at = parse_run_cursor(newer.empty() ? older : newer);
  if (!at) {
    valid = false;
    return std::nullopt;
  }
  return PageCursor{newer.empty() ? PageSide::older : PageSide::newer, *at};
}

// These words are part of the URLs, and parse_period compares against them, so changing one makes
// links with the old word unreadable.
std::string_view period_name(Period period) {
  switch (period) {
    case Period::week:
      return "woche";
    case Period::four_weeks:
      return "4wochen";
    // The school year leaves the switch and shares the return at the end, so the function also has
    // a result for a value outside the enumeration.
    case Period::school_year:
      break;
  }
  return "schuljahr";
}

std::string_view period_title(Period period) {
  switch (period) {
    case Period::week:
      return "Diese Woche";
    case Period::four_weeks:
      return "Letzte 4 Wochen";
    case Period::school_year:
      break;
  }
  return "Schuljahr";
}

std::optional<Period> parse_period(std::string_view text) {
  // A missing parameter means the school year; an unknown word gives none instead of this default.
  if (text.empty()) return Period::school_year;
  for (Period period : all_periods) {
    if (text == period_name(period)) return period;
  }
  return std::nullopt;
}

TimeSpan period_span(Period period, Millis now) {
  const CivilDate today = local_date(now);
  if (period == Period::school_year) {
    // The school year runs from 1 August to 1 August. In January 2027 the month is below 8, so it
    // began in 2026 and ends in 2027.
    const int first_year = today.month >= 8 ? today.year : today.year - 1;
    return {local_midnight({first_year, 8, 1}), local_midnight({first_year + 1, 8, 1})};
  }
  const CivilDate monday = add_days(today, 1 - iso_weekday(today));
  // Four weeks are the current one and the three before it. On Monday 2027-01-04 the span runs
  // from 2026-12-14 to 2027-01-11.
  const int weeks_back = period == Period::week ? 0 : 3;
  // Both ends are found by calendar day and then turned into local midnight, because a week with a
  // clock change is not 7 * 24 hours long.
  return {local_midnight(add_days(monday, -7 * weeks_back)), local_midnight(add_days(monday, 7))};
}

std::string classes_url() { return std::string(base); }
std::string stylesheet_url() { return under("stil.css"); }
std::string live_script_url() { return under("live.js"); }
std::string privacy_url() { return under("datenschutz"); }
std::string login_url() { return under("anmelden"); }
std::string logout_url() { return under("abmelden"); }
std::string logout_everywhere_url() { return under("ueberall-abmelden"); }
std::string new_class_url() { return under("klassen/neu"); }
std::string create_class_url() { return under("klassen"); }
std::string delete_all_url() { return under("alles-loeschen"); }

// The ids in these paths are plain numbers and need no percent-encoding.
std::string class_url(int64_t class_id) { return under("klassen/") + n(class_id); }
std::string drill_url(int64_t class_id, Drill drill) {
  return class_url(class_id) + "/uebung/" + std::string(drill_name(drill));
}
// Writes the period out even when it is the school year, which parse_period would also assume
// without it.
std::string drill_url(int64_t class_id, Drill drill, Period period) {
  return drill_url(class_id, drill) + "?" + std::string(period_parameter) + "=" + std::string(period_name(period));
}
std::string export_url(int64_t class_id) { return class_url(class_id) + "/export.csv"; }
std::string events_url(int64_t class_id) { return class_url(class_id) + "/ereignisse"; }
std::string join_url(int64_t class_id) { return class_url(class_id) + "/beitritt"; }
std::string add_child_url(int64_t class_id) { return class_url(class_id) + "/kinder"; }
std::string revoke_device_url(int64_t class_id, int64_t device_id) {
  return class_url(class_id) + "/geraete/" + n(device_id) + "/sperren";
}
std::string rename_device_url(int64_t class_id, int64_t device_id) {
  return class_url(class_id) + "/geraete/" + n(device_id) + "/name";
}
std::string share_class_url(int64_t class_id) { return class_url(class_id) + "/teilen"; }
std::string unshare_class_url(int64_t class_id) { return class_url(class_id) + "/nicht-mehr-teilen"; }
std::string class_delete_url(int64_t class_id) { return class_url(class_id) + "/loeschen"; }

std::string child_url(int64_t child_id) { return under("kinder/") + n(child_id); }
std::string child_page_url(int64_t child_id, const std::optional<PageCursor>& cursor) {
  std::string url = child_url(child_id);
  // Without a cursor the plain child URL stands for the first page. A cursor holds only digits and
  // dashes, so it goes into the query unescaped.
  if (!cursor) return url;
  url += '?';
  url += cursor->side == PageSide::newer ? newer_parameter : older_parameter;
  return url + "=" + format_run_cursor(cursor->at);
}
std::string child_data_url(int64_t child_id) { return child_url(child_id) + "/auskunft.json"; }
std::string child_delete_url(int64_t child_id) { return child_url(child_id) + "/loeschen"; }

std::string run_log_url(int64_t run_id) { return under("laeufe/") + n(run_id) + "/protokoll"; }

namespace {

// The views point into the URL given to split_url and are valid only as long as that text lives.
struct UrlParts {
  std::string_view before;  // "http://" and any user part
  std::string_view host;    // without brackets
  std::string_view after;   // ":8080/..."
};

std::optional<UrlParts> split_url(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  size_t start = scheme + 3;
  // The authority ends at the first '/', '?' or '#'. A ':' or '@' later in the path or query must
  // not be taken for a port or a user part.
  const size_t authority_end = std::min(url.find_first_of("/?#", start), url.size());
  const size_t at = url.substr(0, authority_end).rfind('@');
  // Skips the user part before the search for ':', since a password is also set off by a colon.
  if (at != std::string_view::npos && at >= start) start = at + 1;
  if (start < url.size() && url[start] == '[') {
    const size_t close = url.find(']', start);
    // The closing bracket has to lie within the authority, not somewhere in the path.
    if (close == std::string_view::npos || close > authority_end) return std::nullopt;
    // The brackets are in none of the three parts; url_with_host puts them back where the new host
    // needs them.
    return UrlParts{url.substr(0, start), url.substr(start + 1, close - start - 1), url.substr(close + 1)};
  }
  const size_t end = std::min(url.find(':', start), authority_end);
  return UrlParts{url.substr(0, start), url.substr(start, end - start), url.substr(end)};
}

}  // namespace

bool url_names_loopback(std::string_view url) {
  const auto parts = split_url(url);
  if (!parts) return false;
  std::string host(parts->host);
  // Host names ignore case, so ASCII letters are lowered before the comparison.
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  in_addr v4{};
  // All of 127/8 is loopback, not just one address; ntohl brings the first byte to the top so the
  // shift can isolate it.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // An IPv4 address mapped into IPv6 keeps its four bytes at 12 to 15, so byte 12 is the one to
    // compare with 127.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

std::string url_with_host(std::string_view url, std::string_view host) {
  const auto parts = split_url(url);
  // A text without "://" or with a broken bracket comes back unchanged.
  if (!parts) return std::string(url);
  // A colon marks the host as an IPv6 address, which needs brackets to keep its colons apart from
  // the port's. The host must therefore come without a port; the old port stays in the part after
  // it.
  const bool v6 = host.find(':') != std::string_view::npos;
  std::string out(parts->before);
  out += v6 ? "[" + std::string(host) + "]" : std::string(host);
  return out.append(parts->after);
}

std::vector<std::string> machine_addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  // Takes ownership only after getifaddrs has succeeded, and frees the list on every way out. The
  // entries are used only within this function.
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(list, &freeifaddrs);
  std::vector<std::string> v4;
  std::vector<std::string> v6;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An interface can be listed without an address, so the pointer is tested before its family is
    // read.
    if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      const uint32_t host = ntohl(address->sin_addr.s_addr);
      // Loopback and link-local (169.254/16, no DHCP answer) reach no tablet.
      if ((host >> 24) == 127 || (host >> 16) == 0xA9FE) continue;
      if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) v4.emplace_back(text);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      // A link-local address needs its interface named in the URL.
      if (IN6_IS_ADDR_LOOPBACK(&address->sin6_addr) || IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr)) continue;
      if (inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text)) v6.emplace_back(text);
    }
  }
  for (auto* list_of : {&v4, &v6}) {
    // unique removes only equal neighbours, so the sort has to come first. It compares text, not
    // numbers, and makes the result independent of the order of the interfaces.
    std::sort(list_of->begin(), list_of->end());
    list_of->erase(std::unique(list_of->begin(), list_of->end()), list_of->end());
  }
  // IPv4 addresses come first, so a caller that takes the first entry gets IPv6 only when there is
  // no IPv4.
  v4.insert(v4.end(), v6.begin(), v6.end());
  return v4;
}

}  // namespace drills::classroom
