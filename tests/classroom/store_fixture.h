// A store with one teacher, two classes and their children, on either
// back-end; and a few runs' logs as the drills write them.
#pragma once

#include <string>
#include <vector>

#include "backends.h"
#include "classroom/sql.h"
#include "classroom/store.h"

namespace drills::classroom::testing {

// The bytes of a log: the drill's header, then the lines of `wrong`.
std::string log_with(Drill drill, const std::vector<int>& wrong);

// One statement on a connection of its own, outside the store.
SqlRows raw_query(const std::string& url, const std::string& sql);

class StoreTest : public BackendTest {
 protected:
  void SetUp() override;

  NewRun run(const std::string& uuid, int64_t child, Drill drill, std::vector<int> wrong, Millis ended = 2000000);

  std::unique_ptr<Store> store_;
  int64_t teacher_ = 0;
  int64_t class_ = 0;        // "3b": Ana, Ben, Cem
  int64_t other_class_ = 0;  // "4a": Dora
  std::vector<int64_t> children_;
  int64_t other_child_ = 0;
  DeviceAuth device_;
};

}  // namespace drills::classroom::testing
