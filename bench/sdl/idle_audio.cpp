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

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "processes.h"

namespace {

using namespace drills::bench;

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

// The change of each thread from `before` to now, and of the whole
// process, over `elapsed` seconds.
void report(const std::string& name, const std::map<std::string, ThreadSample>& before, pid_t pid, double elapsed) {
  const auto after = sample(pid);
  if (after.empty()) {
    std::printf("%-34s  ended early\n", name.c_str());
    return;
  }
  double cpu = 0, wakeups = 0;
  std::vector<std::string> lines;
  for (const auto& [tid, t] : after) {
    const auto was = before.find(tid);
    const double c = t.cpu_seconds - (was != before.end() ? was->second.cpu_seconds : 0);
    const double w = static_cast<double>(t.switches - (was != before.end() ? was->second.switches : 0));
    cpu += c;
    wakeups += w;
    char line[128];
    std::snprintf(line, sizeof line, "  %-32s %10.3f %12.1f", t.name.c_str(), 100 * c / elapsed, w / elapsed);
    lines.push_back(line);
  }
  std::printf("%-34s %10.3f %12.1f\n", name.c_str(), 100 * cpu / elapsed, wakeups / elapsed);
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  double settle = 4, seconds = 20;
  const auto programs = read_programs(read_arguments(argc, argv, {{"--settle", &settle}, {"--seconds", &seconds}},
                                                     "sdl_idle_audio [--settle SECONDS] [--seconds SECONDS] "
                                                     "NAME=COMMAND..."));
  const ScratchFolder folder("sdl_idle_audio");
  std::vector<Child> children;
  for (const auto& p : programs) children.push_back(start(p, folder.path(), false));
  std::this_thread::sleep_for(std::chrono::duration<double>(settle));
  std::vector<std::map<std::string, ThreadSample>> before;
  for (const auto& c : children) before.push_back(sample(c.pid));
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("over %.0f s, after %.0f s of settling, side by side:\n", elapsed, settle);
  std::printf("%-34s %10s %12s\n", "program / thread", "% of core", "wakeups/s");
  for (size_t i = 0; i < children.size(); ++i) report(programs[i].name, before[i], children[i].pid, elapsed);
  for (auto& c : children) end(c, SIGINT);
  return 0;
}
