// The class server as a school meets it: the real classroom program on
// SQLite (a file in a temporary folder) and on PostgreSQL (a server of its
// own, started as the tests start it, but with fsync on), side by side in
// one run, each measure taken of every server in turns (A B A B):
//  - a burst: 200 devices (--devices), each with its own token from a real
//    join, send one run each at the same moment and keep their
//    connections open as a browser does; latencies, and when all had their
//    answer;
//  - uploads: the same devices send 25 runs each (--runs-per-device) back
//    to back on their keep-alive connections, all at once; uploads per
//    second, median and 99th-percentile latency;
//  - the class page of 30 children with 200 runs each (sent through the
//    API first), as the server serves it to a logged-in teacher: the median
//    of many requests;
//  - at rest: RSS and CPU of each server over 10 s (--rest-seconds) after
//    the start, after the uploads and after all the load;
//  - hostile clients (SQLite servers): a fresh device's upload while 100
//    connections send their heads a byte every 2 s, and while 300
//    connections stay silent; the peak RSS while 4 requests of 1,000,000
//    header fields come in; RSS at rest after each;
//  - the web app's files (index.html, a drill's .js and .wasm, gzip where
//    the twin is there) from 16 and 200 keep-alive connections for
//    --web-seconds, against Debian's nginx serving the same folder.
// --db-connections 8,32 runs a server of each back-end for each count,
// --compare LABEL=PROGRAM one of another build beside this build's.
// bench/classroom/run.sh builds and runs it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <latch>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <pqxx/pqxx>

#include "backends.h"
#include "classroom/sql.h"
#include "server_process.h"
#include "store_fixture.h"

namespace drills::classroom::bench {

namespace {

using namespace drills::classroom::testing;
using Clock = std::chrono::steady_clock;

struct Options {
  int devices = 200;
  int runs_per_device = 25;
  int bursts = 3;
  int rounds = 2;
  int rest_seconds = 10;
  int page_requests = 200;
  int page_children = 30;
  int page_runs_per_child = 200;
  int web_seconds = 5;
  // The servers' --db-connections: one server of each back-end for each,
  // all measured in turns. Empty: the program's default.
  std::vector<int> threads;
  // Other builds of the program (LABEL=PROGRAM), each run beside this
  // build's on each back-end, to compare a change.
  std::vector<std::pair<std::string, std::string>> compared;
  bool postgresql = true;
};
Options options;

const char* const usage =
    "classroom_bench [--devices N] [--runs-per-device N] [--bursts N] [--rounds N] [--rest-seconds N]\n"
    "                [--page-requests N] [--web-seconds N]\n"
    "                [--db-connections N[,N...]] [--compare LABEL=PROGRAM]... [--sqlite-only]\n"
    "                [GOOGLE BENCHMARK OPTION...]";

const std::string teacher = "Frau Berg";
const std::string password = "ein langes Passwort";

// One back-end with its running server, its two classes (the load's and
// the class page's) and their join secrets.
struct Backend {
  std::string name;
  std::string url;
  std::unique_ptr<ServerProcess> server;
  std::string load_secret;
  std::string page_secret;
  std::vector<JoinedDevice> load_devices;  // joined at the first round
  bool page_filled = false;
  std::string cookie;
  int64_t page_class = 0;
};
std::vector<std::unique_ptr<Backend>> backends;

// ---- the process seen from /proc ----

struct ProcessSample {
  double cpu_seconds = 0;   // utime + stime
  double minor_faults = 0;  // minflt
  double rss_mib = 0;       // VmRSS
  double peak_rss_mib = 0;  // VmHWM
};

ProcessSample sample(pid_t pid) {
  ProcessSample s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The name in parentheses may hold blanks; the fields after it start
  // with the state (field 3).
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 10) s.minor_faults = std::stod(field);
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  s.cpu_seconds = (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line)) {
    auto kib = [&](const char* key) { return std::stod(line.substr(std::string_view(key).size())) / 1024.0; };
    if (line.starts_with("VmRSS:")) s.rss_mib = kib("VmRSS:");
    if (line.starts_with("VmHWM:")) s.peak_rss_mib = kib("VmHWM:");
  }
  return s;
}

double percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t at = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(at, sorted.size() - 1)];
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ---- what the summary prints at the end ----

std::mutex summary_mutex;
std::vector<std::string> summary;  // guarded by summary_mutex

void note(const std::string& line) {
  std::lock_guard lock(summary_mutex);
  summary.push_back(line);
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// ---- setting up ----

std::string last_line(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

std::string children_list(int count) {
  std::string list;
  for (int i = 1; i <= count; ++i) list += (i > 1 ? "," : "") + ("Kind " + std::to_string(i));
  return list;
}

// One server of each back-end runs for each variant: a build of the
// program with a number of workers.
struct Variant {
  std::string label;  // empty where there is only one
  std::string program;
  int threads = 0;  // 0: the program's default
};

std::vector<Variant> variants() {
  std::vector<std::pair<std::string, std::string>> programs = {{"built", classroom_program()}};
  programs.insert(programs.end(), options.compared.begin(), options.compared.end());
  std::vector<int> thread_counts = options.threads.empty() ? std::vector<int>{0} : options.threads;
  std::vector<Variant> list;
  for (const auto& [label, program] : programs) {
    for (int threads : thread_counts) {
      std::string name;
      if (thread_counts.size() > 1) name = "/db_connections:" + std::to_string(threads);
      if (programs.size() > 1) name += "/" + label;
      list.push_back({name, program, threads});
    }
  }
  return list;
}

// The teacher, the load's class and the page's class, made with the
// program's own commands; then the server.
std::unique_ptr<Backend> set_up(const std::string& kind, const std::string& url, const Variant& variant) {
  auto b = std::make_unique<Backend>();
  b->name = kind + variant.label;
  b->url = url;
  // With the variant's own program: an older build cannot open a newer
  // schema.
  run_classroom_command(url, {"teacher", "add", teacher}, password + "\n", variant.program);
  b->load_secret = last_line(run_classroom_command(
      url, {"class", "add", "4a", "--teacher", teacher, "--children", children_list(25)}, "", variant.program));
  b->page_secret = last_line(run_classroom_command(
      url, {"class", "add", "3b", "--teacher", teacher, "--children", children_list(options.page_children)}, "",
      variant.program));
  std::vector<std::string> server_options;
  if (variant.threads > 0) server_options = {"--db-connections", std::to_string(variant.threads)};
  b->server = std::make_unique<ServerProcess>(url, server_options, variant.program);
  return b;
}

// Each server may open a connection per worker: PostgreSQL's default of
// 100 is raised to what they all may ask for (it takes effect with the
// restart that turns fsync on).
void allow_connections(const std::vector<Variant>& variants) {
  int wanted = 20;
  for (const auto& variant : variants) wanted += variant.threads > 0 ? variant.threads : 64;
  wanted *= 2;  // and the web app's servers
  if (wanted <= 100) return;
  pqxx::connection connection(fresh_database("postgresql"));
  pqxx::nontransaction alter(connection);
  alter.exec("ALTER SYSTEM SET max_connections = " + std::to_string(wanted));
}

// Joins `count` devices at once, each on a connection of its own that
// closes after the join, as a tablet joins long before it sends.
std::vector<JoinedDevice> join_devices(const Backend& b, const std::string& secret, int count) {
  std::vector<JoinedDevice> devices(static_cast<size_t>(count));
  std::vector<std::thread> threads;
  std::atomic<int> failed = 0;
  for (auto& device : devices) {
    threads.emplace_back([&, port = b.server->port()] {
      try {
        httplib::Client client("127.0.0.1", port);
        keep_alive_like_a_browser(client);
        device = join_class(client, secret);
      } catch (const std::exception& e) {
        std::cerr << b.name << ": " << e.what() << std::endl;
        ++failed;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  if (failed > 0) throw std::runtime_error(b.name + ": " + std::to_string(failed.load()) + " joins failed");
  return devices;
}

// A run's body as a tablet sends it: one of the drills, up to six wrong
// answers, ended some time in the last `days_back` days.
std::string random_run(std::mt19937_64& random, int64_t child, int days_back) {
  const Drill drill = random() % 2 ? Drill::sumquiz : Drill::dayquiz;
  std::vector<int> wrong;
  for (int k = std::uniform_int_distribution(0, 6)(random); k > 0; --k) {
    wrong.push_back(std::uniform_int_distribution(1, question_count)(random));
  }
  const Millis day = 24LL * 60 * 60 * 1000;
  const Millis ended = now_millis() - std::uniform_int_distribution<Millis>(0, days_back * day)(random);
  return upload_body(fresh_uuid(), drill, child, ended - 4 * 60 * 1000, ended, log_with(drill, wrong));
}

struct Sent {
  std::vector<double> latencies_ms;
  int failures = 0;  // any answer but 201
  int first_failure = 201;
  double seconds = 0;  // from the start signal to the last answer
};

// Every device sends its bodies one after the other on its own keep-alive
// connection; all devices start at one signal.
Sent send_all(const Backend& b, const std::vector<JoinedDevice>& devices,
              const std::vector<std::vector<std::string>>& bodies) {
  std::vector<std::vector<double>> latencies(devices.size());
  std::vector<int> failures(devices.size(), 0);
  std::vector<int> first_failure(devices.size(), 201);
  std::latch ready(static_cast<std::ptrdiff_t>(devices.size()));
  std::latch go(1);
  std::vector<std::thread> threads;
  for (size_t d = 0; d < devices.size(); ++d) {
    threads.emplace_back([&, d, port = b.server->port()] {
      httplib::Client client("127.0.0.1", port);
      keep_alive_like_a_browser(client);
      latencies[d].reserve(bodies[d].size());
      ready.count_down();
      go.wait();
      for (const auto& body : bodies[d]) {
        auto start = Clock::now();
        int status = post_run(client, devices[d].token, body);
        latencies[d].push_back(seconds_since(start) * 1000);
        if (status != 201) {
          if (failures[d]++ == 0) first_failure[d] = status;
        }
      }
    });
  }
  ready.wait();
  auto start = Clock::now();
  go.count_down();
  for (auto& thread : threads) thread.join();
  Sent sent;
  sent.seconds = seconds_since(start);
  for (size_t d = 0; d < devices.size(); ++d) {
    sent.latencies_ms.insert(sent.latencies_ms.end(), latencies[d].begin(), latencies[d].end());
    sent.failures += failures[d];
    if (failures[d] && sent.first_failure == 201) sent.first_failure = first_failure[d];
  }
  std::sort(sent.latencies_ms.begin(), sent.latencies_ms.end());
  return sent;
}

// The devices of `b`'s load class; the first time, they join.
const std::vector<JoinedDevice>& load_devices(Backend& b) {
  if (b.load_devices.empty()) b.load_devices = join_devices(b, b.load_secret, options.devices);
  return b.load_devices;
}

// ---- the benchmarks ----

// As a class ends its drills together: every device sends one run at the
// same moment and, as a browser does, keeps its connection open after the
// answer, until every device has its answer. BURSTS times, each on fresh
// connections.
void burst(benchmark::State& state, Backend* b, int round) {
  const auto& devices = load_devices(*b);
  std::mt19937_64 random(static_cast<uint64_t>(round) * 104729 + b->name.size());
  for (auto _ : state) {
    std::vector<double> latencies;
    std::vector<double> durations;
    int failures = 0;
    for (int k = 0; k < options.bursts; ++k) {
      std::vector<std::string> bodies;
      for (size_t d = 0; d < devices.size(); ++d) {
        bodies.push_back(random_run(random, devices[d].children[d % devices[d].children.size()], 30));
      }
      std::vector<double> times(devices.size());
      std::vector<int> statuses(devices.size());
      std::latch ready(static_cast<std::ptrdiff_t>(devices.size()));
      std::latch go(1);
      std::latch answered(static_cast<std::ptrdiff_t>(devices.size()));
      std::vector<std::thread> threads;
      for (size_t d = 0; d < devices.size(); ++d) {
        threads.emplace_back([&, d, port = b->server->port()] {
          httplib::Client client("127.0.0.1", port);
          keep_alive_like_a_browser(client);
          ready.count_down();
          go.wait();
          auto start = Clock::now();
          statuses[d] = post_run(client, devices[d].token, bodies[d]);
          times[d] = seconds_since(start) * 1000;
          answered.arrive_and_wait();
        });
      }
      ready.wait();
      go.count_down();
      for (auto& thread : threads) thread.join();
      latencies.insert(latencies.end(), times.begin(), times.end());
      durations.push_back(*std::max_element(times.begin(), times.end()));
      failures += static_cast<int>(std::count_if(statuses.begin(), statuses.end(), [](int s) { return s != 201; }));
    }
    std::sort(latencies.begin(), latencies.end());
    std::sort(durations.begin(), durations.end());
    double total = 0;
    for (double d : durations) total += d / 1000;
    state.SetIterationTime(total);
    state.counters["median_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["max_ms"] = latencies.back();
    state.counters["all_answered_ms"] = percentile(durations, 0.5);
    state.counters["failed"] = failures;
    note("burst " + b->name + " round " + std::to_string(round) + ": " + std::to_string(devices.size()) +
         " devices at once, median " + fixed(state.counters["median_ms"], 1) + " ms, p99 " +
         fixed(state.counters["p99_ms"], 1) + " ms, all answered after " + fixed(state.counters["all_answered_ms"], 0) +
         " ms (median of " + std::to_string(options.bursts) + ")" +
         (failures ? ", " + std::to_string(failures) + " FAILED" : ""));
  }
}

void uploads(benchmark::State& state, Backend* b, int round) {
  const auto& devices = load_devices(*b);
  std::mt19937_64 random(static_cast<uint64_t>(round) * 7919 + b->name.size());
  std::vector<std::vector<std::string>> bodies(devices.size());
  for (size_t d = 0; d < bodies.size(); ++d) {
    const auto& children = devices[d].children;
    for (int r = 0; r < options.runs_per_device; ++r) {
      bodies[d].push_back(random_run(random, children[(d + static_cast<size_t>(r)) % children.size()], 30));
    }
  }
  for (auto _ : state) {
    const double cpu_before = sample(b->server->pid()).cpu_seconds;
    Sent sent = send_all(*b, devices, bodies);
    const double cpu = sample(b->server->pid()).cpu_seconds - cpu_before;
    state.SetIterationTime(sent.seconds);
    const double count = static_cast<double>(sent.latencies_ms.size());
    const double per_second = (count - sent.failures) / sent.seconds;
    const double median = percentile(sent.latencies_ms, 0.5);
    const double p99 = percentile(sent.latencies_ms, 0.99);
    state.counters["uploads/s"] = per_second;
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = p99;
    state.counters["max_ms"] = sent.latencies_ms.empty() ? 0 : sent.latencies_ms.back();
    state.counters["server_cpu_ms/upload"] = cpu * 1000 / count;
    state.counters["failed"] = sent.failures;
    note("uploads " + b->name + " round " + std::to_string(round) + ": " + fixed(per_second, 0) + "/s, median " +
         fixed(median, 1) + " ms, p99 " + fixed(p99, 1) + " ms, max " + fixed(state.counters["max_ms"], 1) +
         " ms, server CPU " + fixed(cpu * 1000 / count, 2) + " ms/upload" +
         (sent.failures ? ", " + std::to_string(sent.failures) + " FAILED (first status " +
                              std::to_string(sent.first_failure) + ")"
                        : ""));
  }
}

// 30 children's 200 runs each, from one tablet per child, all at once;
// then the teacher logs in.
void fill_page_class(Backend& b) {
  auto devices = join_devices(b, b.page_secret, options.page_children);
  std::mt19937_64 random(b.name.size());
  std::vector<std::vector<std::string>> bodies(devices.size());
  for (size_t d = 0; d < devices.size(); ++d) {
    for (int r = 0; r < options.page_runs_per_child; ++r) {
      bodies[d].push_back(random_run(random, devices[d].children.at(d), 180));
    }
  }
  Sent sent = send_all(b, devices, bodies);
  if (sent.failures) throw std::runtime_error(b.name + ": filling the class page failed");
  const std::string origin = "http://127.0.0.1:" + std::to_string(b.server->port());
  httplib::Client client("127.0.0.1", b.server->port());
  // The login form first: its cookie and CSRF token go with the login.
  auto form = client.Get("/lehrkraft/");
  if (!form) throw std::runtime_error(b.name + ": the login page did not come");
  std::string form_cookie = form->get_header_value("Set-Cookie");
  form_cookie = form_cookie.substr(0, form_cookie.find(';'));
  const std::string marker = "name=\"csrf\" value=\"";
  std::string token;
  if (size_t at = form->body.find(marker); at != std::string::npos) {
    at += marker.size();
    token = form->body.substr(at, form->body.find('"', at) - at);
  }
  auto res = client.Post("/lehrkraft/anmelden", {{"Origin", origin}, {"Cookie", form_cookie}},
                         httplib::Params{{"name", teacher}, {"passwort", password}, {"csrf", token}});
  if (!res || res->status != 303) throw std::runtime_error(b.name + ": the teacher's login failed");
  for (size_t i = 0; i < res->get_header_value_count("Set-Cookie"); ++i) {
    const std::string cookie = res->get_header_value("Set-Cookie", i);
    if (cookie.find("sitzung=") != std::string::npos) b.cookie = cookie.substr(0, cookie.find(';'));
  }
  b.page_class = raw_query(b.url, "SELECT id FROM classes WHERE name = '3b'").at(0).integer(0);
  auto runs = raw_query(b.url, "SELECT COUNT(*) FROM runs WHERE class_id = " + std::to_string(b.page_class));
  note(b.name + ": the class page's class has " + std::to_string(options.page_children) + " children and " +
       std::to_string(runs.at(0).integer(0)) + " runs (filled in " + fixed(sent.seconds, 1) + " s)");
  b.page_filled = true;
}

void class_page(benchmark::State& state, Backend* b, int round) {
  if (!b->page_filled) fill_page_class(*b);
  httplib::Client client("127.0.0.1", b->server->port());
  keep_alive_like_a_browser(client);
  const std::string path = "/lehrkraft/klassen/" + std::to_string(b->page_class);
  const httplib::Headers headers = {{"Cookie", b->cookie}};
  for (int i = 0; i < 5; ++i) {
    auto res = client.Get(path, headers);
    if (!res || res->status != 200 ||
        res->body.find("Kind " + std::to_string(options.page_children)) == std::string::npos) {
      state.SkipWithError("the class page did not come");
      return;
    }
  }
  for (auto _ : state) {
    std::vector<double> times;
    double total = 0;
    const ProcessSample before = sample(b->server->pid());
    for (int i = 0; i < options.page_requests; ++i) {
      auto start = Clock::now();
      auto res = client.Get(path, headers);
      double seconds = seconds_since(start);
      if (!res || res->status != 200) {
        state.SkipWithError("the class page failed");
        return;
      }
      times.push_back(seconds * 1000);
      total += seconds;
    }
    const ProcessSample after = sample(b->server->pid());
    state.SetIterationTime(total);
    std::sort(times.begin(), times.end());
    const double requests = options.page_requests;
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p90_ms"] = percentile(times, 0.9);
    state.counters["min_ms"] = times.front();
    state.counters["server_cpu_ms"] = (after.cpu_seconds - before.cpu_seconds) * 1000 / requests;
    state.counters["page_faults"] = (after.minor_faults - before.minor_faults) / requests;
    note("class page " + b->name + " round " + std::to_string(round) + ": median " +
         fixed(state.counters["median_ms"], 2) + " ms, p90 " + fixed(state.counters["p90_ms"], 2) + " ms, min " +
         fixed(times.front(), 2) + " ms (" + std::to_string(options.page_requests) + " requests); server CPU " +
         fixed(state.counters["server_cpu_ms"], 2) + " ms and " + fixed(state.counters["page_faults"], 0) +
         " page faults a request");
  }
}

// Every server at once over the same seconds: CPU from utime + stime, RSS
// at the end and the most seen, each second.
void at_rest(benchmark::State& state, std::string when) {
  for (auto _ : state) {
    std::vector<ProcessSample> first, most;
    for (auto& b : backends) {
      first.push_back(sample(b->server->pid()));
      most.push_back(first.back());
    }
    auto start = Clock::now();
    for (int s = 1; s <= options.rest_seconds; ++s) {
      std::this_thread::sleep_until(start + std::chrono::seconds(s));
      for (size_t i = 0; i < backends.size(); ++i) {
        most[i].rss_mib = std::max(most[i].rss_mib, sample(backends[i]->server->pid()).rss_mib);
      }
    }
    const double seconds = seconds_since(start);
    state.SetIterationTime(seconds);
    for (size_t i = 0; i < backends.size(); ++i) {
      auto last = sample(backends[i]->server->pid());
      const double cpu = (last.cpu_seconds - first[i].cpu_seconds) / seconds * 100;
      const std::string& name = backends[i]->name;
      state.counters[name + "_rss_MiB"] = last.rss_mib;
      state.counters[name + "_cpu_%"] = cpu;
      state.counters[name + "_peak_rss_MiB"] = last.peak_rss_mib;
      note("at rest " + when + ", " + name + ": RSS " + fixed(last.rss_mib, 1) + " MiB (most " +
           fixed(most[i].rss_mib, 1) + "), CPU " + fixed(cpu, 2) + " % over " + fixed(seconds, 0) +
           " s; peak RSS since start " + fixed(last.peak_rss_mib, 1) + " MiB");
    }
  }
}

// ---- hostile clients ----

// A TCP connection from a loopback address of its own (all of 127/8 is
// this host's), as many clients behind many addresses; -1 when refused.
int connect_from(const std::string& from, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// `count` connections that send nothing, or (slow) a request head a byte
// every 2 s; one the server closes is opened again, so the pressure stays.
class Hostile {
 public:
  Hostile(int port, int count, bool slow) : port_(port), slow_(slow), fds_(static_cast<size_t>(count), -1) {
    for (size_t i = 0; i < fds_.size(); ++i) fds_[i] = connect_from(address(i), port_);
    thread_ = std::thread([this] { run(); });
  }
  ~Hostile() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }

 private:
  static std::string address(size_t i) {
    return "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(10 + i % 200);
  }
  void run() {
    const std::string head = "POST /api/v1/runs HTTP/1.1\r\nHost: schule\r\nX-Slow: ";
    size_t at = 0;
    while (!stop_) {
      for (int step = 0; step < 20 && !stop_; ++step) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (size_t i = 0; i < fds_.size(); ++i) {
        char byte = head[at % head.size()];
        bool gone = fds_[i] < 0;
        if (!gone && slow_) gone = ::send(fds_[i], &byte, 1, MSG_NOSIGNAL) != 1;
        if (!gone && !slow_) {
          char buffer[256];
          gone = ::recv(fds_[i], buffer, sizeof buffer, MSG_DONTWAIT) == 0;
        }
        if (gone) {
          if (fds_[i] >= 0) ::close(fds_[i]);
          fds_[i] = connect_from(address(i), port_);
        }
      }
      ++at;
    }
  }

  const int port_;
  const bool slow_;
  std::vector<int> fds_;  // the hostile thread's alone once it runs
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// A fresh device's upload behind `count` hostile connections: each of 5
// on a connection of its own, one after the other.
void fresh_upload(benchmark::State& state, Backend* b, int count, bool slow) {
  const auto& devices = load_devices(*b);
  std::mt19937_64 random(static_cast<uint64_t>(count) + b->name.size());
  for (auto _ : state) {
    Hostile hostile(b->server->port(), count, slow);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<double> times;
    int failures = 0;
    for (int i = 0; i < 5; ++i) {
      httplib::Client client("127.0.0.1", b->server->port());
      keep_alive_like_a_browser(client);
      // A device gives up after this long and tries later: counted as a
      // failure, at this time.
      client.set_read_timeout(std::chrono::seconds(20));
      auto start = Clock::now();
      int status = post_run(client, devices[0].token, random_run(random, devices[0].children[0], 30));
      times.push_back(seconds_since(start) * 1000);
      failures += status != 201;
    }
    std::sort(times.begin(), times.end());
    double total = 0;
    for (double t : times) total += t / 1000;
    state.SetIterationTime(total);
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["max_ms"] = times.back();
    state.counters["failed"] = failures;
    note(std::string("fresh upload ") + b->name + " behind " + std::to_string(count) + (slow ? " slow" : " silent") +
         " connections: median " + fixed(state.counters["median_ms"], 1) + " ms, max " + fixed(times.back(), 1) +
         " ms (5 uploads)" + (failures ? ", " + std::to_string(failures) + " FAILED" : ""));
  }
}

// 4 requests of 1,000,000 header fields at once: the most RSS seen while
// they come in (sampled every 50 ms), and a fresh request meanwhile.
void header_flood(benchmark::State& state, Backend* b) {
  for (auto _ : state) {
    std::atomic<bool> done = false;
    double most = 0;
    std::thread watcher([&] {
      while (!done) {
        most = std::max(most, sample(b->server->pid()).rss_mib);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    auto start = Clock::now();
    std::vector<std::thread> floods;
    for (int k = 0; k < 4; ++k) {
      floods.emplace_back([&, k] {
        int fd = connect_from("127.0.3." + std::to_string(10 + k), b->server->port());
        if (fd < 0) return;
        std::string chunk = "GET /api/v1/health HTTP/1.1\r\nHost: schule\r\n";
        std::string fields;
        for (int i = 0; i < 10'000; ++i) fields += "X-F: a\r\n";
        bool ok = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0;
        for (int i = 0; ok && i < 100; ++i) ok = ::send(fd, fields.data(), fields.size(), MSG_NOSIGNAL) > 0;
        if (ok) ::send(fd, "\r\n", 2, MSG_NOSIGNAL);
        char buffer[4096];
        timeval wait{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
      });
    }
    for (auto& flood : floods) flood.join();
    const double seconds = seconds_since(start);
    done = true;
    watcher.join();
    state.SetIterationTime(seconds);
    state.counters["peak_rss_MiB"] = most;
    note("header flood " + b->name + ": 4 x 1,000,000 header fields, RSS at most " + fixed(most, 1) + " MiB, over in " +
         fixed(seconds, 1) + " s");
  }
}

// ---- the web app's files ----

// A folder as the web build makes it: the page, a drill's script and its
// WebAssembly, each with its .gz twin (the script compresses well, the
// WebAssembly little).
std::string web_folder() {
  static const std::string folder = [] {
    namespace fs = std::filesystem;
    fs::path path = fs::path(scratch_folder()) / "web-app";
    fs::create_directories(path);
    std::mt19937_64 random(5);
    std::string page = "<!DOCTYPE html><html lang=\"de\"><title>Übungen</title>";
    while (page.size() < 3000) page += "<p>Die Übungen der Klasse, ohne Netz.</p>\n";
    std::string script;
    while (script.size() < 120'000) script += "function f" + std::to_string(random() % 5000) + "(a){return a+1;}\n";
    std::string wasm(400'000, '\0');
    for (auto& c : wasm) c = static_cast<char>(random() % 16 == 0 ? random() : random() % 8);
    std::ofstream(path / "index.html", std::ios::binary) << page;
    std::ofstream(path / "dayquiz.js", std::ios::binary) << script;
    std::ofstream(path / "dayquiz.wasm", std::ios::binary) << wasm;
    for (const char* name : {"index.html", "dayquiz.js", "dayquiz.wasm"}) {
      std::string command = "gzip -kn9 " + (path / name).string();
      if (std::system(command.c_str()) != 0) throw std::runtime_error("gzip failed");
    }
    return path.string();
  }();
  return folder;
}

struct WebServer {
  std::string name;
  pid_t pid = -1;
  int port = 0;
  std::unique_ptr<ServerProcess> classroom;
  std::unique_ptr<NginxProcess> nginx;
};
std::vector<std::unique_ptr<WebServer>> web_servers;

// `connections` keep-alive clients fetch the three files in turn, gzip
// accepted, for --web-seconds.
void web_files(benchmark::State& state, WebServer* w, int connections) {
  const std::vector<std::string> paths = {"/", "/dayquiz.js", "/dayquiz.wasm"};
  for (auto _ : state) {
    std::atomic<bool> stop = false;
    std::atomic<long> requests = 0, bytes = 0, failures = 0;
    std::vector<std::thread> clients;
    std::latch ready(connections + 1);
    const double cpu_before = sample(w->pid).cpu_seconds;
    for (int c = 0; c < connections; ++c) {
      clients.emplace_back([&, c] {
        httplib::Client client("127.0.0.1", w->port);
        keep_alive_like_a_browser(client);
        client.set_decompress(false);
        const httplib::Headers headers = {{"Accept-Encoding", "gzip, deflate, br"}};
        ready.arrive_and_wait();
        for (size_t i = static_cast<size_t>(c); !stop; ++i) {
          auto res = client.Get(paths[i % paths.size()], headers);
          if (!res || res->status != 200) {
            ++failures;
            continue;
          }
          ++requests;
          bytes += static_cast<long>(res->body.size());
        }
      });
    }
    ready.arrive_and_wait();
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(options.web_seconds));
    stop = true;
    for (auto& client : clients) client.join();
    const double seconds = seconds_since(start);
    const double cpu = sample(w->pid).cpu_seconds - cpu_before;
    state.SetIterationTime(seconds);
    state.counters["requests/s"] = static_cast<double>(requests) / seconds;
    state.counters["MiB/s"] = static_cast<double>(bytes) / seconds / 1024 / 1024;
    state.counters["server_cpu_%"] = cpu / seconds * 100;
    state.counters["failed"] = static_cast<double>(failures);
    note("web files " + w->name + " from " + std::to_string(connections) +
         " connections: " + fixed(state.counters["requests/s"], 0) + " requests/s, " +
         fixed(state.counters["MiB/s"], 0) + " MiB/s, server CPU " + fixed(state.counters["server_cpu_%"], 0) + " %" +
         (failures ? ", " + std::to_string(failures.load()) + " FAILED" : "") + "; RSS " +
         fixed(sample(w->pid).rss_mib, 1) + " MiB");
  }
}

void web_at_rest(benchmark::State& state) {
  for (auto _ : state) {
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(options.rest_seconds));
    state.SetIterationTime(seconds_since(start));
    for (auto& w : web_servers) {
      if (!w->classroom) continue;
      auto s = sample(w->pid);
      state.counters[w->name + "_rss_MiB"] = s.rss_mib;
      note("at rest after the web files, " + w->name + ": RSS " + fixed(s.rss_mib, 1) + " MiB; peak RSS since start " +
           fixed(s.peak_rss_mib, 1) + " MiB");
    }
  }
}

// ---- the command line ----

bool take_number(int argc, char** argv, int& i, const char* name, int& value) {
  if (std::string_view(argv[i]) != name) return false;
  char* end = nullptr;
  long number = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
  if (!end || *end != '\0' || number < 1) {
    std::cerr << name << " needs a positive number\nusage: " << usage << std::endl;
    std::exit(2);
  }
  value = static_cast<int>(number);
  return true;
}

// Takes this program's options out of argv; the rest are Google
// Benchmark's.
void read_options(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (take_number(argc, argv, i, "--devices", options.devices) ||
        take_number(argc, argv, i, "--runs-per-device", options.runs_per_device) ||
        take_number(argc, argv, i, "--rounds", options.rounds) ||
        take_number(argc, argv, i, "--bursts", options.bursts) ||
        take_number(argc, argv, i, "--rest-seconds", options.rest_seconds) ||
        take_number(argc, argv, i, "--page-requests", options.page_requests) ||
        take_number(argc, argv, i, "--web-seconds", options.web_seconds)) {
      ++i;
    } else if (std::string_view(argv[i]) == "--db-connections" && i + 1 < argc) {
      std::istringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) {
        char* end = nullptr;
        long threads = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || threads < 1) {
          std::cerr << "--db-connections needs positive numbers, separated by commas\nusage: " << usage << std::endl;
          std::exit(2);
        }
        options.threads.push_back(static_cast<int>(threads));
      }
    } else if (std::string_view(argv[i]) == "--compare" && i + 1 < argc) {
      std::string item = argv[++i];
      size_t equals = item.find('=');
      if (equals == std::string::npos || equals == 0 || !std::filesystem::exists(item.substr(equals + 1))) {
        std::cerr << "--compare needs LABEL=PROGRAM, a program that is there\nusage: " << usage << std::endl;
        std::exit(2);
      }
      options.compared.emplace_back(item.substr(0, equals),
                                    std::filesystem::absolute(item.substr(equals + 1)).string());
    } else if (std::string_view(argv[i]) == "--sqlite-only") {
      options.postgresql = false;
    } else if (std::string_view(argv[i]) == "--help") {
      std::cout << "usage: " << usage << std::endl;
      std::exit(0);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
}

// Ctrl+C or SIGTERM: the servers and the PostgreSQL go with the benchmark,
// as at its normal end.
void stop_on_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int signal = 0;
    sigwait(&signals, &signal);
    for (auto& b : backends) {
      if (b->server && b->server->running()) ::kill(b->server->pid(), SIGKILL);
    }
    std::exit(130);
  }).detach();
}

}  // namespace

int run(int argc, char** argv) {
  read_options(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  stop_on_signals();
  try {
    const auto all = variants();
    int files = 0;
    for (const auto& variant : all) {
      backends.push_back(
          set_up("sqlite", "sqlite:" + scratch_folder() + "/classroom" + std::to_string(++files) + ".db", variant));
    }
    std::string why;
    if (!options.postgresql) {
      note("postgresql: left out (--sqlite-only)");
    } else if (postgresql_available(why)) {
      allow_connections(all);
      make_postgresql_durable();
      for (const auto& variant : all) backends.push_back(set_up("postgresql", fresh_database("postgresql"), variant));
    } else {
      note("postgresql: skipped, " + why);
    }
  } catch (const std::exception& e) {
    std::cerr << "classroom_bench: " << e.what() << std::endl;
    return 1;
  }
  std::string threads = "its default";
  if (!options.threads.empty()) {
    threads.clear();
    for (int n : options.threads) threads += (threads.empty() ? "" : ", ") + std::to_string(n);
  }
  std::cout << "classroom --db-connections " << threads << "; " << options.devices << " devices x "
            << options.runs_per_device << " runs a round" << std::endl;

  auto once = [](benchmark::internal::Benchmark* b) {
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  };
  once(benchmark::RegisterBenchmark("at_rest/after_start", at_rest, std::string("after the start")));
  for (int round = 1; round <= options.rounds; ++round) {
    for (auto& b : backends) {
      once(benchmark::RegisterBenchmark(("burst/" + b->name + "/round:" + std::to_string(round)).c_str(), burst,
                                        b.get(), round));
    }
  }
  for (int round = 1; round <= options.rounds; ++round) {
    for (auto& b : backends) {
      once(benchmark::RegisterBenchmark(("uploads/" + b->name + "/round:" + std::to_string(round)).c_str(), uploads,
                                        b.get(), round));
    }
  }
  // Before the class page, whose teacher's login takes Argon2id's memory
  // for a moment.
  once(benchmark::RegisterBenchmark("at_rest/after_uploads", at_rest, std::string("after the uploads")));
  for (int round = 1; round <= options.rounds; ++round) {
    for (auto& b : backends) {
      once(benchmark::RegisterBenchmark(("class_page/" + b->name + "/round:" + std::to_string(round)).c_str(),
                                        class_page, b.get(), round));
    }
  }
  once(benchmark::RegisterBenchmark("at_rest/after_load", at_rest, std::string("after the load")));
  for (int round = 1; round <= options.rounds; ++round) {
    for (auto& b : backends) {
      if (!b->name.starts_with("sqlite")) continue;
      const std::string tail = b->name + "/round:" + std::to_string(round);
      once(benchmark::RegisterBenchmark(("fresh_upload/behind_slow:100/" + tail).c_str(), fresh_upload, b.get(), 100,
                                        true));
      once(benchmark::RegisterBenchmark(("fresh_upload/behind_silent:300/" + tail).c_str(), fresh_upload, b.get(), 300,
                                        false));
    }
  }
  once(benchmark::RegisterBenchmark("at_rest/after_hostile_clients", at_rest, std::string("after hostile clients")));
  for (int round = 1; round <= options.rounds; ++round) {
    for (auto& b : backends) {
      if (!b->name.starts_with("sqlite")) continue;
      once(benchmark::RegisterBenchmark(("header_flood/" + b->name + "/round:" + std::to_string(round)).c_str(),
                                        header_flood, b.get()));
    }
  }
  once(benchmark::RegisterBenchmark("at_rest/after_header_flood", at_rest, std::string("after the header flood")));
  try {
    int files = 100;
    for (const auto& variant : variants()) {
      auto w = std::make_unique<WebServer>();
      w->name = "classroom" + variant.label;
      const std::string url = "sqlite:" + scratch_folder() + "/web" + std::to_string(++files) + ".db";
      w->classroom =
          std::make_unique<ServerProcess>(url, std::vector<std::string>{"--web", web_folder()}, variant.program);
      w->pid = w->classroom->pid();
      w->port = w->classroom->port();
      web_servers.push_back(std::move(w));
    }
    std::string why;
    if (!NginxProcess::program(why).empty()) {
      auto w = std::make_unique<WebServer>();
      w->name = "nginx";
      w->nginx = std::make_unique<NginxProcess>("  keepalive_requests 100000;\n  etag on;",
                                                "    root " + web_folder() + ";\n    gzip_static on;");
      w->pid = w->nginx->pid();
      w->port = w->nginx->port();
      web_servers.push_back(std::move(w));
    } else {
      note("nginx: left out, " + why);
    }
  } catch (const std::exception& e) {
    std::cerr << "classroom_bench: " << e.what() << std::endl;
    return 1;
  }
  for (int round = 1; round <= options.rounds; ++round) {
    for (int connections : {16, 200}) {
      for (auto& w : web_servers) {
        once(benchmark::RegisterBenchmark(
            ("web_files/" + w->name + "/connections:" + std::to_string(connections) + "/round:" + std::to_string(round))
                .c_str(),
            web_files, w.get(), connections));
      }
    }
  }
  once(benchmark::RegisterBenchmark("at_rest/after_web_files", web_at_rest));
  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::cerr << "classroom_bench: " << e.what() << std::endl;
    return 1;
  }
  benchmark::Shutdown();

  std::cout << "\n== classroom: summary" << std::endl;
  for (const auto& line : summary) std::cout << line << std::endl;
  int status = 0;
  for (auto& b : backends) {
    int stopped = b->server->stop();
    if (stopped != 0) {
      std::cerr << b->name << ": classroom ended with status " << stopped << "\n" << b->server->output() << std::endl;
      status = 1;
    }
  }
  return status;
}

}  // namespace drills::classroom::bench

int main(int argc, char** argv) { return drills::classroom::bench::run(argc, argv); }
