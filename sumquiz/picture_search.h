// Where sumquiz finds its picture file: in the current directory, as it
// always did, and else in the installed data folder.
#pragma once

#include <string>
#include <string_view>

#include "platform/source_location.h"

namespace drills {
class Console;
}

namespace drills::sumquiz {

// The name to load `file_name` by: the name itself when the current
// directory has the file (or has something of that name that load_picture
// will report on), else the file in `data_folder` when that has it. When
// neither has it, an error stop with 53 whose explanation names the
// file and the folders searched.
std::string find_picture(Console& console, std::string_view file_name, std::string_view data_folder,
                         SourceLocation where = SourceLocation::current());

}  // namespace drills::sumquiz
