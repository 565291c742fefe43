// Where sumquiz looks for its picture: the current directory first, then the
// installed data folder; when neither has it, error 53 with a German line
// naming the file and both folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/virtual/virtual_platform.h"
#include "program_end.h"
#include "services/console.h"
#include "services/explanations.h"
#include "sumquiz/picture_search.h"
#include "work_dir.h"

namespace drills::sumquiz {
namespace {

namespace fs = std::filesystem;
using drills::testing::end_of;
using drills::testing::write_file;

enum class Entry { none, file, directory };

void make(const fs::path& path, Entry entry) {
  if (entry == Entry::file) write_file(path, "\xFD");
  if (entry == Entry::directory) fs::create_directories(path);
}

struct SearchCase {
  const char* name;
  Entry here;         // bild.dat in the current directory
  Entry installed;    // bild.dat in the data folder
  bool data_folder;   // the platform knows a data folder
  const char* found;  // "here", "installed", or nullptr for error 53
};

class PictureSearch : public ::testing::TestWithParam<SearchCase> {
 protected:
  drills::testing::WorkDir dir;
  VirtualPlatform platform;
  Console console{platform};
};

TEST_P(PictureSearch, FindsTheFirstPlaceThatHasIt) {
  const SearchCase& c = GetParam();
  const fs::path data = dir.path() / "installed" / "share" / "drills";
  fs::create_directories(data);
  make("bild.dat", c.here);
  make(data / "bild.dat", c.installed);
  const std::string folder = c.data_folder ? data.string() : std::string();

  if (c.found) {
    const std::string expected = std::string(c.found) == "here" ? "bild.dat" : (data / "bild.dat").string();
    EXPECT_EQ(find_picture(console, "bild.dat", folder), expected);
  } else {
    EXPECT_EQ(end_of(platform, [&] { find_picture(console, "bild.dat", folder); }), 53);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, PictureSearch,
    ::testing::Values(SearchCase{"OnlyHere", Entry::file, Entry::none, true, "here"},
                      SearchCase{"HereWinsOverTheInstalledOne", Entry::file, Entry::file, true, "here"},
                      // load_picture then reports 75 for the directory, as before
                      SearchCase{"ADirectoryHereIsNotPassedOver", Entry::directory, Entry::file, true, "here"},
                      SearchCase{"OnlyInstalled", Entry::none, Entry::file, true, "installed"},
                      SearchCase{"Nowhere", Entry::none, Entry::none, true, nullptr},
                      SearchCase{"NoDataFolderAndNotHere", Entry::none, Entry::file, false, nullptr}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(PictureSearchError, KeepsTheErrorLineAndNamesTheFileAndTheFolders) {
  drills::testing::WorkDir dir;
  VirtualPlatform platform;
  Console console(platform);
  const unsigned line = __LINE__ + 1;
  EXPECT_EQ(end_of(platform, [&] { find_picture(console, "bild.dat", "/opt/drills/share/drills"); }), 53);
  EXPECT_EQ(platform.error_line(), "Error 53 at pgm-ctr: " + std::to_string(line));
  const std::string here = (fs::current_path() / "bild.dat").string();
  EXPECT_EQ(platform.error_explanation(), explain_error(53, here + ", /opt/drills/share/drills/bild.dat"));

  VirtualPlatform bare;
  Console bare_console(bare);
  end_of(bare, [&] { find_picture(bare_console, "bild.dat", ""); });
  EXPECT_EQ(bare.error_explanation(), explain_error(53, here));
}

}  // namespace
}  // namespace drills::sumquiz
