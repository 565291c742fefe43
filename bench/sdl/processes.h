// What the side-by-side benchmarks share: a program given on the command
// line as "NAME=COMMAND" (the command possibly starting with VAR=VALUE
// settings), and the CPU time of a running process.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace drills::bench {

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
