// A whole headless dayquiz run, every answer right at the first try: start-up,
// nine rewards, the success and closing screens, in virtual time.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "dayquiz/dayquiz.h"
#include "platform/virtual/virtual_platform.h"

namespace {

void whole_run_all_right(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "dayquiz_bench";
  std::filesystem::create_directories(dir);
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::vector<drills::VirtualPlatform::Key> keys;
  for (char c : std::string_view("753124465xx")) keys.push_back({static_cast<uint8_t>(c), false});
  for (auto _ : state) {
    drills::VirtualPlatform platform;
    platform.script_keys(keys);
    benchmark::DoNotOptimize(drills::dayquiz::run_dayquiz(platform));
  }
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
}
BENCHMARK(whole_run_all_right)->Unit(benchmark::kMillisecond);

}  // namespace
