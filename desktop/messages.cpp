#include "desktop/messages.h"

#include <libintl.h>

#include <clocale>
#include <filesystem>
#include <system_error>

#ifndef DRILLS_TEXT_DOMAIN
#define DRILLS_TEXT_DOMAIN "drills"
#endif
// Where the catalogs lie relative to the program's folder: installed, and
// in the build tree, where the programs lie at its top.
#ifndef DRILLS_CATALOGS_FROM_PROGRAM
#define DRILLS_CATALOGS_FROM_PROGRAM "../share/locale"
#endif
#define DRILLS_CATALOGS_IN_BUILD_TREE "share/locale"

namespace drills::desktop {

namespace detail {

std::string catalog_folder(const std::string& program) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(program).parent_path();
  for (const char* relative : {DRILLS_CATALOGS_FROM_PROGRAM, DRILLS_CATALOGS_IN_BUILD_TREE}) {
    std::error_code error;
    const fs::path candidate = (folder / relative).lexically_normal();
    if (fs::is_directory(candidate, error)) return candidate.string();
  }
  return {};
}

}  // namespace detail

void use_user_language() {
  // Messages only: LC_NUMERIC, say, would put a comma into the numbers the
  // logs write.
  if (!std::setlocale(LC_MESSAGES, "")) return;
  std::error_code error;
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  const std::string folder = error ? std::string() : detail::catalog_folder(program);
  if (!folder.empty()) bindtextdomain(DRILLS_TEXT_DOMAIN, folder.c_str());
  // The character set stays the "C" locale's, whose gettext would make the
  // umlauts question marks; the messages go out as UTF-8 as they are.
  bind_textdomain_codeset(DRILLS_TEXT_DOMAIN, "UTF-8");
}

}  // namespace drills::desktop
