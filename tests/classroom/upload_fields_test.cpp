// What an upload may carry beside its log: the keys pressed, whether the
// run was finished and after which question it ended. Older devices send
// none of them; a malformed list is refused, keys that do not match the
// log are left out, and a run is never refused for how it ended.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "classroom/device_api.h"
#include "classroom/secrets.h"
#include "store_fixture.h"

namespace drills::classroom::testing {
namespace {

using json = nlohmann::json;

json body_of(Drill drill, const std::vector<int>& wrong) {
  return {{"run", "0f8fad5b-d9cb-469f-a165-70867728950e"},
          {"drill", std::string(drill_name(drill))},
          {"child", 7},
          {"started", "2026-12-25T09:30:00.000Z"},
          {"ended", "2026-12-25T09:34:12.500Z"},
          {"log", encode_base64(log_with(drill, wrong))}};
}

json keys(std::initializer_list<std::pair<int, const char*>> list) {
  json answers = json::array();
  for (auto [question, key] : list) answers.push_back({{"question", question}, {"key", key}});
  return answers;
}

TEST(ClassroomUploadFields, KeysAndTheRunsEnd) {
  // sumquiz's right keys are 1 2 3 3 1 2 2 1 3; a wrong 2 at question 1
  // is the log's line for question 1.
  struct Case {
    const char* name;
    json fields;
    std::vector<Answer> answers;
    bool finished;
    int ended_after;
  };
  // clang-format off
  const Case cases[] = {
      {"an older device: nothing beside the log", json::object(), {}, true, 9},
      {"the keys to ESC at question 3", {{"answers", keys({{1, "2"}, {1, "1"}, {2, "2"}})}},
       {{1, '2'}, {1, '1'}, {2, '2'}}, false, 3},
      {"the device's word without keys", {{"finished", false}, {"ended_after", 4}}, {}, false, 4},
      {"question 0 from the device: no further than the log", {{"finished", false}, {"ended_after", 0}}, {}, false, 1},
      {"keys that are not the log's lines are left out", {{"answers", keys({{1, "1"}, {2, "3"}})}, {"finished", false}},
       {}, false, 1},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json body = body_of(Drill::sumquiz, {1});
    body.update(c.fields);
    auto parsed = parse_upload(body.dump());
    ASSERT_TRUE(std::holds_alternative<NewRun>(parsed)) << std::get<ApiError>(parsed).message;
    const NewRun& run = std::get<NewRun>(parsed);
    EXPECT_EQ(run.answers, c.answers);
    EXPECT_EQ(run.finished, c.finished);
    EXPECT_EQ(run.ended_after, c.ended_after);
  }
  // dayquiz: a window closed on the success screen leaves no footer, yet
  // every key was right.
  json played = body_of(Drill::dayquiz, {});
  played["answers"] = keys({{1, "7"}, {2, "5"}, {3, "3"}, {4, "1"}, {5, "2"}, {6, "4"}, {7, "4"}, {8, "6"}, {9, "5"}});
  auto parsed = parse_upload(played.dump());
  ASSERT_TRUE(std::holds_alternative<NewRun>(parsed));
  EXPECT_TRUE(std::get<NewRun>(parsed).finished);
}

TEST(ClassroomUploadFields, MalformedFieldsAreRefused) {
  for (const auto& [name, fields] : std::vector<std::pair<const char*, json>>{
           {"answers not a list", {{"answers", "1,2"}}},
           {"an entry without its key", {{"answers", json::array({{{"question", 1}}})}}},
           {"a key of two characters", {{"answers", keys({{1, "12"}})}}},
           {"question 0", {{"answers", keys({{0, "1"}})}}},
           {"question 10", {{"answers", keys({{10, "1"}})}}},
           {"a key sumquiz has not", {{"answers", keys({{1, "7"}})}}},
           {"a question before its turn", {{"answers", keys({{2, "2"}})}}},
           {"finished as text", {{"finished", "ja"}}},
           {"ended after question 10", {{"ended_after", 10}}},
           {"ended after question -1", {{"ended_after", -1}}},
       }) {
    SCOPED_TRACE(name);
    json body = body_of(Drill::sumquiz, {1});
    body.update(fields);
    auto parsed = parse_upload(body.dump());
    ASSERT_TRUE(std::holds_alternative<ApiError>(parsed));
    EXPECT_EQ(std::get<ApiError>(parsed).status, 400);
  }
}

}  // namespace
}  // namespace drills::classroom::testing
