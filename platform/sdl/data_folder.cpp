// Where an installed program finds its data files: the data folder lies at
// a fixed place relative to the program's own folder (../share/drills in
// the GNU layout), so an install moved elsewhere as a whole still finds it.
#include <filesystem>
#include <system_error>

#include "platform/sdl/sdl_platform.h"

#ifndef DRILLS_DATA_FOLDER_FROM_PROGRAM
#define DRILLS_DATA_FOLDER_FROM_PROGRAM "../share/drills"
#endif

namespace drills {

std::string SdlPlatform::data_folder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) return {};
  return (program.parent_path() / DRILLS_DATA_FOLDER_FROM_PROGRAM).lexically_normal().string();
}

}  // namespace drills
