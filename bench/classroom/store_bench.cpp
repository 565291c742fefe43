// The class server's store on SQLite, in one folder and one run:
//  - the disk's rate of one commit at a time (a one-row INSERT, then
//    COMMIT, with the store's synchronous=FULL): what any writer that
//    commits each upload alone can reach at best;
//  - uploads through the one writer (RunWriter, group commit) from 64
//    submitters at once, each waiting for its answer as a request does;
//  - the same uploads, one transaction each (Store::add_run);
//  - both kinds of upload on PostgreSQL too (the fixtures' server, fsync
//    on);
//  - the class list of a school, 20 classes x 30 children x 1,000 runs,
//    with the schema's indexes and without the one it reads (as before);
//  - a class of 30 children x 1,000 runs over a school year (each with
//    three wrong answers and nine keys pressed, every tenth ended early):
//    the class page's data, the drill chart for each time range, a child's
//    weeks; and the class page's trend read from all of the class's runs,
//    as the pages could do without the store's own reads (SQLite and
//    PostgreSQL).
//   classroom_store_bench [GOOGLE BENCHMARK OPTION...]
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "backends.h"
#include "classroom/pages.h"
#include "classroom/run_writer.h"
#include "classroom/secrets.h"
#include "classroom/store.h"
#include "classroom/svg.h"
#include "classroom/urls.h"
#include "store_fixture.h"

namespace drills::classroom::bench {
namespace {

using testing::log_with;
using testing::scratch_folder;

std::string new_database(const std::string& name) {
  static int counter = 0;
  return (std::filesystem::path(scratch_folder()) / (name + std::to_string(++counter) + ".sqlite")).string();
}

void one_commit_each(benchmark::State& state) {
  auto connection = open_sqlite(new_database("commits"));
  connection->query("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)");
  const std::string value(600, 'x');  // about a run's log
  for (auto _ : state) {
    connection->begin(true);
    connection->query("INSERT INTO t (v) VALUES ($1)", {value});
    connection->commit();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(one_commit_each)->UseRealTime()->MinTime(2.0);

// A class of 30 children and one device per submitter.
struct School {
  std::unique_ptr<Store> store;
  std::vector<int64_t> children;
  std::vector<std::string> tokens;
  School(size_t devices, const std::string& url) : store(open_store(url)) {
    const int64_t teacher = *store->add_teacher("Frau Berg", "x", 1000);
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) names.push_back("Kind " + std::to_string(i));
    const int64_t class_id = *store->add_class(teacher, "3b", names, token_hash("join"), 1000);
    for (const auto& child : store->children_of(class_id)) children.push_back(child.id);
    for (size_t d = 0; d < devices; ++d) {
      tokens.push_back(token_hash("tablet-" + std::to_string(d)));
      store->add_device(class_id, tokens.back(), 1000);
    }
  }
};

NewRun upload(const School& school, int64_t n, int64_t sent) {
  NewRun run;
  char uuid[40];
  std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012lld", static_cast<long long>(n));
  run.uuid = uuid;
  run.child_id = school.children[static_cast<size_t>(n) % school.children.size()];
  run.drill = Drill::dayquiz;
  run.wrong = {static_cast<int>(n % 9) + 1, 4, 7};
  run.log = log_with(run.drill, run.wrong);
  run.started = 1000000 + n;
  run.ended = run.started + 60000;
  // Each device's runs arrive two minutes apart: within its quota.
  run.received = 1000000 + sent * 120000;
  return run;
}

constexpr int submitters = 64;

// "sqlite" (a file in the scratch folder) or "postgresql" (a server of the
// test fixtures', with fsync on).
std::string upload_database(benchmark::State& state, bool postgresql) {
  if (!postgresql) return "sqlite:" + new_database("uploads");
  std::string why;
  if (!testing::postgresql_available(why)) {
    state.SkipWithError(("no PostgreSQL: " + why).c_str());
    return "";
  }
  testing::make_postgresql_durable();
  return testing::fresh_database("postgresql");
}

void uploads_batched(benchmark::State& state) {
  const std::string url = upload_database(state, state.range(0) == 1);
  if (url.empty()) return;
  School school(submitters, url);
  RunWriter writer(*school.store);
  std::atomic<int64_t> next = 0;
  std::atomic<int64_t> refused = 0;
  const int64_t per_round = 20;
  int64_t round = 0;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int s = 0; s < submitters; ++s) {
      threads.emplace_back([&, s] {
        std::mutex mutex;
        std::condition_variable answered;
        for (int64_t k = 0; k < per_round; ++k) {
          bool done = false;
          const int64_t n = next++;
          if (!writer.submit(school.tokens[s], upload(school, n, round * per_round + k), [&](const RunOutcome& o) {
                if (o.kind != RunOutcome::Kind::created) ++refused;
                std::lock_guard lock(mutex);
                done = true;
                answered.notify_one();
              })) {
            ++refused;
            continue;
          }
          std::unique_lock lock(mutex);
          answered.wait(lock, [&] { return done; });
        }
      });
    }
    for (auto& t : threads) t.join();
    ++round;
  }
  writer.stop();
  const auto stats = writer.stats();
  state.SetItemsProcessed(next);
  state.counters["runs_per_commit"] =
      static_cast<double>(stats.runs) / static_cast<double>(std::max<int64_t>(stats.batches, 1));
  state.counters["not_created"] = static_cast<double>(refused);
}
BENCHMARK(uploads_batched)->ArgName("postgresql")->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);

// The writer's own work for a batch of 64 uploads from 64 devices, without
// the threads around it.
void batch_of_64(benchmark::State& state) {
  School school(submitters, "sqlite:" + new_database("uploads"));
  int64_t n = 0;
  int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<PendingRun> batch;
    for (int s = 0; s < submitters; ++s) batch.push_back({school.tokens[s], upload(school, n++, round)});
    ++round;
    state.ResumeTiming();
    benchmark::DoNotOptimize(school.store->add_runs(batch));
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(batch_of_64)->UseRealTime()->MinTime(2.0);

void uploads_one_transaction_each(benchmark::State& state) {
  const std::string url = upload_database(state, state.range(0) == 1);
  if (url.empty()) return;
  School school(submitters, url);
  std::vector<DeviceAuth> devices;
  for (const auto& token : school.tokens) devices.push_back(*school.store->device_by_token(token));
  std::atomic<int64_t> next = 0;
  const int64_t per_round = 10;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int s = 0; s < submitters; ++s) {
      threads.emplace_back([&, s] {
        for (int64_t k = 0; k < per_round; ++k) school.store->add_run(devices[s], upload(school, next++, 0));
      });
    }
    for (auto& t : threads) t.join();
  }
  state.SetItemsProcessed(next);
}
BENCHMARK(uploads_one_transaction_each)->ArgName("postgresql")->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);

// 20 classes x 30 children x 1,000 runs, written straight into the file.
struct BigSchool {
  std::string path = new_database("school");
  int64_t teacher = 0;
  BigSchool() {
    auto store = open_store("sqlite:" + path);
    teacher = *store->add_teacher("Frau Berg", "x", 1000);
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) names.push_back("Kind " + std::to_string(i));
    for (int c = 0; c < 20; ++c)
      store->add_class(teacher, "Klasse " + std::to_string(c), names, token_hash(std::to_string(c)), 1000);
    auto connection = open_sqlite(path);
    connection->begin(true);
    connection->query(
        "WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM n WHERE value < 1000) "
        "INSERT INTO runs (uuid, class_id, child_id, drill, started, ended, received, wrong_count, log) "
        "SELECT 'u' || k.id || '-' || n.value, k.class_id, k.id, CASE WHEN n.value % 2 = 0 THEN 'dayquiz' ELSE "
        "'sumquiz' END, 1000 + n.value * 60000, 61000 + n.value * 60000, 62000 + n.value * 60000, 3, X'00' "
        "FROM children k CROSS JOIN n");
    connection->commit();
  }
};

BigSchool& big_school() {
  static BigSchool school;
  return school;
}

void class_list(benchmark::State& state) {
  auto store = open_store("sqlite:" + big_school().path);
  for (auto _ : state) benchmark::DoNotOptimize(store->classes_of(big_school().teacher));
}
BENCHMARK(class_list)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same list through the first schema's indexes only.
void class_list_before(benchmark::State& state) {
  const std::string copy = new_database("school-before");
  std::filesystem::copy_file(big_school().path, copy);
  {
    auto connection = open_sqlite(copy);
    connection->begin(true);
    connection->query("DROP INDEX runs_by_class_marks");
    connection->query("CREATE INDEX runs_by_class ON runs (class_id, drill)");
    connection->commit();
  }
  auto store = open_store("sqlite:" + copy);
  for (auto _ : state) benchmark::DoNotOptimize(store->classes_of(big_school().teacher));
}
BENCHMARK(class_list_before)->Unit(benchmark::kMillisecond)->UseRealTime();

// One class of 30 children x 1,000 runs, one every 8 hours up to `now`,
// on SQLite or PostgreSQL (the fixtures' server).
struct BigClass {
  std::string url;
  int64_t class_id = 0;
  int64_t child_id = 0;
  static constexpr Millis now = 1798761600000;  // 2027-01-01
  explicit BigClass(bool postgresql) {
    std::string why;
    if (postgresql && !testing::postgresql_available(why)) return;
    url = postgresql ? testing::fresh_database("postgresql") : "sqlite:" + new_database("class");
    auto store = open_store(url);
    const int64_t teacher = *store->add_teacher("Frau Berg", "x", 1000);
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) names.push_back("Kind " + std::to_string(i));
    class_id = *store->add_class(teacher, "3b", names, token_hash("join"), 1000);
    child_id = store->children_of(class_id).at(0).id;
    for (int d = 0; d < 25; ++d) store->add_device(class_id, token_hash(std::to_string(d)), 1000, "Tablet");
    auto connection = postgresql ? open_postgresql(url) : open_sqlite(url.substr(7));
    connection->begin(true);
    const std::string ended = "CAST($1 AS BIGINT) - (1000 - n.value) * CAST(28800000 AS BIGINT)";
    connection->query(
        "WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM n WHERE value < 1000) "
        "INSERT INTO runs (uuid, class_id, child_id, drill, started, ended, received, wrong_count, log, finished, "
        "ended_after) "
        "SELECT 'u' || k.id || '-' || n.value, k.class_id, k.id, CASE WHEN n.value % 2 = 0 THEN 'dayquiz' ELSE "
        "'sumquiz' END, " +
            ended + " - 60000, " + ended + ", " + ended + ", 3, " + (postgresql ? "decode('00', 'hex')" : "X'00'") +
            ", CASE WHEN n.value % 10 = 0 THEN 0 ELSE 1 END, CASE WHEN n.value % 10 = 0 THEN 4 ELSE 9 END "
            "FROM children k CROSS JOIN n",
        {now});
    connection->query(
        "INSERT INTO wrong_answers (run_id, position, question) "
        "SELECT r.id, p.value, (r.id + p.value) % 9 + 1 FROM runs r "
        "CROSS JOIN (SELECT 1 AS value UNION ALL SELECT 2 UNION ALL SELECT 3) p");
    connection->query(
        "WITH RECURSIVE q(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM q WHERE value < 9) "
        "INSERT INTO answers (run_id, position, question, answer_key) "
        "SELECT r.id, q.value, q.value, (r.id + q.value) % 3 + 1 FROM runs r CROSS JOIN q");
    connection->query(
        "INSERT INTO drill_totals (child_id, drill, runs, wrong_total) "
        "SELECT child_id, drill, COUNT(*), SUM(wrong_count) FROM runs GROUP BY child_id, drill");
    connection->commit();
    // As the server's autovacuum would after such a load.
    if (postgresql) {
      connection->begin(true);
      connection->query("ANALYZE");
      connection->commit();
    }
  }
};

// The class of the benchmark's last argument (0 SQLite, 1 PostgreSQL);
// none where PostgreSQL cannot start.
BigClass* big_class(benchmark::State& state, int64_t backend) {
  static BigClass sqlite(false);
  static BigClass postgresql(true);
  BigClass* big = backend == 1 ? &postgresql : &sqlite;
  if (big->url.empty()) {
    state.SkipWithError("no PostgreSQL");
    return nullptr;
  }
  return big;
}

// What the class page reads: the children's last runs and trends, the
// devices, the teachers.
void class_page(benchmark::State& state) {
  BigClass* big = big_class(state, state.range(0));
  if (!big) return;
  auto store = open_store(big->url);
  for (auto _ : state) {
    benchmark::DoNotOptimize(store->class_overview(big->class_id));
    benchmark::DoNotOptimize(store->devices_of(big->class_id));
    benchmark::DoNotOptimize(store->teachers_of_class(big->class_id));
  }
}
BENCHMARK(class_page)->ArgName("postgresql")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The trend from every run of the class (runs_of_class, add_recent_runs).
void class_page_from_all_runs(benchmark::State& state) {
  BigClass* big = big_class(state, state.range(0));
  if (!big) return;
  auto store = open_store(big->url);
  for (auto _ : state) {
    auto children = store->class_overview(big->class_id);
    add_recent_runs(children, store->runs_of_class(big->class_id));
    benchmark::DoNotOptimize(children);
  }
}
BENCHMARK(class_page_from_all_runs)
    ->ArgName("postgresql")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A drill's chart for a time range (0 this week, 1 four weeks, 2 the
// school year): the tally, who played, the keys pressed, the class's
// weeks of the school year.
void drill_chart(benchmark::State& state) {
  BigClass* big = big_class(state, state.range(1));
  if (!big) return;
  auto store = open_store(big->url);
  const Period period = all_periods.at(static_cast<size_t>(state.range(0)));
  const Millis now = BigClass::now - 1;
  const TimeSpan span = period_span(period, now);
  const TimeSpan year = period_span(Period::school_year, now);
  for (auto _ : state) {
    benchmark::DoNotOptimize(store->drill_tally(big->class_id, Drill::dayquiz, span));
    benchmark::DoNotOptimize(store->answer_tally(big->class_id, Drill::dayquiz, span));
    benchmark::DoNotOptimize(week_points(store->class_marks(big->class_id, Drill::dayquiz, year), year, now));
  }
}
BENCHMARK(drill_chart)
    ->ArgNames({"period", "postgresql"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A child's page's weeks, both drills over the school year.
void child_weeks(benchmark::State& state) {
  BigClass* big = big_class(state, state.range(0));
  if (!big) return;
  auto store = open_store(big->url);
  const Millis now = BigClass::now - 1;
  const TimeSpan year = period_span(Period::school_year, now);
  for (auto _ : state) {
    for (Drill drill : all_drills) {
      benchmark::DoNotOptimize(week_points(store->child_marks(big->child_id, drill, year), year, now));
    }
  }
}
BENCHMARK(child_weeks)->ArgName("postgresql")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace drills::classroom::bench

BENCHMARK_MAIN();
