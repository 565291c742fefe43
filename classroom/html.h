// Building HTML with every value escaped unless it is already markup. The
// pages put values into a template, html("<a href=\"{}\">{}</a>", url, name):
// a string goes in escaped, an Html as it is. Html comes only from html()
// itself or from Html::trusted() on a literal, so markup that skips the
// escaping is visible where it is written.
#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "classroom/text.h"

namespace drills::classroom {

class Html {
 public:
  Html() = default;

  // Text known while compiling: a literal, never text from outside.
  class Literal {
   public:
    template <class S>
    requires std::convertible_to<const S&, std::string_view>
    consteval Literal(const S& text) : text_(text) {}
    std::string_view text() const { return text_; }

   private:
    std::string_view text_;
  };

  // Markup written into the program.
  static Html trusted(Literal markup) { return Html(std::string(markup.text())); }

  const std::string& str() const& { return markup_; }
  std::string str() && { return std::move(markup_); }
  bool empty() const { return markup_.empty(); }

  Html& operator+=(const Html& more) {
    markup_ += more.markup_;
    return *this;
  }
  friend Html operator+(Html left, const Html& right) { return left += right; }
  friend bool operator==(const Html&, const Html&) = default;

 private:
  explicit Html(std::string markup) : markup_(std::move(markup)) {}

  template <class... Args>
  friend class HtmlBuilder;

  std::string markup_;
};

namespace detail {

// Counts the template's "{}"; a lone brace is a mistake, caught while
// compiling.
consteval size_t html_slot_count(std::string_view text) {
  size_t slots = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      if (i + 1 >= text.size() || text[i + 1] != '}') throw "a '{' in an HTML template must be the slot \"{}\"";
      ++slots;
      ++i;
    } else if (text[i] == '}') {
      throw "a '}' in an HTML template must close the slot \"{}\"";
    }
  }
  return slots;
}

template <class T>
concept HtmlNumber = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                     !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

inline void append_value(std::string& out, std::string_view text) { out += html_escape(text); }
inline void append_value(std::string& out, const Html& markup) { out += markup.str(); }
template <HtmlNumber T>
void append_value(std::string& out, T number) {
  out += std::to_string(number);
}

}  // namespace detail

// What may fill a slot: text (escaped), markup (kept) or a whole number.
template <class T>
concept HtmlValue = std::convertible_to<const T&, std::string_view> || std::same_as<std::remove_cvref_t<T>, Html> ||
    detail::HtmlNumber<std::remove_cvref_t<T>>;

// A template whose slots match its values in number, checked while
// compiling.
template <class... Args>
class HtmlTemplate {
 public:
  template <class S>
  requires std::convertible_to<const S&, std::string_view>
  consteval HtmlTemplate(const S& text) : text_(text) {
    if (detail::html_slot_count(text_) != sizeof...(Args)) throw "the HTML template's slots and values differ";
  }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

template <class... Args>
class HtmlBuilder {
 public:
  static Html build(std::string_view text, const Args&... args) {
    std::string out;
    out.reserve(text.size() + 16 * sizeof...(Args));
    size_t at = 0;
    [[maybe_unused]] auto fill = [&](const auto& value) {
      size_t slot = text.find("{}", at);
      out.append(text, at, slot - at);
      detail::append_value(out, value);
      at = slot + 2;
    };
    (fill(args), ...);
    out.append(text, at);
    return Html(std::move(out));
  }
};

template <HtmlValue... Args>
Html html(HtmlTemplate<std::type_identity_t<Args>...> pattern, const Args&... args) {
  return HtmlBuilder<Args...>::build(pattern.text(), args...);
}

}  // namespace drills::classroom
