// Side-by-side start-up, memory and idle CPU of programs that report their
// first present on DRILLS_FIRST_PRESENT_FD (the bare window and the traced
// dayquiz). Each program is given as one argument, "NAME=COMMAND", where the
// command may start with VAR=VALUE settings.
//
//   sdl_startup [--runs N] [--idle SECONDS] 'bare=./sdl_bare_window' ...
//
// Start-up and peak RSS: N runs of each program, alternating, each ended by
// SIGINT a second after its first present. Idle CPU: all programs started
// together, then the CPU time of all their threads over SECONDS.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "processes.h"

namespace {
using drills::bench::cpu_seconds;

struct Program : drills::bench::Command {
  std::vector<double> start_ms;
  std::vector<double> rss_mib;
};

struct Child {
  pid_t pid = -1;
  int fd = -1;  // read end of the first-present pipe
  double started = 0;
};

double monotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Program parse(const std::string& arg) {
  Program p;
  static_cast<drills::bench::Command&>(p) = drills::bench::parse_command(arg);
  return p;
}

Child launch(const Program& p, const std::string& dir) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  Child c;
  c.started = monotonic();
  c.pid = fork();
  if (c.pid == 0) {
    close(fds[0]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const auto& e : p.env) putenv(const_cast<char*>(e.c_str()));
    setenv("DRILLS_FIRST_PRESENT_FD", std::to_string(fds[1]).c_str(), 1);
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& a : p.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  c.fd = fds[0];
  return c;
}

// Seconds from the fork to the child's first present, or -1.
double first_present(const Child& c) {
  pollfd pfd{c.fd, POLLIN, 0};
  if (poll(&pfd, 1, 20000) != 1) return -1;
  char buf[64] = {};
  if (read(c.fd, buf, sizeof buf - 1) <= 0) return -1;
  return std::atof(buf) - c.started;
}

// Ends the child with SIGINT; returns its peak RSS in MiB.
double stop(Child& c) {
  kill(c.pid, SIGINT);
  int status = 0;
  rusage ru{};
  wait4(c.pid, &status, 0, &ru);
  close(c.fd);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  double idle = 20;
  std::vector<Program> programs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--idle") == 0 && i + 1 < argc) {
      idle = std::atof(argv[++i]);
    } else {
      programs.push_back(parse(argv[i]));
    }
  }
  char dir_template[] = "/tmp/sdl_startup.XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  for (auto& p : programs) p.argv[0] = std::string(realpath(p.argv[0].c_str(), nullptr));

  for (int r = 0; r < runs; ++r) {
    for (auto& p : programs) {
      Child c = launch(p, dir);
      const double s = first_present(c);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const double rss = stop(c);
      if (s < 0) {
        std::fprintf(stderr, "%s: no first present\n", p.name.c_str());
        continue;
      }
      p.start_ms.push_back(s * 1000);
      p.rss_mib.push_back(rss);
    }
  }
  std::printf("%-28s %12s %12s %12s\n", "program", "start ms", "(min-max)", "peak RSS MiB");
  for (const auto& p : programs) {
    const auto [lo, hi] = std::minmax_element(p.start_ms.begin(), p.start_ms.end());
    std::printf("%-28s %12.1f %5.1f-%-6.1f %12.1f\n", p.name.c_str(), median(p.start_ms), p.start_ms.empty() ? 0 : *lo,
                p.start_ms.empty() ? 0 : *hi, median(p.rss_mib));
  }

  if (idle > 0) {
    std::vector<Child> children;
    for (const auto& p : programs) children.push_back(launch(p, dir));
    for (const auto& c : children) first_present(c);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<double> before;
    for (const auto& c : children) before.push_back(cpu_seconds(c.pid));
    const double t0 = monotonic();
    std::this_thread::sleep_for(std::chrono::duration<double>(idle));
    const double elapsed = monotonic() - t0;
    std::printf("\nidle CPU over %.0f s, all programs running side by side:\n", elapsed);
    for (size_t i = 0; i < children.size(); ++i) {
      const double used = cpu_seconds(children[i].pid) - before[i];
      std::printf("%-28s %8.3f%% of one core (%.1f ms)\n", programs[i].name.c_str(), 100 * used / elapsed, used * 1000);
    }
    for (auto& c : children) stop(c);
  }
  return 0;
}
