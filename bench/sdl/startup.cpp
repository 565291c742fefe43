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
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "processes.h"

namespace {

using namespace drills::bench;

struct Program : Command {
  std::vector<double> start_ms;
  std::vector<double> rss_mib;
};

void start_up_and_memory(std::vector<Program>& programs, int runs, const std::string& folder) {
  for (int r = 0; r < runs; ++r) {
    for (auto& p : programs) {
      Child c = start(p, folder, true);
      const double presented = first_present(c);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const double rss = end(c, SIGINT);
      if (presented < 0) {
        std::fprintf(stderr, "%s: no first present\n", p.name.c_str());
        continue;
      }
      p.start_ms.push_back((presented - c.started) * 1000);
      p.rss_mib.push_back(rss);
    }
  }
  std::printf("%-28s %12s %12s %12s\n", "program", "start ms", "(min-max)", "peak RSS MiB");
  for (const auto& p : programs) {
    const auto [lo, hi] = std::minmax_element(p.start_ms.begin(), p.start_ms.end());
    std::printf("%-28s %12.1f %5.1f-%-6.1f %12.1f\n", p.name.c_str(), median(p.start_ms), p.start_ms.empty() ? 0 : *lo,
                p.start_ms.empty() ? 0 : *hi, median(p.rss_mib));
  }
}

void idle_cpu(const std::vector<Program>& programs, double seconds, const std::string& folder) {
  std::vector<Child> children;
  for (const auto& p : programs) children.push_back(start(p, folder, true));
  for (const auto& c : children) first_present(c);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::vector<double> before;
  for (const auto& c : children) before.push_back(cpu_seconds(c.pid));
  const double t0 = monotonic();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double elapsed = monotonic() - t0;
  std::printf("\nidle CPU over %.0f s, all programs running side by side:\n", elapsed);
  for (size_t i = 0; i < children.size(); ++i) {
    const double used = cpu_seconds(children[i].pid) - before[i];
    std::printf("%-28s %8.3f%% of one core (%.1f ms)\n", programs[i].name.c_str(), 100 * used / elapsed, used * 1000);
  }
  for (auto& c : children) end(c, SIGINT);
}

}  // namespace

int main(int argc, char** argv) {
  double runs = 5, idle = 20;
  const auto args = read_arguments(argc, argv, {{"--runs", &runs}, {"--idle", &idle}},
                                   "sdl_startup [--runs N] [--idle SECONDS] NAME=COMMAND...");
  std::vector<Program> programs;
  for (Command& c : read_programs(args)) programs.push_back({std::move(c), {}, {}});
  const ScratchFolder folder("sdl_startup");
  start_up_and_memory(programs, static_cast<int>(runs), folder.path());
  if (idle > 0) idle_cpu(programs, idle, folder.path());
  return 0;
}
