#include "sumquiz/picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <string>

#include "services/console.h"
#include "services/explanations.h"
#include "services/file_calls.h"

namespace drills::sumquiz {

namespace detail {

// The load target is a 64 KiB window: bytes that would land beyond it are
// dropped rather than wrapped round to its start.
inline constexpr uint32_t window_bytes = 65536;

// Data is read and stored in pieces of this size, so each piece shows as
// soon as it is read and a large picture needs no large buffer.
inline constexpr size_t read_chunk = 4096;

// A missing file and a missing directory both give ENOENT; they differ in
// whether the directory part of the name is there.
bool directory_part_exists(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return true;  // the current directory
  const std::string dir = slash == 0 ? std::string("/") : name.substr(0, slash);
  struct stat st {};
  return drills::file_calls.stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint16_t little_endian(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace detail

void load_picture(Console& console, std::string_view file_name, SourceLocation where) {
  const auto& calls = drills::file_calls;
  const std::string name(file_name);
  // A NUL would end the name early and open some other file.
  if (name.find('\0') != std::string::npos) console.stop_with_error(error_picture_not_found, where);
  // The explanation of a failure names the file with its full path.
  const std::string shown = drills::full_path(name);
  const int fd = drills::open_file(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT && detail::directory_part_exists(name)) {
      console.stop_with_file_error(error_picture_not_found, shown, where);
    }
    // open() itself refuses a socket, or a device with nothing behind it:
    // like every file that is not a regular one, no picture.
    if (err == ENXIO || err == ENODEV) console.stop_with_file_error(error_access_denied, shown, where);
    console.stop_with_file_error(drills::file_error(err), shown, where);
  }
  auto fail = [&](int error) {
    calls.close(fd);
    console.stop_with_file_error(error, shown, where);
  };
  auto call_failed = [&] { fail(drills::file_error(errno)); };

  // A FIFO or a device is no picture, and reading one could wait for ever.
  struct ::stat status {};
  if (calls.fstat(fd, &status) != 0) call_failed();
  if (!S_ISREG(status.st_mode)) fail(error_access_denied);

  std::array<uint8_t, picture_header_size> raw{};
  const ssize_t header_bytes = drills::read_fully(fd, raw.data(), raw.size());
  if (header_bytes < 0) call_failed();
  if (header_bytes == 0 || raw[0] != picture_magic) fail(error_not_a_picture);
  if (header_bytes < picture_header_size) {  // ends inside the header: no data
    calls.close(fd);
    return;
  }
  const PictureHeader header{raw[0], detail::little_endian(&raw[1]), detail::little_endian(&raw[3]),
                             detail::little_endian(&raw[5])};

  std::array<uint8_t, detail::read_chunk> chunk{};
  uint32_t stored = 0;
  while (stored < header.length) {
    const size_t want = std::min<size_t>(chunk.size(), header.length - stored);
    const ssize_t n = drills::read_fully(fd, chunk.data(), want);
    if (n < 0) call_failed();
    const uint32_t at = header.offset + stored;
    if (at < detail::window_bytes) {
      const size_t fits = std::min<size_t>(static_cast<size_t>(n), detail::window_bytes - at);
      console.store_frame_bytes(at, std::span<const uint8_t>(chunk.data(), fits));
    }
    stored += static_cast<uint32_t>(n);
    if (static_cast<size_t>(n) < want) break;  // a short file: keep what came
  }
  calls.close(fd);
}

}  // namespace drills::sumquiz
