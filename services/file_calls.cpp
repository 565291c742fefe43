#include "services/file_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>

namespace drills {

const FileCalls system_file_calls = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    ::read,
    ::write,
    ::lseek,
    [](int fd, struct ::stat* status) { return ::fstat(fd, status); },
    [](const char* path, struct ::stat* status) { return ::stat(path, status); },
    ::ftruncate,
    ::close,
    [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    ::readlinkat,
};

FileCalls file_calls = system_file_calls;

namespace {

struct FailureRow {
  int errno_value;
  int error;
};

// Which failure of the operating system is which error number. Whatever is
// not named here is 75, the number for a failure without one of its own.
// clang-format off
constexpr FailureRow failure_table[] = {
    {ENOENT, 76},                   // with O_CREAT: a directory of the path is missing
    {ENOTDIR, 76},                  // a part of the path is a file, so that directory is missing too
    {EACCES, 75},                   // read-only file, or the directory refuses a new file
    {EPERM, 75},                    // immutable or append-only file
    {EISDIR, 75},                   // the name is a directory
    {EROFS, 70},                    // write-protected medium
    {ETXTBSY, 70},                  // in use elsewhere
    {EBUSY, 70},
    {EMFILE, 67},                   // too many files open, in this process or in the system
    {ENFILE, 67},
#ifdef ENOMEDIUM
    {ENOMEDIUM, 71},  // drive not ready: no medium in it
#endif
    {ENODEV, 68},                // no such device
    {ENXIO, 68},
    {EIO, 72},                   // read or write fault on the medium
#ifdef EUCLEAN
    {EUCLEAN, 57},  // the file system found itself damaged: general failure of the medium
#endif
    {EBADF, 51},   // invalid handle
    {ENOSPC, 61},  // disk full, as a short write is
    {EDQUOT, 61},
};
// clang-format on

}  // namespace

int file_error(int errno_value) {
  for (const FailureRow& row : failure_table) {
    if (row.errno_value == errno_value) return row.error;
  }
  return error_access_denied;
}

ssize_t write_retrying(int fd, const void* buffer, size_t count) {
  ssize_t n;
  do n = file_calls.write(fd, buffer, count);
  while (n < 0 && errno == EINTR);
  return n;
}

int open_file(const char* path, int flags, mode_t mode) {
  // O_NONBLOCK makes open() itself return at once; O_NOCTTY keeps a
  // terminal named as a file from becoming the program's own.
  int fd;
  do fd = file_calls.open(path, flags | O_NONBLOCK | O_NOCTTY, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  const int status_flags = file_calls.fcntl(fd, F_GETFL, 0);
  if (status_flags < 0 || file_calls.fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) < 0) {
    const int error = errno;
    file_calls.close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

namespace {

// As many links in a row as the kernel follows in one name.
constexpr int most_links_followed = 40;

bool trusted_link_owner(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// The text of the link open as `link` (O_PATH), or none with errno.
std::optional<std::string> link_text(int link) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = file_calls.readlinkat(link, "", text.data(), text.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      return text;
    }
    if (text.size() >= PATH_MAX) {
      errno = ENAMETOOLONG;
      return std::nullopt;
    }
    text.resize(text.size() * 2);
  }
}

}  // namespace

int open_file_trusting_links(const char* path, int flags, mode_t mode) {
  std::string name = path;
  for (int links = 0;; ++links) {
    const int fd = open_file(name.c_str(), flags | O_NOFOLLOW, mode);
    // ELOOP: the name's last part is a link (or too many links lie on the
    // way to its folder, which the kernel follows as ever).
    if (fd >= 0 || errno != ELOOP || links == most_links_followed) return fd;
    int link;
    do link = file_calls.open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    while (link < 0 && errno == EINTR);
    if (link < 0) return -1;
    struct ::stat status {};
    std::optional<std::string> target;
    int error = 0;
    if (file_calls.fstat(link, &status) != 0) {
      error = errno;
    } else if (!S_ISLNK(status.st_mode)) {
      error = ELOOP;  // a link on the way to the folder, not in the file's place
    } else if (!trusted_link_owner(status.st_uid)) {
      error = EACCES;
    } else if (!(target = link_text(link))) {
      error = errno;
    }
    file_calls.close(link);
    if (error != 0) {
      errno = error;
      return -1;
    }
    // A relative link leads on from the link's own folder.
    const size_t slash = name.rfind('/');
    if (target->empty() || target->front() == '/' || slash == std::string::npos) {
      name = *target;
    } else {
      name = name.substr(0, slash + 1) + *target;
    }
  }
}

ssize_t read_fully(int fd, void* buffer, size_t count) {
  auto* bytes = static_cast<char*>(buffer);
  size_t got = 0;
  while (got < count) {
    const ssize_t n = file_calls.read(fd, bytes + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace drills
