/*
 * Stores header fields in the order they were added, matches their names without regard to ASCII
 * case, and reads parameters from URL-encoded text. Query and form parameters share one scanner,
 * which decodes keys and values with percent_decode. A lookup that finds nothing gives an empty
 * string, so for headers only has() tells a missing field from an empty one.
 */
#include "classroom/http.h"

namespace drills::classroom {

namespace {

// Folds only A to Z, by hand, so the result does not depend on the locale; other bytes must match
// exactly.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// With several fields of the same name, the first one wins.
std::string HttpHeaders::get(std::string_view name) const {
  for (const auto& [field, value] : fields_) {
    if (same_name(field, name)) return value;
  }
  return "";
}

bool HttpHeaders::has(std::string_view name) const {
  for (const auto& field : fields_) {
    if (same_name(field.first, name)) return true;
  }
  return false;
}

void HttpHeaders::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void HttpHeaders::set(std::string name, std::string value) {
  // Must come before add(), which takes `name` away and whose new field would be erased as well.
  // All fields of that name go, and the new one stands last.
  erase(name);
  add(std::move(name), std::move(value));
}

void HttpHeaders::erase(std::string_view name) {
  std::erase_if(fields_, [name](const auto& field) { return same_name(field.first, name); });
}

HttpResponse HttpHandler::refuse(const HttpRequest&, int status) {
  HttpResponse response;
  response.status = status;
  response.set_content(std::string(status_reason(status)) + "\n", "text/plain; charset=utf-8");
  return response;
}

std::string HttpRequest::query_param(std::string_view name) const { return url_encoded_param(query, name); }

std::string HttpRequest::form_param(std::string_view name) const { return url_encoded_param(body, name); }

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must be there: "%41" passes with 2 < 3 and gives 4 * 16 + 1 = 65, an "A"; "%4"
      // fails with 2 >= 2.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string url_encoded_param(std::string_view encoded, std::string_view name) {
  size_t start = 0;
  // The <= lets an empty last item, as after a trailing "&", be looked at too; after the last item
  // `start` is size + 1 and the loop ends.
  while (start <= encoded.size()) {
    size_t end = encoded.find('&', start);
    if (end == std::string_view::npos) end = encoded.size();
    std::string_view item = encoded.substr(start, end - start);
    size_t equals = item.find('=');
    auto key = percent_decode(item.substr(0, equals), true);
    // The first item with this name decides, even if its value is broken, which gives an empty
    // string. An item whose key does not decode is passed over.
    if (key && *key == name) {
      if (equals == std::string_view::npos) return "";
      return percent_decode(item.substr(equals + 1), true).value_or("");
    }
    start = end + 1;
  }
  return "";
}

std::string_view status_reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      // Codes not listed take the phrase of their class: 418 gives "Bad Request", 502 "Internal
      // Server Error", and 302 falls under "OK".
      return status < 400 ? "OK" : status < 500 ? "Bad Request" : "Internal Server Error";
  }
}

}  // namespace drills::classroom
