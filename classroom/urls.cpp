#include "classroom/urls.h"

#include <charconv>

namespace drills::classroom {

namespace {

constexpr std::string_view base = "/lehrkraft/";

std::string under(std::string_view path) { return std::string(base).append(path); }

std::string n(int64_t value) { return std::to_string(value); }

template <class T>
std::optional<T> whole_number(std::string_view text) {
  // from_chars takes a leading "-" but neither "+" nor blanks; "-0" and
  // leading zeros would give a second spelling of one cursor.
  if (text.empty()) return std::nullopt;
  std::string_view digits = text.front() == '-' ? text.substr(1) : text;
  if (digits.empty() || (digits.front() == '0' && (digits.size() > 1 || text.front() == '-'))) return std::nullopt;
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string format_run_cursor(const RunCursor& cursor) { return n(cursor.ended) + "-" + n(cursor.id); }

std::optional<RunCursor> parse_run_cursor(std::string_view text) {
  size_t dash = text.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  auto ended = whole_number<Millis>(text.substr(0, dash));
  auto id = whole_number<int64_t>(text.substr(dash + 1));
  if (!ended || !id || *id <= 0) return std::nullopt;
  return RunCursor{*ended, *id};
}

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

std::string classes_url() { return std::string(base); }
std::string stylesheet_url() { return under("stil.css"); }
std::string privacy_url() { return under("datenschutz"); }
std::string login_url() { return under("anmelden"); }
std::string logout_url() { return under("abmelden"); }
std::string logout_everywhere_url() { return under("ueberall-abmelden"); }
std::string new_class_url() { return under("klassen/neu"); }
std::string create_class_url() { return under("klassen"); }
std::string delete_all_url() { return under("alles-loeschen"); }

std::string class_url(int64_t class_id) { return under("klassen/") + n(class_id); }
std::string drill_url(int64_t class_id, Drill drill) {
  return class_url(class_id) + "/uebung/" + std::string(drill_name(drill));
}
std::string export_url(int64_t class_id) { return class_url(class_id) + "/export.csv"; }
std::string join_url(int64_t class_id) { return class_url(class_id) + "/beitritt"; }
std::string add_child_url(int64_t class_id) { return class_url(class_id) + "/kinder"; }
std::string revoke_device_url(int64_t class_id, int64_t device_id) {
  return class_url(class_id) + "/geraete/" + n(device_id) + "/sperren";
}
std::string class_delete_url(int64_t class_id) { return class_url(class_id) + "/loeschen"; }

std::string child_url(int64_t child_id) { return under("kinder/") + n(child_id); }
std::string child_page_url(int64_t child_id, const std::optional<PageCursor>& cursor) {
  std::string url = child_url(child_id);
  if (!cursor) return url;
  url += '?';
  url += cursor->side == PageSide::newer ? newer_parameter : older_parameter;
  return url + "=" + format_run_cursor(cursor->at);
}
std::string child_data_url(int64_t child_id) { return child_url(child_id) + "/auskunft.json"; }
std::string child_delete_url(int64_t child_id) { return child_url(child_id) + "/loeschen"; }

std::string run_log_url(int64_t run_id) { return under("laeufe/") + n(run_id) + "/protokoll"; }

}  // namespace drills::classroom
