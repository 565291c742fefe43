// picturegen: draws sumquiz's picture of the five children and writes it in
// the picture format. Run by hand when the picture changes; the build uses
// the committed sumquiz/bild.dat.
//
//   picturegen sumquiz/bild.dat          write the picture
//   picturegen --check sumquiz/bild.dat  fail unless the file is what is drawn now

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/cli/command_line.h"
#include "tools/picturegen/picture_maker.h"

namespace drills::picturegen {

int run(const std::string& path, bool check) {
  const std::vector<uint8_t> picture = make_picture();
  if (check) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (committed != picture) {
      std::cerr << "picturegen: " << path << " is not the picture drawn now; run picturegen " << path << '\n';
      return 1;
    }
    return 0;
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
  if (!out.flush()) {
    std::cerr << "picturegen: cannot write " << path << '\n';
    return 1;
  }
  return 0;
}

}  // namespace drills::picturegen

int main(int argc, char** argv) {
  drills::cli::Command app{"Draws sumquiz's picture and writes it as a picture file."};
  std::string path;
  bool check = false;
  app.option("FILE", path, "the picture file").required();
  app.flag("--check", check, "compare FILE with the picture instead of writing it");
  if (auto status = app.parse(argc, argv)) return *status;
  try {
    return drills::picturegen::run(path, check);
  } catch (const std::exception& e) {
    std::cerr << "picturegen: " << e.what() << '\n';
    return 1;
  }
}
