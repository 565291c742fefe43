// Runs a step in a child process, for what a test cannot do in its own:
// a step that may hang (the child is killed when its time is up), or one
// that must run as a user whom file permissions bind.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <type_traits>

namespace drills::testing {

struct ChildRun {
  // A hang ends the child after this long. It bounds a wait that would
  // otherwise never end; it is no measure of speed.
  unsigned seconds = 10;
  // Root writes to read-only files, so as root the child drops to nobody
  // first.
  bool unprivileged = false;
};

// What `step` returned in the child; none, with a failure, when the child
// hung or broke. Failures the step reports itself stay in the child.
template <class Result>
std::optional<Result> run_in_child(const std::function<Result()>& step, ChildRun how = {}) {
  static_assert(std::is_trivially_copyable_v<Result>, "the result crosses a pipe as bytes");
  constexpr uid_t nobody = 65534;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "no pipe";
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::alarm(how.seconds);  // SIGALRM ends a child that hangs, even inside open()
    if (how.unprivileged && ::geteuid() == 0 &&
        !(::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0)) {
      ::_exit(2);
    }
    const Result result = step();
    const bool sent = ::write(pipe_fds[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  Result result{};
  const bool got = child > 0 && ::read(pipe_fds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
  ::close(pipe_fds[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  if (child > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    ADD_FAILURE() << "the step still waited after " << how.seconds << " s";
    return std::nullopt;
  }
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the child run failed";
    return std::nullopt;
  }
  return result;
}

}  // namespace drills::testing
