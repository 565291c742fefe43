// The store, the same tests against SQLite and PostgreSQL: migrations,
// runs stored once with their wrong answers, the pages' aggregates,
// deleting, login failures, and a storage failure that stores nothing.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "classroom/secrets.h"
#include "store_fixture.h"

namespace drills::classroom::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Three different ids in valid form. The tests rely only on their being different.
const std::string uuid_a = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string uuid_b = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string uuid_c = "e4eaaaf2-d142-11e1-b3e4-080027620cdd";

using ClassroomMigrations = BackendTest;

TEST_P(ClassroomMigrations, AFreshDatabaseGetsTheSchemaAndANewerOneIsRefused) {
  // The store is dropped at the end of the statement, so the version is read from what it left in
  // the database.
  open_store(url_);
  EXPECT_EQ(raw_query(url_, "SELECT version FROM schema_version").at(0).integer(0), schema_version());
  // Opening again changes nothing.
  open_store(url_)->teacher_count();

  // Works below the store, which offers no way to set a version. SQLite takes the bare path,
  // PostgreSQL the whole URL.
  auto connection = url_.starts_with("sqlite:") ? open_sqlite(url_.substr(7)) : open_postgresql(url_);
  connection->begin(true);
  connection->query("UPDATE schema_version SET version = 99", {});
  connection->commit();
  try {
    open_store(url_);
    // FAIL records the failure and returns without throwing, so the handler below sees only what
    // open_store throws.
    FAIL() << "a database of schema 99 was opened";
  } catch (const StorageError& e) {
    EXPECT_THAT(e.what(), HasSubstr("99"));
    EXPECT_THAT(e.what(), HasSubstr("neueren classroom"));
  }
  // The refusal must leave the newer database as it was; writing the older version number into it
  // would spoil it for the program it belongs to.
  EXPECT_EQ(raw_query(url_, "SELECT version FROM schema_version").at(0).integer(0), 99);
}

using ClassroomStore = StoreTest;

TEST_P(ClassroomStore, ARunIsStoredOnceWithItsWrongAnswers) {
  const Drill day = Drill::dayquiz;
  // Question 3 is missed twice, with 1 in between, so the list shows whether order and repeats are
  // both kept.
  EXPECT_EQ(store_->add_run(device_, run(uuid_a, children_[0], day, {3, 1, 3})), AddRun::created);
  // The same run again: a resend whose answer was lost.
  EXPECT_EQ(store_->add_run(device_, run(uuid_a, children_[0], day, {3, 1, 3})), AddRun::existing);
  // Another run under the same id: not taken, whatever differs.
  EXPECT_EQ(store_->add_run(device_, run(uuid_a, children_[0], day, {3})), AddRun::conflict);
  EXPECT_EQ(store_->add_run(device_, run(uuid_a, children_[1], day, {3, 1, 3})), AddRun::conflict);
  NewRun later = run(uuid_a, children_[0], day, {3, 1, 3});
  // One millisecond is enough to make it another run. The store has to compare the times as well
  // as the child and the answers.
  later.ended += 1;
  EXPECT_EQ(store_->add_run(device_, later), AddRun::conflict);
  // A child of another class, or none at all.
  EXPECT_EQ(store_->add_run(device_, run(uuid_b, other_child_, day, {})), AddRun::wrong_child);
  // An unknown child gets the same answer as a child of another class.
  EXPECT_EQ(store_->add_run(device_, run(uuid_b, 999999, day, {})), AddRun::wrong_child);

  auto runs = store_->runs_of_child(children_[0], true);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].uuid, uuid_a);
  // In the order they were given, neither sorted nor merged. The five uploads refused or
  // recognised above have added nothing.
  EXPECT_THAT(runs[0].wrong, ElementsAre(3, 1, 3));
  // The log's bytes come back as they were sent (code page 437, CR LF).
  EXPECT_EQ(runs[0].log, log_with(day, {3, 1, 3}));
  auto log = store_->run_log(runs[0].id);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->bytes, log_with(day, {3, 1, 3}));
  EXPECT_EQ(log->class_id, class_);
  EXPECT_THAT(store_->runs_of_child(other_child_, false), IsEmpty());
}

// Eight threads send the same run at once. Whoever loses the race must learn that the run exists,
// and must not get the database's error about a duplicate uuid. Each thread writes its own element
// of results, so no lock is needed.
TEST_P(ClassroomStore, AResendAtTheSameTimeStoresTheRunOnce) {
  constexpr int senders = 8;
  std::vector<AddRun> results(senders);
  std::vector<std::thread> threads;
  for (int i = 0; i < senders; ++i) {
    threads.emplace_back([&, i] {
      results[i] = store_->add_run(device_, run(uuid_a, children_[0], Drill::sumquiz, {2, 2}));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(results.begin(), results.end(), AddRun::created), 1);
  EXPECT_EQ(std::count(results.begin(), results.end(), AddRun::existing), senders - 1);
  auto runs = store_->runs_of_class(class_);
  ASSERT_EQ(runs.size(), 1u);
  // Two rows and not more: a sender that lost must not have added its wrong answers to the
  // winner's run.
  EXPECT_THAT(runs[0].wrong, ElementsAre(2, 2));
}

TEST_P(ClassroomStore, TheClassAtAGlanceAndTheDrillChart) {
  const Drill day = Drill::dayquiz, sum = Drill::sumquiz;
  // Ana misses 1, 2 and 2 here and 2 again in her later run. The figures below follow from that:
  // four wrong in all, three of them for question 2.
  store_->add_run(device_, run(uuid_a, children_[0], day, {1, 2, 2}, 3000000));
  store_->add_run(device_, run(uuid_b, children_[0], day, {2}, 5000000));  // Ana's last dayquiz
  store_->add_run(device_, run(uuid_c, children_[1], day, {}, 4000000));
  store_->add_run(device_, run("11111111-1111-1111-1111-111111111111", children_[1], sum, {9}, 4500000));

  auto overview = store_->class_overview(class_);
  ASSERT_EQ(overview.size(), 3u);
  EXPECT_EQ(overview[0].child.name, "Ana");
  EXPECT_EQ(overview[0].drills[0].runs, 2);
  EXPECT_EQ(overview[0].drills[0].last_ended, 5000000);
  // Only the answers of the run that ended last, while the total two checks down is over both
  // runs.
  EXPECT_THAT(overview[0].drills[0].last_wrong, ElementsAre(2));
  EXPECT_EQ(overview[0].drills[0].wrong_total, 4);
  // A drill the child never did still has its entry, with zero runs, so drills can be indexed
  // directly: 0 is dayquiz and 1 is sumquiz.
  EXPECT_EQ(overview[0].drills[1].runs, 0);
  EXPECT_EQ(overview[1].drills[0].runs, 1);
  // Ben did the drill without a mistake, so the list is empty although a run exists. Cem has no
  // run at all, and there the time of the last one is missing too.
  EXPECT_THAT(overview[1].drills[0].last_wrong, IsEmpty());
  EXPECT_EQ(overview[1].drills[0].wrong_total, 0);
  EXPECT_THAT(overview[1].drills[1].last_wrong, ElementsAre(9));
  EXPECT_EQ(overview[2].drills[0].runs, 0);
  EXPECT_FALSE(overview[2].drills[0].last_ended);

  auto tally = store_->drill_tally(class_, day);
  // Index 0 stands for question 1, so the index is the question minus one. children counts each
  // child once, times counts every miss.
  EXPECT_EQ(tally[0].children, 1);  // question 1: Ana, once
  EXPECT_EQ(tally[0].times, 1);
  EXPECT_EQ(tally[1].children, 1);  // question 2: Ana, three times
  EXPECT_EQ(tally[1].times, 3);
  EXPECT_EQ(tally[8].times, 0);
  EXPECT_EQ(store_->drill_tally(class_, sum)[8].children, 1);

  // Newest first for the child; by child, then start for the class.
  auto ana = store_->runs_of_child(children_[0], false);
  ASSERT_EQ(ana.size(), 2u);
  EXPECT_EQ(ana[0].uuid, uuid_b);
  auto all = store_->runs_of_class(class_);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].uuid, uuid_a);
  EXPECT_EQ(all[3].child_name, "Ben");

  auto classes = store_->classes_of(teacher_);
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes[0].name, "3b");
  // Cem counts although he has no runs. Joining children and runs in one careless count would
  // multiply the figures; 3 and 4 must come out separately.
  EXPECT_EQ(classes[0].children, 3);
  EXPECT_EQ(classes[0].runs, 4);
  EXPECT_EQ(classes[0].last_run, 5000000);
}

TEST_P(ClassroomStore, DeletingAndRetention) {
  const Drill day = Drill::dayquiz;
  store_->add_run(device_, run(uuid_a, children_[0], day, {1}, 1000000));
  store_->add_run(device_, run(uuid_b, children_[1], day, {1}, 9000000));
  store_->add_run(device_, run(uuid_c, children_[2], day, {1}, 9000000));
  store_->add_session(token_hash("old"), teacher_, 5000);
  store_->add_session(token_hash("new"), teacher_, 99000000);

  // Ana's run ended before the cutoff; the session "old" has ended.
  EXPECT_EQ(store_->delete_expired(5000000, 6000000, 0), 1);
  EXPECT_THAT(store_->runs_of_child(children_[0], false), IsEmpty());
  // Asked at 4000, before the session's end at 5000, so only its deletion can explain the refusal.
  EXPECT_FALSE(store_->session_teacher(token_hash("old"), 4000));
  EXPECT_TRUE(store_->session_teacher(token_hash("new"), 6000000));

  store_->delete_child(children_[1]);
  EXPECT_FALSE(store_->find_child(children_[1]));
  EXPECT_EQ(store_->runs_of_class(class_).size(), 1u);
  // Of three runs with one wrong answer each, only Cem's is left. Ana's went by age, Ben's with
  // the child.
  EXPECT_EQ(raw_query(url_, "SELECT COUNT(*) FROM wrong_answers").at(0).integer(0), 1);

  store_->delete_class(class_);
  EXPECT_FALSE(store_->find_class(class_));
  // The class takes its devices with it, so the tablet's token stops working.
  EXPECT_FALSE(store_->device_by_token(token_hash("device-3b")));
  EXPECT_EQ(raw_query(url_, "SELECT COUNT(*) FROM runs").at(0).integer(0), 0);
  store_->delete_classes_of(teacher_);
  EXPECT_THAT(store_->classes_of(teacher_), IsEmpty());
  // Deleting all classes leaves the teacher's account in place.
  EXPECT_TRUE(store_->find_teacher("Frau Berg"));
}

TEST_P(ClassroomStore, NamesSecretsAndDevices) {
  // Names already taken give an empty result and no exception: the teacher's, the class's for the
  // same teacher, and the child's within its class.
  EXPECT_FALSE(store_->add_teacher("Frau Berg", "x", 0));
  EXPECT_FALSE(store_->add_class(teacher_, "3b", {"X"}, token_hash("again"), 0));
  EXPECT_FALSE(store_->add_child(class_, "Ana"));
  EXPECT_TRUE(store_->add_child(class_, "Emil"));
  EXPECT_EQ(store_->children_of(class_).back().name, "Emil");

  EXPECT_EQ(store_->class_by_join_hash(token_hash("join-3b"))->id, class_);
  store_->set_join_hash(class_, token_hash("join-3b-new"));
  // A class has one join hash at a time, so setting a new one ends the old one at once.
  EXPECT_FALSE(store_->class_by_join_hash(token_hash("join-3b")));
  EXPECT_EQ(store_->class_by_join_hash(token_hash("join-3b-new"))->name, "3b");

  // Revoking needs the device's own class.
  store_->revoke_device(other_class_, device_.device_id, 5000);
  EXPECT_TRUE(store_->device_by_token(token_hash("device-3b")));
  store_->revoke_device(class_, device_.device_id, 5000);
  EXPECT_FALSE(store_->device_by_token(token_hash("device-3b")));
  // A revoked device stays in the list with the time it was revoked; only its token no longer
  // finds it.
  EXPECT_EQ(store_->devices_of(class_).at(0).revoked, 5000);

  // A new password ends the sessions.
  store_->add_session(token_hash("s"), teacher_, 99000000);
  EXPECT_TRUE(store_->set_password("Frau Berg", "new hash"));
  // Asked at time 0, long before the session would end, so only the new password can have ended
  // it.
  EXPECT_FALSE(store_->session_teacher(token_hash("s"), 0));
  EXPECT_EQ(store_->find_teacher("Frau Berg")->password_hash, "new hash");
  EXPECT_FALSE(store_->set_password("Niemand", "x"));
}

// A full disk (SQLite: the process may write no more bytes; PostgreSQL: the
// server stops) fails the upload as one that passes, and stores nothing of
// it; once storage is back, the resend is stored.
TEST_P(ClassroomStore, AFailedUploadStoresNothing) {
  // 1500 wrong answers make the upload too big for the little room left below; a small run might
  // still fit.
  const NewRun big = [&] {
    std::vector<int> wrong(1500, 5);
    return run(uuid_a, children_[0], Drill::dayquiz, wrong);
  }();
  if (postgresql()) {
    stop_postgresql();
    EXPECT_THROW(store_->add_run(device_, big), StorageUnavailable);
    start_postgresql();
  } else {
    auto path = url_.substr(7);
    // In SQLite's WAL mode recent data lies in the second file, so both are measured. The limit
    // applies to each file by itself, so their sum is at least as large as either one.
    uintmax_t used = std::filesystem::file_size(path) + std::filesystem::file_size(path + "-wal");
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default this signal ends the process. When it is ignored, the write returns an error that
    // the store can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = old;
    // Lowers only the soft limit. The hard one stays, so the old value can be set again afterwards
    // without special rights.
    full.rlim_cur = static_cast<rlim_t>(std::max<uintmax_t>(used, 65536) + 4096);
    setrlimit(RLIMIT_FSIZE, &full);
    EXPECT_THROW(store_->add_run(device_, big), StorageUnavailable);
    // Put back before anything else is written, because the limit holds for the whole process and
    // not just for the store.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
  }
  EXPECT_EQ(raw_query(url_, "SELECT COUNT(*) FROM runs").at(0).integer(0), 0);
  // Checked apart from the runs, since answers could stay behind even when the run's own row is
  // gone.
  EXPECT_EQ(raw_query(url_, "SELECT COUNT(*) FROM wrong_answers").at(0).integer(0), 0);

  // The first request after the outage may still find a lost connection;
  // a device tries again.
  AddRun result = AddRun::conflict;
  // Starts from conflict, which the check below rejects, so three failed attempts cannot pass as
  // success.
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      result = store_->add_run(device_, big);
      break;
    } catch (const StorageUnavailable&) {
    }
  }
  EXPECT_EQ(result, AddRun::created);
  EXPECT_EQ(raw_query(url_, "SELECT COUNT(*) FROM wrong_answers").at(0).integer(0), 1500);
}

CLASSROOM_BOTH_BACKENDS(ClassroomMigrations);
CLASSROOM_BOTH_BACKENDS(ClassroomStore);

TEST(ClassroomOpenStore, BadURLsAreRefusedWithAMessage) {
  EXPECT_THROW(open_store("mysql://x"), StorageError);
  EXPECT_THROW(open_store("sqlite:"), StorageError);
  // A missing folder is an error; the store does not create it.
  EXPECT_THROW(open_store("sqlite:/no/such/folder/x.db"), StorageError);
}

TEST(ClassroomOpenStore, ADatabaseRootMakesBelongsToItsFoldersOwner) {
  // As an administrator makes the first account in the service's folder.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("classroom-owner-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  constexpr uid_t service_user = 61234;
  ASSERT_EQ(::chown(folder.c_str(), service_user, service_user), 0);
  // Run as root, so the files would normally belong to root and the service's own user could not
  // write to them.
  open_store("sqlite:" + (folder / "classroom.db").string())->teacher_count();
  for (const char* name : {"classroom.db", "classroom.db-wal", "classroom.db-shm"}) {
    struct stat status {};
    // The two side files may already be gone, as SQLite normally removes them when the last
    // connection closes. Those that exist must have the folder's owner.
    if (::stat((folder / name).c_str(), &status) != 0) continue;
    EXPECT_EQ(status.st_uid, service_user) << name;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace drills::classroom::testing
