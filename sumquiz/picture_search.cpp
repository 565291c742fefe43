#include "sumquiz/picture_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "services/console.h"
#include "services/explanations.h"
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

}  // namespace

std::string find_picture(Console& console, std::string_view file_name, std::string_view data_folder,
                         SourceLocation where) {
  std::string here(file_name);
  if (!absent(here)) return here;
  if (!data_folder.empty()) {
    std::string installed = std::string(data_folder) + "/" + here;
    if (!absent(installed)) return installed;
  }

  // The explanation names every place searched, with its full path.
  std::string searched = full_path(here);
  if (!data_folder.empty()) searched += ", " + full_path(std::string(data_folder) + "/" + here);
  console.stop_with_file_error(error_picture_not_found, searched, where);
}

}  // namespace drills::sumquiz
