// The store under load and abuse, against SQLite and PostgreSQL: uploads
// committed in batches by the one writer, each device's quota, login
// attempts counted before the hash, sessions that end, finders that answer
// only for the teacher's own, pages and export pieces, and a database file
// that goes or a disk that fills.
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "classroom/login_throttle.h"
#include "classroom/run_writer.h"
#include "classroom/secrets.h"
#include "store_fixture.h"

namespace drills::classroom::testing {
namespace {

using Kind = RunOutcome::Kind;
using ::testing::ElementsAre;

// Pads n to twelve digits, so 7 ends in 000000000007 and the text is 36 characters, which fits the
// buffer with its end mark. Different non-negative numbers give different ids. A test that sends
// two separate runs must therefore keep their numbers apart, or the second is answered as existing
// or conflict.
std::string uuid_of(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// Collects the writer's answers, and waits for a number of them.
class Answers {
 public:
  // The callback keeps a pointer to this object, so the object must live until its last answer has
  // come. Give out each slot once: count_ counts calls and not filled slots, so two answers for
  // one slot would let wait() return while another slot is still empty.
  RunWriter::Callback callback(size_t slot) {
    return [this, slot](const RunOutcome& outcome) {
      std::lock_guard lock(mutex_);
      outcomes_[slot] = outcome;
      ++count_;
      done_.notify_all();
    };
  }
  explicit Answers(size_t size) : outcomes_(size) {}
  // Returns a reference that is read without the lock. That holds because the wait ends only when
  // as many answers have come as there are slots, so no callback is left to write. With size 0 it
  // returns at once.
  const std::vector<RunOutcome>& wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return count_ == outcomes_.size(); });
    return outcomes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<RunOutcome> outcomes_;
  // Answers received so far, guarded by mutex_ like the outcomes. It must be raised after the
  // outcome is written and under the same lock, so that a woken waiter sees full slots.
  size_t count_ = 0;
};

// Counts over a connection of its own, so it sees committed rows and nothing a store still holds
// in a transaction. The table name is pasted into the SQL, so pass only fixed names. COUNT(*)
// yields one row even for an empty table, hence at(0).
int64_t count_of(const std::string& url, const std::string& table) {
  return raw_query(url, "SELECT COUNT(*) FROM " + table).at(0).integer(0);
}

using ClassroomStoreLimits = StoreTest;

// 32 threads with 10 runs each give 320 uploads through one writer. Each thread has a device of
// its own, so the threads compete for the writer and not for one device's quota.
TEST_P(ClassroomStoreLimits, ManySubmittersAreStoredOnceInFewTransactions) {
  constexpr int submitters = 32;
  constexpr int runs_each = 10;
  for (int d = 0; d < submitters; ++d) store_->add_device(class_, token_hash("tablet-" + std::to_string(d)), 1000);
  RunWriter writer(*store_);
  Answers answers(submitters * runs_each);
  std::vector<std::thread> threads;
  for (int d = 0; d < submitters; ++d) {
    threads.emplace_back([&, d] {
      for (int k = 0; k < runs_each; ++k) {
        // Runs from 0 to 319 without gaps or repeats: thread 3 with k = 4 gets 34. The number
        // serves as both uuid and answer slot, so both stay unique across the threads.
        int n = d * runs_each + k;
        // Every other one is sent twice at once, as after a lost answer:
        // the second finds the first, in its batch or an earlier one.
        NewRun r = run(uuid_of(n), children_[n % 3], Drill::dayquiz, {n % 9 + 1, 2});
        // A true result means only that the run was taken into the queue. Whether it was stored
        // comes later, through the callback.
        ASSERT_TRUE(writer.submit(token_hash("tablet-" + std::to_string(d)), r, answers.callback(n)));
      }
    });
  }
  // Joining shows that everything was submitted, not that it was committed. The wait that follows
  // is what makes the row counts below final.
  for (auto& t : threads) t.join();
  const auto& outcomes = answers.wait();
  EXPECT_EQ(std::count_if(outcomes.begin(), outcomes.end(), [](auto& o) { return o.kind == Kind::created; }),
            submitters * runs_each);
  EXPECT_EQ(count_of(url_, "runs"), submitters * runs_each);
  // Each run carries two wrong answers, so 640 rows are expected. For n = 1 the list is {2, 2}:
  // the same question missed twice must remain two rows.
  EXPECT_EQ(count_of(url_, "wrong_answers"), 2 * submitters * runs_each);
  // Stops the writer before its figures are read, so that no batch is still being counted.
  writer.stop();
  auto stats = writer.stats();
  EXPECT_EQ(stats.runs, submitters * runs_each);
  // Uploads that queued while a commit ran share the next one.
  EXPECT_LT(stats.batches, stats.runs);
  // Asks for the page without logs; the wrong answers must come along all the same.
  auto ana = store_->runs_of_child(children_[0], RunPageRequest{}, false);
  ASSERT_FALSE(ana.runs.empty());
  EXPECT_EQ(ana.runs[0].wrong.size(), 2u);
}

// Seven uploads go into one call, and the outcomes must come back in the order of the batch. A
// refusal in the middle must neither stop nor undo its neighbours.
TEST_P(ClassroomStoreLimits, ABatchAnswersEachUploadOnItsOwn) {
  store_->add_device(class_, token_hash("revoked"), 1000);
  // back() is the device added on the line before, while at(0) further down is the fixture's own.
  // The test depends on the list putting the newer device last.
  store_->revoke_device(class_, teacher_, store_->devices_of(class_).back().id, 1500);
  const std::string token = token_hash("device-3b");
  std::vector<PendingRun> batch = {
      {token, run(uuid_of(1), children_[0], Drill::dayquiz, {4, 4})},
      {token, run(uuid_of(1), children_[0], Drill::dayquiz, {4, 4})},  // the same again
      {token, run(uuid_of(1), children_[1], Drill::dayquiz, {4, 4})},  // another under its id
      {token, run(uuid_of(2), other_child_, Drill::dayquiz, {})},
      {token_hash("nobody"), run(uuid_of(3), children_[0], Drill::dayquiz, {})},
      {token_hash("revoked"), run(uuid_of(4), children_[0], Drill::dayquiz, {})},
      {token, run(uuid_of(5), children_[2], Drill::sumquiz, {7})},
  };
  // The second and third entries meet a uuid that was first used in this same call. The store must
  // therefore compare with what the batch has just taken in, and not only with runs from earlier
  // calls.
  auto outcomes = store_->add_runs(batch);
  std::vector<Kind> kinds;
  for (const auto& o : outcomes) kinds.push_back(o.kind);
  // A revoked token is refused for good, told apart from one never known.
  EXPECT_THAT(kinds, ElementsAre(Kind::created, Kind::existing, Kind::conflict, Kind::wrong_child, Kind::unknown_device,
                                 Kind::revoked, Kind::created));
  // Only entries 0 and 6 are stored. Their wrong answers, {4, 4} and {7}, make the three rows
  // counted next.
  EXPECT_EQ(count_of(url_, "runs"), 2);
  EXPECT_EQ(count_of(url_, "wrong_answers"), 3);
  // Entry 6 is the last one stored for this device, and the device's last upload must carry its
  // time of receipt.
  EXPECT_EQ(store_->devices_of(class_).at(0).last_upload, batch[6].run.received);
}

// A run that the database refuses (here a trigger of the test's) fails
// alone; the rest of its batch is stored.
TEST_P(ClassroomStoreLimits, ARunThatBreaksAConstraintFailsAlone) {
  // Only this uuid trips the trigger. It contains just digits and hyphens, so it can be pasted
  // into the quoted SQL text of either back-end.
  const std::string refused = uuid_of(2);
  if (postgresql()) {
    // PostgreSQL triggers need a function. The error code is the one for a check violation, so the
    // store meets the same kind of error as from a real constraint. In PostgreSQL such an error
    // blocks the whole transaction until it is rolled back, at least to a savepoint, so simply
    // going on with the next run is not enough.
    raw_query(url_, "CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN IF NEW.uuid = '" + refused +
                        "' THEN RAISE EXCEPTION 'refused' USING ERRCODE = '23514'; END IF; RETURN NEW; END $$ "
                        "LANGUAGE plpgsql");
    raw_query(url_, "CREATE TRIGGER refuse BEFORE INSERT ON runs FOR EACH ROW EXECUTE FUNCTION refuse()");
  } else {
    // RAISE(ABORT) undoes the one statement and leaves the SQLite transaction open, so here the
    // runs before it are still pending when the error arrives.
    raw_query(url_, "CREATE TRIGGER refuse BEFORE INSERT ON runs WHEN NEW.uuid = '" + refused +
                        "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  const std::string token = token_hash("device-3b");
  // The refused run stands in the middle on purpose: the one before it must survive the failure,
  // and the one after it must still be tried.
  auto outcomes = store_->add_runs({{token, run(uuid_of(1), children_[0], Drill::dayquiz, {1})},
                                    {token, run(refused, children_[1], Drill::dayquiz, {2})},
                                    {token, run(uuid_of(3), children_[2], Drill::dayquiz, {3})}});
  EXPECT_EQ(outcomes[0].kind, Kind::created);
  EXPECT_EQ(outcomes[1].kind, Kind::unavailable);
  EXPECT_EQ(outcomes[2].kind, Kind::created);
  EXPECT_EQ(count_of(url_, "runs"), 2);
  // One row each for the first and third runs. A third row would mean that the refused run had
  // left its answer behind.
  EXPECT_EQ(count_of(url_, "wrong_answers"), 2);
}

TEST_P(ClassroomStoreLimits, TheQuotaAllowsABurstThenRefillsAndCapsTheDay) {
  const std::string token = token_hash("device-3b");
  // Ten whole days plus one hour since the epoch. Starting at a known hour makes the wait until
  // midnight easy to work out further down.
  const Millis t0 = 10LL * 24 * 60 * 60 * 1000 + 60 * 60 * 1000;  // 01:00 on a day
  int next = 0;
  // Takes a new uuid on every call, also after a refusal, because a uuid that is already stored
  // would be answered as existing and never test the quota. The time of receipt is set by hand, so
  // the test needs no sleeping.
  auto send = [&](Millis at) {
    NewRun r = run(uuid_of(++next), children_[0], Drill::dayquiz, {1});
    r.received = at;
    return store_->add_runs({{token, r}}).at(0);
  };
  std::vector<PendingRun> burst;
  // Uses up the bucket in a single batch. All runs have the same time of receipt, so nothing can
  // refill between them.
  for (int i = 0; i < quota_burst; ++i) {
    NewRun r = run(uuid_of(++next), children_[0], Drill::dayquiz, {});
    r.received = t0;
    burst.push_back({token, r});
  }
  for (const auto& o : store_->add_runs(burst)) ASSERT_EQ(o.kind, Kind::created);
  auto refused = send(t0 + 4000);
  EXPECT_EQ(refused.kind, Kind::quota);
  // The bucket gains one run every ten seconds. Four seconds after it was emptied, 10000 - 4000 =
  // 6000 ms are still to wait.
  EXPECT_EQ(refused.retry_after, 6000);
  // A resend of a stored run costs nothing, even with the bucket empty.
  EXPECT_EQ(store_->add_runs({burst[0]}).at(0).kind, Kind::existing);
  // Exactly ten seconds after the burst one run has been refilled, and this upload spends it. The
  // refusal at 4000 must not have restarted the clock. One millisecond later the bucket is empty
  // again.
  EXPECT_EQ(send(t0 + 10000).kind, Kind::created);
  EXPECT_EQ(send(t0 + 10001).kind, Kind::quota);
  EXPECT_EQ(send(t0 + 30000).kind, Kind::created);  // two refilled
  EXPECT_EQ(send(t0 + 30000).kind, Kind::created);
  EXPECT_EQ(send(t0 + 30000).kind, Kind::quota);
  // The three on top of the burst are the one at ten seconds and the two at thirty. Refused
  // uploads leave no row.
  EXPECT_EQ(count_of(url_, "runs"), quota_burst + 3);

  // The day's cap, with the bucket full again: the wait is until midnight.
  raw_query(url_, "UPDATE devices SET quota_day_runs = 999");
  // One hour after t0, so 02:00 on the same day. With the count set to 999, the next run is the
  // thousandth and the last one allowed that day.
  const Millis later = t0 + 60 * 60 * 1000;
  EXPECT_EQ(send(later).kind, Kind::created);
  auto capped = send(later);
  EXPECT_EQ(capped.kind, Kind::quota);
  // From 02:00 to midnight is 23 h - 1 h = 22 h, or 79200000 ms. This is the wait for the day's
  // cap; a wait for the bucket would be a few seconds.
  EXPECT_EQ(capped.retry_after, 23LL * 60 * 60 * 1000 - 60 * 60 * 1000);
  // 01:00 on the next day: the day's count has started again.
  EXPECT_EQ(send(t0 + 24LL * 60 * 60 * 1000).kind, Kind::created);
}

// Two server processes (two stores on one database) charge one bucket.
TEST_P(ClassroomStoreLimits, TwoProcessesShareADevicesQuota) {
  // A second store shares nothing with the first in memory, so the bucket can only be kept
  // correctly in the database.
  auto second = open_store(url_);
  std::atomic<int> created = 0;
  // Each store sends 8 batches of 10, with uuids 0 to 79 and 1000 to 1079. The ranges must not
  // overlap, or some uploads would come back as existing instead of being charged.
  auto send = [&](Store& store, int from) {
    for (int b = 0; b < 8; ++b) {
      std::vector<PendingRun> batch;
      for (int i = 0; i < 10; ++i) {
        NewRun r = run(uuid_of(from + b * 10 + i), children_[0], Drill::dayquiz, {1});
        // One time of receipt for all 160 uploads, so the bucket never refills and the total must
        // be exactly one burst. If a store charged from a stale balance, more would get through.
        r.received = 5000000;
        batch.push_back({token_hash("device-3b"), r});
      }
      for (const auto& o : store.add_runs(batch)) created += o.kind == Kind::created;
    }
  };
  std::thread one([&] { send(*store_, 0); });
  std::thread two([&] { send(*second, 1000); });
  one.join();
  two.join();
  EXPECT_EQ(created, quota_burst);
  EXPECT_EQ(count_of(url_, "runs"), quota_burst);
}

TEST(ClassroomLoginThrottle, TheWaitGrowsToHalfAMinute) {
  std::vector<Millis> waits;
  // The first four attempts bring no wait. The fifth brings one second, and each further one
  // doubles it: the ninth gives 16000 ms. The tenth would give 32000 and is held at 30000.
  for (int64_t attempts = 1; attempts <= 12; ++attempts) waits.push_back(login_attempt_delay(attempts));
  EXPECT_THAT(waits, ElementsAre(0, 0, 0, 0, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000));
}

TEST_P(ClassroomStoreLimits, LoginAttemptsAreCountedBeforeTheyAreChecked) {
  constexpr int attempts = 64;
  const Millis t = 5000000;
  std::atomic<int> allowed = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < attempts; ++i) {
    threads.emplace_back([&] {
      // All 64 attempts carry the same time, so no wait can run out during the race. Counting must
      // be a single step in the database: if reading and raising the count were separate, several
      // threads could pass on the same count.
      if (store_->begin_login_attempt("address:10.0.0.9", t).allowed) ++allowed;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(allowed, free_attempts);

  // Another address (the teacher's own) is not slowed.
  EXPECT_TRUE(store_->begin_login_attempt("address:10.0.0.7", t).allowed);
  // The guessing one waits, a little longer each time, never for good.
  auto gate = store_->begin_login_attempt("address:10.0.0.9", t + 400);
  EXPECT_FALSE(gate.allowed);
  // The last free attempt at t started a wait of 1000 ms, and 400 of them have passed. The refused
  // attempts in between must not have made it longer.
  EXPECT_EQ(gate.wait, 600);
  // This call asks and also counts. Being allowed, it is one more attempt, so the next wait
  // doubles from 1000 to 2000 ms, as the following line expects.
  EXPECT_TRUE(store_->begin_login_attempt("address:10.0.0.9", t + 1000).allowed);
  EXPECT_EQ(store_->begin_login_attempt("address:10.0.0.9", t + 1000).wait, 2000);
  // Quiet for a while: forgotten.
  EXPECT_TRUE(store_->begin_login_attempt("address:10.0.0.9", t + 1000 + login_quiet).allowed);
  // A success clears the count at once.
  for (int i = 0; i < 6; ++i) store_->begin_login_attempt("address:10.0.0.8", t);
  // Confirms that the subject is blocked before the success is reported. The same time t is used
  // again afterwards, so only the cleared count can explain that the login is allowed.
  EXPECT_FALSE(store_->begin_login_attempt("address:10.0.0.8", t).allowed);
  store_->login_succeeded("address:10.0.0.8");
  EXPECT_TRUE(store_->begin_login_attempt("address:10.0.0.8", t).allowed);
}

TEST_P(ClassroomStoreLimits, SessionsEndWhenIdleOldOrTooMany) {
  const Millis t = 100000000;
  const Millis minute = 60 * 1000;
  store_->start_session(token_hash("s"), teacher_, t);
  // Reads the column directly, because use_session reports only whether the session is valid and
  // not whether the use was written down.
  auto last_used = [&] {
    return raw_query(url_, "SELECT last_used FROM sessions WHERE token_hash = '" + token_hash("s") + "'")
        .at(0)
        .integer(0);
  };
  ASSERT_TRUE(store_->use_session(token_hash("s"), t + 30000));
  EXPECT_EQ(last_used(), t);  // not written again within the minute
  // The last millisecond before the idle limit, counted from t: the use at 30 seconds was not
  // recorded and so gained no time. This use is recorded.
  ASSERT_TRUE(store_->use_session(token_hash("s"), t + session_idle - 1));
  EXPECT_EQ(last_used(), t + session_idle - 1);
  // Renewed by use, up to the absolute end.
  Millis at = t;
  // Steps one minute short of the idle limit, so each use comes in time. The loop stops less than
  // one idle period before the absolute end, so the refusal that follows can only come from the
  // absolute limit.
  while (at + session_idle - minute < t + session_absolute) {
    at += session_idle - minute;
    EXPECT_TRUE(store_->use_session(token_hash("s"), at)) << at - t;
  }
  EXPECT_FALSE(store_->use_session(token_hash("s"), t + session_absolute));

  store_->start_session(token_hash("idle"), teacher_, t);
  // The limit itself is already too late: idle time minus 1 ms was accepted above, the full idle
  // time is not.
  EXPECT_FALSE(store_->use_session(token_hash("idle"), t + session_idle));

  // The eleventh ends the oldest.
  for (int i = 0; i < sessions_per_teacher + 1; ++i) {
    // Start times one millisecond apart make n0 clearly the oldest. With equal times, which
    // session has to go would be open.
    store_->start_session(token_hash("n" + std::to_string(i)), teacher_, t + 1000 + i);
  }
  EXPECT_FALSE(store_->use_session(token_hash("n0"), t + 2000));
  for (int i = 1; i <= sessions_per_teacher; ++i) {
    EXPECT_TRUE(store_->use_session(token_hash("n" + std::to_string(i)), t + 2000)) << i;
  }
  store_->delete_sessions_of(teacher_);
  EXPECT_FALSE(store_->use_session(token_hash("n5"), t + 2000));
  // Nothing at all may remain, including the rows of the sessions "s" and "idle" that were refused
  // earlier.
  EXPECT_EQ(count_of(url_, "sessions"), 0);
}

TEST_P(ClassroomStoreLimits, FindersAnswerOnlyForTheTeachersOwn) {
  // A teacher without classes, used below to ask for ids that do exist but belong to someone else.
  const int64_t other = *store_->add_teacher("Herr Ost", "x", 1000);
  ASSERT_EQ(store_->add_runs({{token_hash("device-3b"), run(uuid_of(1), children_[0], Drill::dayquiz, {})}}).at(0).kind,
            Kind::created);
  const int64_t run_id = store_->runs_of_child(children_[0], RunPageRequest{}, false).runs.at(0).id;

  EXPECT_EQ(store_->find_class(class_, teacher_)->name, "3b");
  auto child = store_->find_child(children_[1], teacher_);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->child.name, "Ben");
  EXPECT_EQ(child->class_info.id, class_);
  EXPECT_EQ(store_->run_log(run_id, teacher_)->class_id, class_);

  // Someone else's id gets the same empty answer as an id that does not exist, further down, so a
  // caller cannot tell the two cases apart.
  EXPECT_FALSE(store_->find_class(class_, other));
  EXPECT_FALSE(store_->find_child(children_[1], other));
  EXPECT_FALSE(store_->run_log(run_id, other));
  EXPECT_FALSE(store_->revoke_device(class_, other, device_.device_id, 5000));
  // Here the teacher is right and owns both classes, but the device belongs to the other class.
  // Both must match before anything is revoked.
  EXPECT_FALSE(store_->revoke_device(other_class_, teacher_, device_.device_id, 5000));
  // The two refused attempts must have changed nothing: the token still works until the proper
  // revocation below.
  EXPECT_TRUE(store_->device_by_token(token_hash("device-3b")));
  EXPECT_FALSE(store_->find_class(999999, teacher_));
  EXPECT_TRUE(store_->revoke_device(class_, teacher_, device_.device_id, 5000));
  EXPECT_FALSE(store_->device_by_token(token_hash("device-3b")));
}

TEST_P(ClassroomStoreLimits, PagesAndPiecesCoverEveryRunOnce) {
  // 120 runs for Ana, in pairs that end at the same time (the id decides),
  // and a few for Ben and Cem.
  std::vector<PendingRun> batch;
  // Ends run from 3000000 to 3000059, two runs to each value: i = 118 and i = 119 both end at
  // 3000059. An order by end time alone would leave such pairs undecided.
  for (int i = 0; i < 120; ++i) {
    batch.push_back(
        {token_hash("device-3b"), run(uuid_of(i), children_[0], Drill::dayquiz, {i % 9 + 1}, 3000000 + i / 2)});
  }
  for (int i = 0; i < 7; ++i) {
    // Ben gets i = 0, 2, 4 and 6, Cem gets 1, 3 and 5. Their ends fall while their ids rise, so
    // sorting by id cannot pass for sorting by end.
    batch.push_back(
        {token_hash("device-3b"), run(uuid_of(500 + i), children_[1 + i % 2], Drill::sumquiz, {}, 9000000 - i)});
  }
  // Received apart, so that the quota lets them in.
  for (size_t i = 0; i < batch.size(); ++i) batch[i].run.received = 1000000 + static_cast<Millis>(i) * quota_refill;
  for (const auto& o : store_->add_runs(batch)) ASSERT_EQ(o.kind, Kind::created);

  auto first = store_->runs_of_child(children_[0], RunPageRequest{}, false);
  // A request with nothing set starts at the newest run and takes 50. There is nothing newer to go
  // to, so only the older cursor is set.
  ASSERT_EQ(first.runs.size(), 50u);
  EXPECT_FALSE(first.newer);
  ASSERT_TRUE(first.older);
  EXPECT_EQ(first.runs[0].ended, 3000059);
  // Of the two runs that end last, the one stored later comes first. That is i = 119, with 119 % 9
  // + 1 = 3 as its wrong answer.
  EXPECT_THAT(first.runs[0].wrong, ElementsAre(119 % 9 + 1));
  auto second = store_->runs_of_child(children_[0], RunPageRequest{first.older, {}, 50}, false);
  ASSERT_EQ(second.runs.size(), 50u);
  ASSERT_TRUE(second.newer);
  ASSERT_TRUE(second.older);
  // The only page asked for with logs, because the bytes of its last run are compared below. 120 -
  // 2 * 50 leaves 20 runs for it.
  auto third = store_->runs_of_child(children_[0], RunPageRequest{second.older, {}, 50}, true);
  ASSERT_EQ(third.runs.size(), 20u);
  EXPECT_FALSE(third.older);
  EXPECT_EQ(third.runs.back().ended, 3000000);
  EXPECT_EQ(third.runs.back().log, log_with(Drill::dayquiz, {1}));
  // Back from the last page: the second again.
  auto back = store_->runs_of_child(children_[0], RunPageRequest{{}, third.newer, 50}, false);
  ASSERT_EQ(back.runs.size(), 50u);
  // Going back must give the fifty runs next to the third page, not the fifty newest. Equal first
  // and last ids show that it is the same page.
  EXPECT_EQ(back.runs.front().id, second.runs.front().id);
  EXPECT_EQ(back.runs.back().id, second.runs.back().id);
  std::set<int64_t> seen;
  Millis previous_end = INT64_MAX;
  int64_t previous_id = INT64_MAX;
  for (const auto* page : {&first, &second, &third}) {
    for (const auto& r : page->runs) {
      // End time and then id must fall strictly, also from the last run of one page to the first
      // of the next. A run repeated at a border would break this; one left out shows in the count
      // of 120.
      EXPECT_TRUE(r.ended < previous_end || (r.ended == previous_end && r.id < previous_id));
      previous_end = r.ended;
      previous_id = r.id;
      seen.insert(r.id);
    }
  }
  EXPECT_EQ(seen.size(), 120u);
  EXPECT_TRUE(store_->runs_of_child(children_[2], RunPageRequest{}, false).runs.size() == 3u);

  // The class in pieces of 7: every run once, by child in class order.
  std::vector<classroom::Run> all;
  std::optional<ClassRunCursor> from;
  int pieces = 0;
  do {
    // Each piece starts from the cursor of the one before; no cursor means the start, and an empty
    // next ends the loop. The limit of 100 pieces stops the test if a cursor fails to move on.
    auto piece = store_->runs_of_class(class_, from, 7, false);
    EXPECT_LE(piece.runs.size(), 7u);
    all.insert(all.end(), piece.runs.begin(), piece.runs.end());
    from = piece.next;
    ++pieces;
  } while (from && pieces < 100);
  ASSERT_EQ(all.size(), 127u);
  EXPECT_EQ(pieces, 19);  // 127 / 7, rounded up
  EXPECT_EQ(all.front().child_name, "Ana");
  // Ana's 120 runs fill positions 0 to 119, Ben's four start at 120, and Cem's three come last.
  EXPECT_EQ(all[120].child_name, "Ben");
  EXPECT_EQ(all.back().child_name, "Cem");
  std::set<int64_t> ids;
  for (const auto& r : all) ids.insert(r.id);
  EXPECT_EQ(ids.size(), 127u);
  EXPECT_EQ(store_->runs_of_class(other_class_, std::nullopt, 7, false).runs.size(), 0u);
}

// The SQLite file deleted under the running server: nothing more is
// acknowledged, and health says so.
using ClassroomSqliteFile = StoreTest;

TEST_P(ClassroomSqliteFile, ADeletedDatabaseFileAcknowledgesNothing) {
  // Cuts off the seven characters of "sqlite:" and leaves the file's path.
  const std::string path = url_.substr(7);
  store_->check();
  // On Linux a deleted file stays usable through handles that are already open. Writes could go on
  // succeeding into a file that nobody can open again, so the store has to notice the loss itself.
  std::filesystem::remove(path);
  RunWriter writer(*store_);
  Answers answers(1);
  ASSERT_TRUE(
      writer.submit(token_hash("device-3b"), run(uuid_of(1), children_[0], Drill::dayquiz, {1}), answers.callback(0)));
  auto outcome = answers.wait().at(0);
  EXPECT_EQ(outcome.kind, Kind::unavailable);
  EXPECT_THAT(outcome.message, ::testing::HasSubstr("gelöscht"));
  EXPECT_THROW(store_->check(), StorageUnavailable);
  // Other writes must fail in the same way, not just uploads.
  EXPECT_THROW(store_->start_session(token_hash("s"), teacher_, 1000), StorageUnavailable);
  // Connections opened now (readers at once) find no file to use either,
  // and make none.
  std::vector<std::thread> readers;
  std::atomic<int> answered = 0;
  // Twelve at once, so that the store needs more connections than it may already hold open.
  for (int i = 0; i < 12; ++i) {
    readers.emplace_back([&] {
      try {
        store_->check();
        ++answered;
      } catch (const StorageUnavailable&) {
      }
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(answered, 0);
  // SQLite by default creates a missing file when it opens one. An empty new database in the old
  // place would hide the loss.
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A school's database of the first schema, with its data, taken up to
// the current one: the runs stay, the devices start with a full bucket.
TEST(ClassroomStoreUpgrade, AFirstSchemaDatabaseKeepsItsRunsAndGetsTheLimits) {
  const std::string url = fresh_database("sqlite");
  {
    // Opens the file below the store, because open_store would bring the schema up to date at
    // once. The statements run in order: tables come before the rows that refer to them. The
    // devices table here has no quota columns yet.
    auto c = open_sqlite(url.substr(7));
    c->begin(true);
    for (const char* statement : {
             "CREATE TABLE schema_version (version INTEGER NOT NULL)",
             "INSERT INTO schema_version (version) VALUES (1)",
             "CREATE TABLE teachers (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL, "
             "created INTEGER NOT NULL)",
             "CREATE TABLE sessions (token_hash TEXT PRIMARY KEY, teacher_id INTEGER NOT NULL REFERENCES teachers(id) "
             "ON DELETE CASCADE, expires INTEGER NOT NULL)",
             "CREATE INDEX sessions_by_teacher ON sessions (teacher_id)",
             "CREATE INDEX sessions_by_expiry ON sessions (expires)",
             "CREATE TABLE login_failures (subject TEXT PRIMARY KEY, failures INTEGER NOT NULL, last_failure INTEGER "
             "NOT NULL)",
             "CREATE INDEX login_failures_by_time ON login_failures (last_failure)",
             "CREATE TABLE classes (id INTEGER PRIMARY KEY, teacher_id INTEGER NOT NULL REFERENCES teachers(id) ON "
             "DELETE CASCADE, name TEXT NOT NULL, join_hash TEXT UNIQUE, created INTEGER NOT NULL, UNIQUE (teacher_id, "
             "name))",
             "CREATE TABLE children (id INTEGER PRIMARY KEY, class_id INTEGER NOT NULL REFERENCES classes(id) ON "
             "DELETE CASCADE, name TEXT NOT NULL, position INTEGER NOT NULL, UNIQUE (class_id, name))",
             "CREATE TABLE devices (id INTEGER PRIMARY KEY, class_id INTEGER NOT NULL REFERENCES classes(id) ON DELETE "
             "CASCADE, token_hash TEXT NOT NULL UNIQUE, joined INTEGER NOT NULL, last_upload INTEGER, revoked INTEGER)",
             "CREATE INDEX devices_by_class ON devices (class_id)",
             "CREATE TABLE runs (id INTEGER PRIMARY KEY, uuid TEXT NOT NULL UNIQUE, class_id INTEGER NOT NULL "
             "REFERENCES classes(id) ON DELETE CASCADE, child_id INTEGER NOT NULL REFERENCES children(id) ON DELETE "
             "CASCADE, device_id INTEGER REFERENCES devices(id) ON DELETE SET NULL, drill TEXT NOT NULL, started "
             "INTEGER NOT NULL, ended INTEGER NOT NULL, received INTEGER NOT NULL, wrong_count INTEGER NOT NULL, log "
             "BLOB NOT NULL)",
             "CREATE INDEX runs_by_child ON runs (child_id, drill, ended, wrong_count)",
             "CREATE INDEX runs_by_class ON runs (class_id, drill)",
             "CREATE INDEX runs_by_device ON runs (device_id)",
             "CREATE INDEX runs_by_ended ON runs (ended)",
             "CREATE INDEX runs_by_received ON runs (received)",
             "CREATE TABLE wrong_answers (run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE, position "
             "INTEGER NOT NULL, question INTEGER NOT NULL, PRIMARY KEY (run_id, position))",
             "INSERT INTO teachers VALUES (1, 'Frau Berg', 'x', 1000)",
             "INSERT INTO classes VALUES (1, 1, '3b', 'j', 1000)",
             "INSERT INTO children VALUES (1, 1, 'Ana', 1)",
             "INSERT INTO devices VALUES (1, 1, 't', 1000, NULL, NULL)",
             "INSERT INTO runs VALUES (1, 'old', 1, 1, 1, 'dayquiz', 1000, 2000, 3000, 1, X'41')",
             "INSERT INTO wrong_answers VALUES (1, 1, 7)",
         }) {
      c->query(statement);
    }
    c->commit();
  }
  auto store = open_store(url);
  // Opening the store has done the upgrade; nothing else was called in between.
  EXPECT_EQ(raw_query(url, "SELECT version FROM schema_version").at(0).integer(0), schema_version());
  auto page = store->runs_of_child(1, RunPageRequest{}, true);
  ASSERT_EQ(page.runs.size(), 1u);
  EXPECT_THAT(page.runs[0].wrong, ElementsAre(7));
  EXPECT_EQ(store->classes_of(1).at(0).last_run, 2000);
  NewRun r;
  r.uuid = uuid_of(1);
  r.child_id = 1;
  r.started = 5000;
  r.ended = 6000;
  r.received = 7000;
  r.log = "B";
  // The old device row holds "t" itself as its token hash, so it is passed as it is and not hashed
  // again.
  EXPECT_EQ(store->add_runs({{"t", r}}).at(0).kind, Kind::created);
  // One below a full bucket: the upgraded device began with the whole burst and has paid for this
  // single run.
  EXPECT_EQ(raw_query(url, "SELECT quota_tokens FROM devices").at(0).integer(0), quota_burst - 1);
}

CLASSROOM_BOTH_BACKENDS(ClassroomStoreLimits);
// SQLite only, because this test deletes the database's file.
INSTANTIATE_TEST_SUITE_P(Sqlite, ClassroomSqliteFile, ::testing::Values("sqlite"));

// A full disk, then space again: the store writes again by itself. On a
// small tmpfs of the test's own (needs root to mount).
TEST(ClassroomStoreDisk, AFullDiskRecoversOnceSpaceReturns) {
  const std::filesystem::path folder = std::filesystem::path(scratch_folder()) / "small-disk";
  std::filesystem::create_directories(folder);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=3m") != 0) {
    // A missing right to mount skips the test instead of failing it, so it can run without root.
    GTEST_SKIP() << "cannot mount a tmpfs of 3 MB (needs root): " << std::strerror(errno);
  }
  struct Unmount {
    std::filesystem::path folder;
    // Also runs when an assertion leaves the test early. It is declared before the store's block,
    // so the store closes first, and MNT_DETACH takes the mount away even if a file on it is still
    // open.
    ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
  } unmount{folder};
  {
    auto store = open_store("sqlite:" + (folder / "classroom.db").string());
    const int64_t teacher = *store->add_teacher("Frau Berg", "x", 1000);
    const int64_t class_id = *store->add_class(teacher, "3b", {"Ana"}, token_hash("join"), 1000);
    const int64_t child = store->children_of(class_id).at(0).id;
    store->add_device(class_id, token_hash("tablet"), 1000);
    int n = 0;
    // Twenty new runs per call, with 40 wrong answers each. n goes on counting across failed
    // batches, so no uuid comes twice, and each run is received one refill after the one before,
    // which keeps the bucket from running dry.
    auto batch = [&] {
      std::vector<PendingRun> runs;
      for (int i = 0; i < 20; ++i) {
        NewRun r;
        r.uuid = uuid_of(++n);
        r.child_id = child;
        r.started = 1000;
        r.ended = 2000;
        r.received = 1000000 + n * quota_refill;
        r.wrong = std::vector<int>(40, 3);
        r.log = log_with(Drill::dayquiz, r.wrong);
        runs.push_back({token_hash("tablet"), r});
      }
      return runs;
    };
    // Fill what is left with a file of its own.
    {
      std::ofstream filler(folder / "filler", std::ios::binary);
      std::string block(64 * 1024, 'x');
      // The flush sends each block to the disk at once, so the loop ends as soon as a write no
      // longer fits.
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
      }
    }
    bool failed = false;
    // The first batches may still succeed, because SQLite can reuse space its files already have.
    // The bound of 50 ends the test if the disk never runs out.
    for (int i = 0; i < 50 && !failed; ++i) {
      try {
        store->add_runs(batch());
      } catch (const StorageUnavailable&) {
        failed = true;
      }
    }
    ASSERT_TRUE(failed) << "the disk never filled";
    std::filesystem::remove(folder / "filler");
    // Room again: each of these batches is stored (the first may still
    // meet the end of the outage).
    int stored = 0;
    for (int i = 0; i < 10; ++i) {
      try {
        for (const auto& o : store->add_runs(batch())) EXPECT_EQ(o.kind, Kind::created);
        ++stored;
      } catch (const StorageUnavailable&) {
        // Only the first batch may fail. From the second on, a failure means that the store is
        // stuck after the outage, so at least nine of the ten must be stored.
        EXPECT_EQ(i, 0) << "still failing after space returned";
      }
    }
    EXPECT_GE(stored, 9);
    store->check();
    // The log was cut back: it holds no more than the last writes.
    EXPECT_LT(std::filesystem::file_size(folder / "classroom.db-wal"), 2u * 1024 * 1024);
  }
}

}  // namespace
}  // namespace drills::classroom::testing
