// What the side-by-side benchmarks share: their command lines (number
// options, and programs given as "NAME=COMMAND", the command possibly
// starting with VAR=VALUE settings), the scratch folder the programs run
// in, starting and ending a program, its first present, and the CPU time
// of a running process.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace drills::bench {

// Seconds on CLOCK_MONOTONIC, the clock of the first-present times.
inline double monotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ---- the command line ----

struct Command {
  std::string name;
  std::vector<std::string> env;
  std::vector<std::string> argv;
};

inline Command parse_command(const std::string& arg) {
  Command c;
  const auto eq = arg.find('=');
  c.name = arg.substr(0, eq);
  std::istringstream words(arg.substr(eq + 1));
  for (std::string w; words >> w;) {
    if (c.argv.empty() && w.find('=') != std::string::npos) {
      c.env.push_back(w);
    } else {
      c.argv.push_back(w);
    }
  }
  return c;
}

// An option of a benchmark's command line: "--NAME NUMBER".
struct NumberOption {
  std::string_view name;
  double* value;
};

// Sets the options found in the command line; returns the other arguments
// in their order. An option without its number ends the benchmark with
// status 2 and the usage line.
inline std::vector<std::string> read_arguments(int argc, char** argv, std::initializer_list<NumberOption> options,
                                               const char* usage) {
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const auto option =
        std::find_if(options.begin(), options.end(), [&](const NumberOption& o) { return o.name == argv[i]; });
    if (option == options.end()) {
      rest.emplace_back(argv[i]);
      continue;
    }
    char* end = nullptr;
    const double value = i + 1 < argc ? std::strtod(argv[i + 1], &end) : 0;
    if (!end || end == argv[i + 1] || *end != '\0') {
      std::fprintf(stderr, "%s needs a number\nusage: %s\n", argv[i], usage);
      std::exit(2);
    }
    *option->value = value;
    ++i;
  }
  return rest;
}

// The path of an existing program, made absolute: the programs run in a
// scratch folder. One that is not there ends the benchmark with status 2.
inline std::string absolute_program(const std::string& path) {
  char* found = realpath(path.c_str(), nullptr);
  if (!found) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(2);
  }
  std::string absolute = found;
  std::free(found);
  return absolute;
}

// The programs of a command line, each "NAME=COMMAND".
inline std::vector<Command> read_programs(const std::vector<std::string>& args) {
  std::vector<Command> programs;
  for (const auto& arg : args) {
    Command c = parse_command(arg);
    if (c.argv.empty()) {
      std::fprintf(stderr, "%s: no command (NAME=COMMAND)\n", arg.c_str());
      std::exit(2);
    }
    c.argv[0] = absolute_program(c.argv[0]);
    programs.push_back(std::move(c));
  }
  return programs;
}

// ---- the programs ----

// A fresh folder under /tmp for the programs' files (dayquiz's log), gone
// with all in it at the end.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name) {
    std::string pattern = "/tmp/" + name + ".XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::fprintf(stderr, "%s: no scratch folder (%s)\n", name.c_str(), std::strerror(errno));
      std::exit(2);
    }
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Child {
  pid_t pid = -1;
  int first_present = -1;  // read end of the first-present pipe, or -1
  double started = 0;      // monotonic() just before the fork
};

// Starts `c` in `folder`, its output and errors to /dev/null. With
// `report_first_present`, the child writes the time of its first present
// into a pipe (DRILLS_FIRST_PRESENT_FD names its write end).
inline Child start(const Command& c, const std::string& folder, bool report_first_present) {
  int fds[2] = {-1, -1};
  if (report_first_present && pipe(fds) != 0) {
    std::perror("pipe");
    std::exit(2);
  }
  Child child;
  child.started = monotonic();
  child.pid = fork();
  if (child.pid < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (child.pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    for (const auto& e : c.env) putenv(const_cast<char*>(e.c_str()));
    if (report_first_present) {
      close(fds[0]);
      setenv("DRILLS_FIRST_PRESENT_FD", std::to_string(fds[1]).c_str(), 1);
    }
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (report_first_present) {
    close(fds[1]);
    child.first_present = fds[0];
  }
  return child;
}

// The monotonic() time of the child's first present, or -1 where none came
// within 20 seconds.
inline double first_present(const Child& c) {
  pollfd pfd{c.first_present, POLLIN, 0};
  if (poll(&pfd, 1, 20000) != 1) return -1;
  char buf[64] = {};
  if (read(c.first_present, buf, sizeof buf - 1) <= 0) return -1;
  return std::atof(buf);
}

// Ends the child with `signal` (SIGKILL after 5 seconds); returns its peak
// RSS in MiB.
inline double end(Child& c, int signal) {
  kill(c.pid, signal);
  int status = 0;
  rusage ru{};
  pid_t ended = 0;
  for (int tries = 0; tries < 500 && (ended = wait4(c.pid, &status, WNOHANG, &ru)) == 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    kill(c.pid, SIGKILL);
    wait4(c.pid, &status, 0, &ru);
  }
  if (c.first_present >= 0) close(c.first_present);
  c.first_present = -1;
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// CPU time of all threads of a process, in seconds.
inline double cpu_seconds(pid_t pid) {
  double total = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(dir + "/" + e->d_name + "/schedstat");
    double ns = 0;
    if (f >> ns) total += ns * 1e-9;
  }
  closedir(d);
  return total;
}

}  // namespace drills::bench
