// What the teacher pages read from the store, on both back-ends: how runs
// ended and the keys pressed, time ranges and weeks, a class shared with a
// colleague, named devices and revoked tokens, and the migration that adds
// them to a database of before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "classroom/secrets.h"
#include "classroom/svg.h"
#include "classroom/urls.h"
#include "store_fixture.h"

namespace drills::classroom::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = RunOutcome::Kind;

// Pads n with zeros to the twelve digits of the last group, so uuid_of(14) ends in 000000000014.
// Different numbers give different ids, and the same number gives the same id again, which is how
// a test makes a resend or looks up a run it stored. n must not be negative.
std::string uuid_of(int n) {
  std::string digits = std::to_string(n);
  return "00000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits;
}

// One day in milliseconds, 86,400,000. The tests place runs at whole multiples of it counted from
// time zero, so a range's edge can be put exactly on a run or one millisecond beside it.
constexpr Millis day_ms = 24 * 60 * 60 * 1000;

using ClassroomStoreViews = StoreTest;

// Four runs go in as one batch, then every read is checked against the same data. The days are
// chosen so that a range can leave out exactly one run: Ben's first at day 1, Ana's at 10 and 12,
// Ben's second at 11.
TEST_P(ClassroomStoreViews, EarlyEndsAndTheKeysPressedAreStoredAndTallied) {
  const Drill day = Drill::dayquiz;
  const std::string token = token_hash("device-3b");
  // Ana: finished with one wrong key at question 1; then ended after
  // question 3 with a wrong key there. Ben: an older device, no keys.
  NewRun finished = run(uuid_of(1), children_[0], day, {1}, 10 * day_ms);
  // Each entry is a question and the key pressed there, both counted from 1, while the tally is
  // indexed from 0: {1, '2'} is read back below as counts[0][1]. Question 1 has two entries, the
  // wrong key and then the next one.
  finished.answers = {{1, '2'}, {1, '7'}, {2, '5'}, {3, '3'}, {4, '1'},
                      {5, '2'}, {6, '4'}, {7, '4'}, {8, '6'}, {9, '5'}};
  NewRun early = run(uuid_of(2), children_[0], day, {3}, 12 * day_ms);
  // A run made by the helper counts as finished unless told otherwise, so an early end needs both
  // fields set: the flag and the question it stopped after.
  early.finished = false;
  early.ended_after = 3;
  early.answers = {{1, '7'}, {2, '5'}, {3, '6'}};
  NewRun older_device = run(uuid_of(3), children_[1], day, {2, 2}, 11 * day_ms);
  // Long before: outside the ranges below.
  NewRun long_ago = run(uuid_of(4), children_[1], day, {1}, 1 * day_ms);
  long_ago.answers = {{1, '1'}, {1, '7'}};
  auto outcomes = store_->add_runs({{token, finished}, {token, early}, {token, older_device}, {token, long_ago}});
  for (const auto& outcome : outcomes) EXPECT_EQ(outcome.kind, Kind::created);

  // The newest run comes first, so the early end of day 12 is at index 0 and the finished run of
  // day 10 at index 1, although they were stored the other way round.
  auto ana = store_->runs_of_child(children_[0], RunPageRequest{}, false).runs;
  // ASSERT rather than EXPECT, because the next lines index into the vector and must not run on a
  // shorter one.
  ASSERT_EQ(ana.size(), 2u);
  EXPECT_FALSE(ana[0].finished);
  EXPECT_EQ(ana[0].ended_after, 3);
  EXPECT_TRUE(ana[1].finished);
  EXPECT_EQ(ana[1].ended_after, 9);
  // The old, unpaged reads and the export's pieces say it too.
  EXPECT_FALSE(store_->runs_of_child(children_[0], false).at(0).finished);
  // Here the early end is at index 1: it was second in the batch, though of the four runs it ended
  // last. The pieces are therefore not in order of end time, unlike the reads for one child.
  auto piece = store_->runs_of_class(class_, std::nullopt, 10, false);
  ASSERT_EQ(piece.runs.size(), 4u);
  EXPECT_FALSE(piece.runs[1].finished);
  EXPECT_EQ(piece.runs[1].ended_after, 3);

  // Days 10 to 13: not the run of day 1.
  const TimeSpan span{10 * day_ms - 1, 13 * day_ms};
  AnswerTally keys = store_->answer_tally(class_, day, span);
  EXPECT_EQ(keys.counts[0][1], 1);  // question 1, key 2: once (Ana)
  // One press from each of Ana's two runs. Ben's run of day 1 has a third one, which the range
  // leaves out.
  EXPECT_EQ(keys.counts[0][6], 2);  // question 1, key 7: twice
  EXPECT_EQ(keys.counts[0][0], 0);  // key 1 only in the run of day 1
  EXPECT_EQ(keys.counts[2][5], 1);  // question 3, key 6
  EXPECT_EQ(keys.counts[8][4], 1);
  // The same cell over a range that reaches back to day 1 finds the key that the narrower range
  // missed, so it was the range that hid it and not the storing.
  EXPECT_EQ(store_->answer_tally(class_, day, TimeSpan{0, 100 * day_ms}).counts[0][0], 1);
  EXPECT_EQ(store_->answer_tally(class_, Drill::sumquiz, span).counts[0][0], 0);

  DrillTally tally = store_->drill_tally(class_, day, span);
  // Ana and Ben played within the range; the total is all three children of the class, whether
  // they played or not.
  EXPECT_EQ(tally.children_played, 2);
  EXPECT_EQ(tally.children_total, 3);
  EXPECT_EQ(tally.tally[0].times, 1);  // Ana's; Ben's of day 1 is outside
  // Ben's {2, 2} is two mistakes at question 2 by one child: times counts the mistakes, children
  // counts who made them.
  EXPECT_EQ(tally.tally[1].times, 2);
  EXPECT_EQ(tally.tally[1].children, 1);
  EXPECT_EQ(tally.tally[2].times, 1);  // an early end's wrong answers count too
  // Starts one millisecond after Ben's run of day 11, so only Ana's early end of day 12 is left:
  // one child, and no mistake at question 2.
  auto later = store_->drill_tally(class_, day, TimeSpan{11 * day_ms + 1, 20 * day_ms});
  EXPECT_EQ(later.children_played, 1);
  EXPECT_EQ(later.tally[1].times, 0);

  // The class at a glance: the last run ended early, the trend oldest
  // first with its wrong answers.
  auto overview = store_->class_overview(class_);
  // The overview keeps the children in the order of children_, and drills[0] is the day quiz,
  // drills[1] the sum quiz. A child without runs still has a row, as the check on index 2 shows.
  const DrillSummary& ana_day = overview.at(0).drills[0];
  EXPECT_FALSE(ana_day.last_finished);
  EXPECT_EQ(ana_day.last_ended_after, 3);
  EXPECT_THAT(ana_day.last_wrong, ElementsAre(3));
  ASSERT_EQ(ana_day.recent.size(), 2u);
  EXPECT_TRUE(ana_day.recent[0].finished);
  EXPECT_THAT(ana_day.recent[0].wrong, ElementsAre(1));
  EXPECT_EQ(ana_day.recent[1].uuid, uuid_of(2));
  // Both of Ben's runs, the one of day 1 too: the overview takes no time range.
  EXPECT_EQ(overview.at(1).drills[0].recent.size(), 2u);
  EXPECT_THAT(overview.at(2).drills[0].recent, IsEmpty());
}

// Fourteen runs, one a day, are more than the trend holds and reach beyond both the range and a
// single week, so the limits of the three reads show.
TEST_P(ClassroomStoreViews, TheTrendHoldsTheLastTenRunsAndTheWeeksCountFinishedOnes) {
  const Drill sum = Drill::sumquiz;
  std::vector<PendingRun> batch;
  for (int i = 1; i <= 14; ++i) {
    // The number of wrong answers follows i % 3, all at question 4: run 8 has two, run 12 none,
    // run 13 one and run 14 two. The expected numbers below come from this.
    NewRun r = run(uuid_of(i), children_[2], sum, std::vector<int>(static_cast<size_t>(i % 3), 4), i * day_ms);
    r.finished = i != 13;  // ended early, its one wrong answer no week's count
    r.ended_after = r.finished ? 9 : 4;
    batch.push_back({token_hash("device-3b"), r});
  }
  store_->add_runs(batch);
  auto cem = store_->class_overview(class_).at(2).drills[1];
  // The count covers all fourteen runs, while the trend is cut to the newest ten, runs 5 to 14,
  // with the oldest in front.
  EXPECT_EQ(cem.runs, 14);
  ASSERT_EQ(cem.recent.size(), recent_runs);
  EXPECT_EQ(cem.recent.front().uuid, uuid_of(5));
  EXPECT_EQ(cem.recent.back().uuid, uuid_of(14));
  EXPECT_EQ(cem.recent.back().wrong.size(), 2u);
  EXPECT_EQ(cem.last_wrong.size(), 2u);

  const TimeSpan span{8 * day_ms, 15 * day_ms};
  auto marks = store_->child_marks(children_[2], sum, span);
  // The run ended exactly at the start of the range is included, which makes seven, oldest first.
  // Index 5 is therefore day 13, the early end.
  ASSERT_EQ(marks.size(), 7u);  // days 8 to 14
  EXPECT_EQ(marks.front().ended, 8 * day_ms);
  EXPECT_EQ(marks.front().wrong, 2);
  EXPECT_FALSE(marks[5].finished);
  // Only one child of this class played the drill, so the marks of the class are as many as the
  // child's. The two reads after it show that neither another child nor another class gets them.
  EXPECT_EQ(store_->class_marks(class_, sum, span).size(), 7u);
  EXPECT_THAT(store_->child_marks(children_[0], sum, span), IsEmpty());
  EXPECT_THAT(store_->class_marks(other_class_, sum, span), IsEmpty());

  // The same weeks as from the runs themselves.
  std::vector<classroom::Run> runs;
  // Rebuilds the runs with just the fields set here. All fourteen are passed on, also those before
  // day 8, so the two results agree only if weeks_of applies the range itself; the marks were
  // already cut to it by the store.
  for (const auto& pending : batch) {
    classroom::Run r;
    r.drill = sum;
    r.ended = pending.run.ended;
    r.wrong = pending.run.wrong;
    r.finished = pending.run.finished;
    runs.push_back(r);
  }
  // Later than every run and than the end of the range, so no week is cut short by the present.
  const Millis now = 30 * day_ms;
  auto weeks = week_points(marks, span, now);
  auto expected = weeks_of(runs, sum, span, now);
  ASSERT_EQ(weeks.size(), expected.size());
  int64_t finished = 0;
  for (size_t i = 0; i < weeks.size(); ++i) {
    EXPECT_EQ(weeks[i].week, expected[i].week);
    EXPECT_EQ(weeks[i].runs, expected[i].runs);
    EXPECT_EQ(weeks[i].finished, expected[i].finished);
    EXPECT_EQ(weeks[i].wrong, expected[i].wrong);
    finished += weeks[i].finished;
  }
  // Seven runs lie in the range and the one of day 13 ended early, which leaves six. The sum
  // guards against both ways of counting agreeing on a wrong number.
  EXPECT_EQ(finished, 6);
}

TEST_P(ClassroomStoreViews, AColleagueSeesAndManagesTheClassAStrangerDoesNot) {
  const int64_t colleague = *store_->add_teacher("Herr Kahn", "x", 2000);
  const int64_t stranger = *store_->add_teacher("Frau Ohm", "x", 3000);
  store_->add_run(device_, run(uuid_of(1), children_[0], Drill::dayquiz, {2}));
  const int64_t run_id = store_->runs_of_child(children_[0], false).at(0).id;

  EXPECT_EQ(store_->share_class(class_, teacher_, "Herr Kahn"), ShareResult::shared);
  EXPECT_EQ(store_->share_class(class_, teacher_, "Herr Kahn"), ShareResult::already);
  EXPECT_EQ(store_->share_class(class_, teacher_, "Frau Berg"), ShareResult::already);  // the owner
  EXPECT_EQ(store_->share_class(class_, teacher_, "Niemand"), ShareResult::unknown_teacher);
  // Frau Ohm exists, but has no access to the class and so cannot let herself in. A class that
  // does not exist gets the same answer, so the result does not tell the two apart.
  EXPECT_EQ(store_->share_class(class_, stranger, "Frau Ohm"), ShareResult::not_allowed);
  EXPECT_EQ(store_->share_class(999999, teacher_, "Frau Ohm"), ShareResult::not_allowed);

  struct Who {
    const char* name;
    int64_t id;
    bool sees;
  };
  // The order matters: each round tries to give the device its own name. The stranger comes last
  // and is refused, so the name left afterwards must be the colleague's.
  for (const Who& who :
       {Who{"owner", teacher_, true}, Who{"colleague", colleague, true}, Who{"stranger", stranger, false}}) {
    SCOPED_TRACE(who.name);
    EXPECT_EQ(store_->find_class(class_, who.id).has_value(), who.sees);
    EXPECT_EQ(store_->find_child(children_[1], who.id).has_value(), who.sees);
    EXPECT_EQ(store_->run_log(run_id, who.id).has_value(), who.sees);
    auto classes = store_->classes_of(who.id);
    EXPECT_EQ(std::any_of(classes.begin(), classes.end(), [&](auto& c) { return c.id == class_; }), who.sees);
    EXPECT_EQ(store_->rename_device(class_, who.id, device_.device_id, who.name), who.sees);
  }
  // Sharing gives access but does not change the owner: the colleague still reads the owner's name
  // on the class.
  EXPECT_EQ(store_->find_class(class_, colleague)->teacher_name, "Frau Berg");
  EXPECT_EQ(store_->devices_of(class_).at(0).name, "colleague");
  // The colleague's own class list holds only the shared one.
  EXPECT_EQ(store_->classes_of(colleague).size(), 1u);
  // She may share it on, and revoke its devices.
  EXPECT_EQ(store_->share_class(class_, colleague, "Frau Ohm"), ShareResult::shared);
  std::vector<std::string> names;
  for (const auto& t : store_->teachers_of_class(class_)) names.push_back(t.name);
  // The owner comes first, then the colleagues as they were added. By name, Frau Ohm would stand
  // before Herr Kahn.
  EXPECT_THAT(names, ElementsAre("Frau Berg", "Herr Kahn", "Frau Ohm"));
  EXPECT_TRUE(store_->unshare_class(class_, teacher_, "Frau Ohm"));
  EXPECT_FALSE(store_->unshare_class(class_, teacher_, "Frau Ohm"));
  // Frau Ohm's access was taken back just above, so she is a stranger again and cannot remove
  // others.
  EXPECT_FALSE(store_->unshare_class(class_, stranger, "Herr Kahn"));
  EXPECT_FALSE(store_->unshare_class(class_, teacher_, "Frau Berg"));  // the owner stays
  EXPECT_FALSE(store_->find_class(class_, stranger));
  EXPECT_TRUE(store_->revoke_device(class_, colleague, device_.device_id, 5000));
  EXPECT_FALSE(store_->revoke_device(class_, stranger, device_.device_id, 6000));
  // An unknown class gives an empty list and no error.
  EXPECT_THAT(store_->teachers_of_class(999999), IsEmpty());
}

// The teacher removed owns two classes, one shared and one not, because removal treats them
// differently: the first changes its owner, the second is deleted with all it holds.
TEST_P(ClassroomStoreViews, ARemovedTeachersSharedClassesPassToTheColleague) {
  const int64_t colleague = *store_->add_teacher("Herr Kahn", "x", 2000);
  // He has a class "3b" of his own: the one passed to him is told apart.
  const int64_t his = *store_->add_class(colleague, "3b", {"Zoe"}, token_hash("join-his"), 2000);
  store_->add_run(device_, run(uuid_of(1), children_[0], Drill::dayquiz, {2}));
  store_->add_device(other_class_, token_hash("device-4a"), 1000);
  // The class that is not shared needs a run of its own, otherwise the count of runs at the end
  // could not show that anything was deleted.
  store_->add_run(*store_->device_by_token(token_hash("device-4a")), run(uuid_of(2), other_child_, Drill::sumquiz, {}));
  store_->start_session(token_hash("session"), teacher_, 5000);
  ASSERT_EQ(store_->share_class(class_, teacher_, "Herr Kahn"), ShareResult::shared);

  auto list = store_->teacher_list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Frau Berg");
  // Read before the removal: she owns both classes of the fixture, and he has one shared with him
  // besides his own.
  EXPECT_EQ(list[0].own_classes, 2);
  EXPECT_EQ(list[1].shared_classes, 1);

  EXPECT_TRUE(store_->remove_teacher("Frau Berg"));
  EXPECT_FALSE(store_->remove_teacher("Frau Berg"));
  EXPECT_FALSE(store_->find_teacher("Frau Berg"));
  EXPECT_FALSE(store_->use_session(token_hash("session"), 6000));
  auto passed = store_->find_class(class_, colleague);
  // Stops the test here if the class is gone, since the next lines dereference it.
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->teacher_id, colleague);
  EXPECT_EQ(passed->name, "3b (Frau Berg)");
  EXPECT_EQ(store_->runs_of_child(children_[0], false).size(), 1u);
  EXPECT_TRUE(store_->device_by_token(token_hash("device-3b")));
  EXPECT_TRUE(store_->find_class(his, colleague));
  // Her class shared with nobody went with its runs.
  EXPECT_FALSE(store_->find_class(other_class_));
  // Counts the table directly, past the store's own reads: of the two runs stored, only the one in
  // the shared class is left, with no orphan behind.
  EXPECT_EQ(raw_query(url_, "SELECT COUNT(*) FROM runs").at(0).integer(0), 1);
  // The new owner is listed once, not a second time as the colleague he was before.
  EXPECT_THAT(store_->teachers_of_class(class_).size(), 1u);
  EXPECT_EQ(store_->teacher_list().at(0).own_classes, 2);
}

TEST_P(ClassroomStoreViews, DevicesHaveNamesAndARevokedTokenIsNotAnUnknownOne) {
  store_->add_device(class_, token_hash("tablet-7"), 2000, "Tablet 7");
  auto devices = store_->devices_of(class_);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].name, "");
  EXPECT_EQ(devices[1].name, "Tablet 7");
  EXPECT_FALSE(devices[1].last_upload);
  // Looked up while the token still works, because the device's id is needed for renaming and
  // revoking it.
  auto tablet = *store_->device_by_token(token_hash("tablet-7"));
  store_->add_runs({{token_hash("tablet-7"), run(uuid_of(1), children_[0], Drill::dayquiz, {})}});
  EXPECT_EQ(store_->devices_of(class_)[1].last_upload, 2000000 + 1000);
  EXPECT_TRUE(store_->rename_device(class_, teacher_, tablet.device_id, "Fenster"));
  // The same teacher owns this class too, but the device is not in it: access to a class does not
  // reach the devices of another.
  EXPECT_FALSE(store_->rename_device(other_class_, teacher_, tablet.device_id, "x"));
  EXPECT_EQ(store_->devices_of(class_)[1].name, "Fenster");

  EXPECT_EQ(store_->token_state(token_hash("tablet-7")), TokenState::active);
  EXPECT_EQ(store_->token_state(token_hash("nobody")), TokenState::unknown);
  ASSERT_TRUE(store_->revoke_device(class_, teacher_, tablet.device_id, 3000));
  EXPECT_EQ(store_->token_state(token_hash("tablet-7")), TokenState::revoked);
  // Outcomes come back in the order of the batch, one for each entry, so a refused run says why in
  // its own place: here a revoked token first, then one never known.
  auto outcome = store_->add_runs({{token_hash("tablet-7"), run(uuid_of(2), children_[0], Drill::dayquiz, {})},
                                   {token_hash("nobody"), run(uuid_of(3), children_[0], Drill::dayquiz, {})}});
  EXPECT_EQ(outcome[0].kind, Kind::revoked);
  EXPECT_EQ(outcome[1].kind, Kind::unknown_device);
  // A deleted class's devices go with it: unknown from then on.
  store_->delete_class(class_);
  EXPECT_EQ(store_->token_state(token_hash("tablet-7")), TokenState::unknown);
}

TEST(ClassroomDeviceNames, CleanedLikeNamesAtMostFortyCharacters) {
  // No cleaned value means the name is refused; an empty one means it is accepted as a device
  // without a name.
  struct NameCase {
    std::string name;
    std::optional<std::string> cleaned;
  };
  // In "Tab\x01let" the escape ends before the l, which is no hex digit. A letter from a to f in
  // its place would be read as part of the number.
  const NameCase cases[] = {
      {"  Tablet 7 ", "Tablet 7"},
      {"", ""},
      {"   ", ""},
      {std::string(40, 'x'), std::string(40, 'x')},
      {std::string(41, 'x'), std::nullopt},
      {"Gerät " + std::string(34, 'u'), "Gerät " + std::string(34, 'u')},  // 40 characters, 41 bytes
      {"Tab\x01let", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(clean_device_name(c.name, error), c.cleaned);
    // The error text is filled exactly when the name is refused, so either can be used to tell.
    EXPECT_EQ(error.empty(), c.cleaned.has_value());
  }
}

// A database of the schema before: its runs get how they ended from their
// logs, or count as finished where a log cannot tell.
TEST_P(ClassroomStoreViews, RunsOfBeforeGetHowTheyEndedFromTheirLogs) {
  const std::string token = token_hash("device-3b");
  NewRun ended_early = run(uuid_of(1), children_[0], Drill::dayquiz, {2, 5});  // no footer
  NewRun done = run(uuid_of(2), children_[0], Drill::dayquiz, {});
  // The footer is what marks a day quiz log as finished. The line after it checks that the parser
  // sees it so; otherwise a slip in this text would look like a failure of the migration.
  done.log += "\r\n" + std::string(80, '\xC4') + "\r\n   FALSCHE ANTWORTEN:  0\r\n  RICHTIGE ANTWORTEN:  9\r\n" +
              std::string(80, '\xC4') + "\r\n\r\n" + std::string(80, '\xCD') + "\r\n\r\n";
  ASSERT_TRUE(parse_log(Drill::dayquiz, done.log).finished);
  NewRun sum = run(uuid_of(3), children_[1], Drill::sumquiz, {1});
  store_->add_runs({{token, ended_early}, {token, done}, {token, sum}});
  // Closes the store first, so that nothing has the database open while its schema is changed
  // underneath.
  store_.reset();
  // Back to schema 2, as a database of the program before holds it.
  {
    // The SQLite opener takes a bare path: substr(7) cuts off the seven characters of "sqlite:".
    auto c = postgresql() ? open_postgresql(url_) : open_sqlite(url_.substr(7));
    c->begin(true);
    // The indexes go before the columns, since SQLite refuses to drop a column that an index still
    // uses. The version is set back last, and it is what makes the next open migrate.
    for (const char* statement : {
             "DROP TABLE answers",
             "DROP TABLE class_teachers",
             "DROP TABLE drill_totals",
             "DROP INDEX runs_by_child_drill",
             "DROP INDEX runs_by_child_marks",
             "DROP INDEX runs_by_class_marks",
             "ALTER TABLE runs DROP COLUMN finished",
             "ALTER TABLE runs DROP COLUMN ended_after",
             "ALTER TABLE devices DROP COLUMN name",
             "CREATE INDEX runs_by_child ON runs (child_id, drill, ended, wrong_count)",
             "CREATE INDEX runs_by_class_ended ON runs (class_id, drill, ended)",
             "UPDATE schema_version SET version = 2",
         }) {
      c->query(statement);
    }
    c->commit();
  }
  // Opening runs the migration; the query after it confirms that the version has reached the
  // current one again.
  store_ = open_store(url_);
  EXPECT_EQ(raw_query(url_, "SELECT version FROM schema_version").at(0).integer(0), schema_version());
  auto ana = store_->runs_of_child(children_[0], false);
  ASSERT_EQ(ana.size(), 2u);
  for (const auto& r : ana) {
    SCOPED_TRACE(r.uuid);
    EXPECT_EQ(r.finished, r.uuid == uuid_of(2));
    // The early end has no footer, and its last wrong answer was at question 5, so it counts as
    // ended after 5.
    EXPECT_EQ(r.ended_after, r.uuid == uuid_of(2) ? 9 : 5);
  }
  auto ben = store_->runs_of_child(children_[1], false);
  ASSERT_EQ(ben.size(), 1u);
  // The sum quiz log has no footer either, but there its absence proves nothing, so the run counts
  // as finished.
  EXPECT_TRUE(ben[0].finished);
  EXPECT_EQ(store_->devices_of(class_).at(0).name, "");

  // The class page's totals, counted from the runs of before, then kept
  // with the runs stored and deleted.
  auto totals = [&] {
    // Number of runs and of wrong answers for Ana's day quiz, then for Ben's sum quiz. Read afresh
    // at each call, so the three checks follow the totals through storing and deleting.
    auto overview = store_->class_overview(class_);
    return std::vector<int64_t>{overview[0].drills[0].runs, overview[0].drills[0].wrong_total,
                                overview[1].drills[1].runs, overview[1].drills[1].wrong_total};
  };
  EXPECT_THAT(totals(), ElementsAre(2, 2, 1, 1));
  NewRun later = run(uuid_of(4), children_[0], Drill::dayquiz, {1, 1, 1}, 9000000);
  store_->add_runs({{token, later}, {token, later}});  // the second time a resend
  // The resend has the same uuid and must not count twice: one run and three wrong answers more,
  // from 2 and 2 to 3 and 5.
  EXPECT_THAT(totals(), ElementsAre(3, 5, 1, 1));
  // The later run ended at 9000000, after the limit, and stays. The three runs of before go, and
  // the totals go down with them, Ben's to zero.
  EXPECT_EQ(store_->delete_expired(5000000, 0, 0), 3);
  EXPECT_THAT(totals(), ElementsAre(1, 3, 0, 0));
}

// Without this the TEST_P cases above would have no parameters to run with. The check of device
// names is a plain TEST and needs no store, so it runs once.
CLASSROOM_BOTH_BACKENDS(ClassroomStoreViews);

}  // namespace
}  // namespace drills::classroom::testing
