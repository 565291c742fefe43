/*
 * Builds the data the store tests start from: a filled store, runs with matching logs, and a way
 * to look at the tables past the store. SetUp fills the members in order, since classes need the
 * teacher's id and children and devices need the class's; run then makes uploads for those
 * children.
 */
#include "store_fixture.h"

#include "classroom/secrets.h"

namespace drills::classroom::testing {

std::string log_with(Drill drill, const std::vector<int>& wrong) {
  const std::string rule_double = std::string(80, '\xCD') + "\r\n";
  const std::string rule_single = std::string(80, '\xC4') + "\r\n";
  std::string log = rule_double + "\r\n";
  // The literal is split after \x9A because the B of "BUNG" would otherwise be read as another hex
  // digit.
  log += drill == Drill::dayquiz ? "Pirolan\r\n\r\n"
                                 : "RECHEN-\x9A"
                                   "BUNG - 'BOLMAR'\r\n\r\n\r\n";
  log += rule_single + "\r\nNACHFOLGENDE AUFGABEN WURDEN NICHT RICHTIG GEL\x99ST:\r\n" + rule_single + "\r\n";
  for (int q : wrong) log += std::string(log_line(drill, q)) + "\r\n";
  return log;
}

SqlRows raw_query(const std::string& url, const std::string& sql) {
  // substr(7) drops "sqlite:" and leaves the file path.
  auto connection = url.starts_with("sqlite:") ? open_sqlite(url.substr(7)) : open_postgresql(url);
  connection->begin(false);
  auto rows = connection->query(sql, {});
  connection->commit();
  return rows;
}

void StoreTest::SetUp() {
  BackendTest::SetUp();
  // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
  // checked here.
  if (IsSkipped() || HasFatalFailure()) return;
  store_ = open_store(url_);
  teacher_ = *store_->add_teacher("Frau Berg", hash_password("geheim123", PasswordCost::minimum()), 1000);
  class_ = *store_->add_class(teacher_, "3b", {"Ana", "Ben", "Cem"}, token_hash("join-3b"), 1000);
  other_class_ = *store_->add_class(teacher_, "4a", {"Dora"}, token_hash("join-4a"), 1000);
  for (const auto& child : store_->children_of(class_)) children_.push_back(child.id);
  other_child_ = store_->children_of(other_class_).at(0).id;
  store_->add_device(class_, token_hash("device-3b"), 1000);
  device_ = *store_->device_by_token(token_hash("device-3b"));
}

NewRun StoreTest::run(const std::string& uuid, int64_t child, Drill drill, std::vector<int> wrong, Millis ended) {
  NewRun r;
  r.uuid = uuid;
  r.child_id = child;
  r.drill = drill;
  // With the default end of 2000000, the run starts at 1940000 and is received at 2001000.
  r.started = ended - 60000;
  r.ended = ended;
  r.received = ended + 1000;
  // The log is built before `wrong` is moved from.
  r.log = log_with(drill, wrong);
  r.wrong = std::move(wrong);
  return r;
}

}  // namespace drills::classroom::testing
