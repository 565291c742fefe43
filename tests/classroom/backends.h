// The two storage back-ends for tests that run the same code against both:
// a fresh SQLite file, or a fresh database on a PostgreSQL server of the
// test's own (Debian's postgresql-15, started on a Unix socket in a
// temporary folder and stopped when the test program ends).
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace drills::classroom::testing {

// Whether a PostgreSQL server runs for this test program; the first call
// starts it. `why` says what is missing when it cannot start.
bool postgresql_available(std::string& why);

// The outage: the server stops (fast, as an administrator would) and starts
// again on the same socket, with its data.
void stop_postgresql();
void start_postgresql();

// Commits reach the disk (fsync on), as on a school's server, for
// measurements; the tests run without, which loses nothing they check.
// Restarts the server.
void make_postgresql_durable();

// A URL of a new, empty database ("sqlite:…" or "postgresql://…").
std::string fresh_database(const std::string& backend);

// A folder of this test program's own, removed when it ends.
std::string scratch_folder();

// Parameterised by back-end name: "sqlite" or "postgresql". Where
// PostgreSQL cannot start, the test is skipped, and under CI=true it fails.
class BackendTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override;
  bool postgresql() const { return GetParam() == "postgresql"; }
  std::string url_;
};

}  // namespace drills::classroom::testing

#define CLASSROOM_BOTH_BACKENDS(suite)                                                 \
  INSTANTIATE_TEST_SUITE_P(Backends, suite, ::testing::Values("sqlite", "postgresql"), \
                           [](const auto& backend) { return backend.param; })
