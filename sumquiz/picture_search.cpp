#include "sumquiz/picture_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "services/console.h"
#include "sumquiz/picture.h"

namespace drills::sumquiz {

namespace {

// Only a name that is not there at all moves the search on; any other
// failure (no permission, a directory in the way) is load_picture's to
// report for the place where it happened.
bool absent(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

std::string current_folder() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

}  // namespace

std::string find_picture(Console& console, std::string_view file_name, std::string_view data_folder,
                         SourceLocation where) {
  std::string here(file_name);
  if (!absent(here)) return here;
  if (!data_folder.empty()) {
    std::string installed = std::string(data_folder) + "/" + here;
    if (!absent(installed)) return installed;
  }

  std::string explanation = "Die Bilddatei " + here + " fehlt: gesucht im aktuellen Ordner";
  if (const std::string current = current_folder(); !current.empty()) explanation += " " + current;
  if (!data_folder.empty()) explanation += " und in " + std::string(data_folder);
  explanation += ".";
  console.stop_with_error(error_picture_not_found, explanation, where);
}

}  // namespace drills::sumquiz
