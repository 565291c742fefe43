// The system calls behind every file the drills open: the logs (TextFile)
// and sumquiz's picture. They all go through one table so that tests can put
// in the faults a machine does not produce on demand (a read fault, no free
// descriptors, a short write, a stat that fails).
//
// Only tests replace entries, and only while no program runs on this
// thread: swap a copy in before the run and put system_file_calls back
// after it. Nothing else may rewire the table; a platform that must act
// when a log is closed does so through Platform::file_closed.
#pragma once

#include <sys/types.h>

#include <cstddef>

struct stat;

namespace drills {

struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct ::stat* status);
  int (*stat)(const char* path, struct ::stat* status);
  int (*ftruncate)(int fd, off_t length);
  int (*close)(int fd);
  int (*fcntl)(int fd, int command, int argument);
  ssize_t (*readlinkat)(int fd, const char* path, char* buffer, size_t size);
};

// Every failure without a number of its own is 75, access refused.
inline constexpr int error_access_denied = 75;

extern const FileCalls system_file_calls;
// The calls in use: system_file_calls unless a test has swapped some.
extern FileCalls file_calls;

// The error number (51-76) of a failed call's errno.
int file_error(int errno_value);

// Opens without waiting: a FIFO with nobody at its other end, or a device
// that is not ready, is opened or refused at once instead of holding the
// program in open() for ever. Once open, reads and writes wait as usual.
// The descriptor, or -1 with errno.
int open_file(const char* path, int flags, mode_t mode);

// open_file for a file the drill writes, where a symbolic link in the
// file's own place is followed only when it belongs to the user running the
// drill or to root. Anyone else's link would make the drill write wherever
// its owner pointed it, with the rights of whoever runs the drill (root
// running a drill in a pupil's folder would overwrite its own files); the
// kernel refuses such links only in shared folders like /tmp, this refuses
// them everywhere. A link of root's is followed: root can write any file
// itself, so its links lead nowhere it could not. Each link is checked and
// read through a descriptor of the link itself, so the link followed is the
// one checked. A refused link gives EACCES, and nothing is opened.
int open_file_trusting_links(const char* path, int flags, mode_t mode);

// Reads until `count` bytes are in or the file ends: the bytes read, or -1
// with errno on a fault.
ssize_t read_fully(int fd, void* buffer, size_t count);

// Writes once, again if a signal interrupted it: the bytes stored, or -1
// with errno.
ssize_t write_retrying(int fd, const void* buffer, size_t count);

}  // namespace drills
