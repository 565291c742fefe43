#include "services/explanations.h"

#include <filesystem>
#include <system_error>

#ifndef __EMSCRIPTEN__
#include <libintl.h>
#endif

#ifndef DRILLS_TEXT_DOMAIN
#define DRILLS_TEXT_DOMAIN "drills"
#endif

namespace drills {

const char* explanation_msgid(int error) {
  for (const ErrorExplanation& row : error_explanations) {
    if (row.error == error) return row.msgid;
  }
  return nullptr;
}

const char* translated(const char* msgid) {
#ifdef __EMSCRIPTEN__
  return msgid;
#else
  return dgettext(DRILLS_TEXT_DOMAIN, msgid);
#endif
}

std::string explain_error(int error, std::string_view file) {
  const char* msgid = explanation_msgid(error);
  if (!msgid) return {};
  std::string text = translated(msgid);
  const size_t place = text.find(explanation_file_place);
  if (place == std::string::npos) return text;
  if (file.empty()) return {};
  // A name is bytes the file system holds: a control character in it would
  // act on a terminal or on the text screen instead of being shown.
  std::string shown(file);
  for (char& c : shown) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code == 0x7F) c = '?';
  }
  return text.replace(place, explanation_file_place.size(), shown);
}

std::string full_path(std::string_view name) {
  std::string path(name);
  if (path.empty() || path.front() == '/') return path;
  std::error_code failed;
  const std::filesystem::path folder = std::filesystem::current_path(failed);
  return failed ? path : (folder / path).string();
}

}  // namespace drills
