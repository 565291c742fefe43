// The database schema and its versioned migrations, the same for both
// back-ends but for a few column types.
#pragma once

#include "classroom/sql.h"

namespace drills::classroom {

// Brings the database up to the newest schema in one transaction. A
// database of a newer schema than this program knows is refused
// (StorageError) and left as it is.
void migrate(SqlConnection& connection);

int latest_schema_version();

}  // namespace drills::classroom
