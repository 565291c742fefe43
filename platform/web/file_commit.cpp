#include "platform/web/file_commit.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <vector>

#include "platform/web/web_platform.h"
#include "services/log.h"

namespace drills::detail {

namespace {

WebPlatform* committer = nullptr;
FileCalls plain_calls = system_file_calls;
std::vector<int> written_fds;  // open for writing: their close commits

int open_noting(const char* path, int flags, mode_t mode) {
  const int fd = plain_calls.open(path, flags, mode);
  if (fd >= 0 && (flags & O_ACCMODE) != O_RDONLY) written_fds.push_back(fd);
  return fd;
}

int close_committing(int fd) {
  const auto found = std::find(written_fds.begin(), written_fds.end(), fd);
  const bool written = found != written_fds.end();
  if (written) written_fds.erase(found);
  const int result = plain_calls.close(fd);
  // A close while an exception unwinds (a file released by its destructor)
  // must not wait: the page commits once more when the program has ended.
  if (result != 0 || !written || !committer || std::uncaught_exceptions() > 0) return result;
  if (const int error = committer->sync_files()) {
    errno = error;
    return -1;
  }
  return 0;
}

}  // namespace

void commit_files_on_close(WebPlatform* platform) {
  if (platform && !committer) {
    plain_calls = file_calls;
    file_calls.open = open_noting;
    file_calls.close = close_committing;
  } else if (!platform && committer) {
    file_calls.open = plain_calls.open;
    file_calls.close = plain_calls.close;
  }
  committer = platform;
  written_fds.clear();
}

}  // namespace drills::detail
