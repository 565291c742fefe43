// What the audio path costs while nothing sounds: the CPU time and the
// wakeups (voluntary context switches) of every thread of programs waiting
// side by side, e.g. dayquiz at question 1 with SDL's disk audio driver
// beside a bare SDL window that opens no audio device. Each program is one
// argument "NAME=COMMAND", the command possibly starting with VAR=VALUE
// settings:
//
//   sdl_idle_audio [--settle SECONDS] [--seconds SECONDS] 'bare=./sdl_bare_window' ...
//
// All start together in a scratch folder; after --settle seconds (long
// enough for the drill to close its idle device) the threads are sampled
// over --seconds.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "processes.h"

namespace {

struct Program : drills::bench::Command {
  pid_t pid = -1;
};

Program parse(const std::string& arg) {
  Program p;
  static_cast<drills::bench::Command&>(p) = drills::bench::parse_command(arg);
  return p;
}

void launch(Program& p, const std::string& dir) {
  p.pid = fork();
  if (p.pid != 0) return;
  if (chdir(dir.c_str()) != 0) _exit(126);
  for (const auto& e : p.env) putenv(const_cast<char*>(e.c_str()));
  const int null = ::open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  std::vector<char*> argv;
  for (const auto& a : p.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

struct ThreadSample {
  std::string name;
  double cpu_seconds = 0;
  long switches = 0;  // voluntary: the thread went to sleep
};

// Every thread of the process, by thread id.
std::map<std::string, ThreadSample> sample(pid_t pid) {
  std::map<std::string, ThreadSample> threads;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return threads;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = dir + "/" + e->d_name;
    ThreadSample t;
    std::ifstream comm(task + "/comm");
    std::getline(comm, t.name);
    double ns = 0;
    if (std::ifstream(task + "/schedstat") >> ns) t.cpu_seconds = ns * 1e-9;
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.switches = std::atol(line.c_str() + 24);
    }
    threads[e->d_name] = t;
  }
  closedir(d);
  return threads;
}

}  // namespace

int main(int argc, char** argv) {
  double settle = 4, seconds = 20;
  std::vector<Program> programs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--settle") == 0 && i + 1 < argc) {
      settle = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      programs.push_back(parse(argv[i]));
    }
  }
  char dir_template[] = "/tmp/sdl_idle_audio.XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  for (auto& p : programs) {
    if (char* path = realpath(p.argv[0].c_str(), nullptr)) {
      p.argv[0] = path;
      std::free(path);
    }
    launch(p, dir);
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(settle));
  std::vector<std::map<std::string, ThreadSample>> before;
  for (const auto& p : programs) before.push_back(sample(p.pid));
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("over %.0f s, after %.0f s of settling, side by side:\n", elapsed, settle);
  std::printf("%-34s %10s %12s\n", "program / thread", "% of core", "wakeups/s");
  for (size_t i = 0; i < programs.size(); ++i) {
    const auto after = sample(programs[i].pid);
    double cpu = 0, wakeups = 0;
    std::vector<std::string> lines;
    for (const auto& [tid, t] : after) {
      const auto was = before[i].find(tid);
      const double c = t.cpu_seconds - (was != before[i].end() ? was->second.cpu_seconds : 0);
      const double w = static_cast<double>(t.switches - (was != before[i].end() ? was->second.switches : 0));
      cpu += c;
      wakeups += w;
      char line[128];
      std::snprintf(line, sizeof line, "  %-32s %10.3f %12.1f", t.name.c_str(), 100 * c / elapsed, w / elapsed);
      lines.push_back(line);
    }
    if (after.empty()) {
      std::printf("%-34s  ended early\n", programs[i].name.c_str());
      continue;
    }
    std::printf("%-34s %10.3f %12.1f\n", programs[i].name.c_str(), 100 * cpu / elapsed, wakeups / elapsed);
    for (const auto& l : lines) std::printf("%s\n", l.c_str());
  }
  for (auto& p : programs) {
    kill(p.pid, SIGINT);
    int status = 0;
    for (int tries = 0; tries < 50 && waitpid(p.pid, &status, WNOHANG) == 0; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (waitpid(p.pid, &status, WNOHANG) == 0) {
      kill(p.pid, SIGKILL);
      waitpid(p.pid, &status, 0);
    }
  }
  return 0;
}
