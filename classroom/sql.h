// The one SQL connection interface both back-ends implement: statements
// with $1, $2, ... parameters (always prepared, never spliced), results as
// text. The store's SQL is written once, in the part of SQL both databases
// speak alike; only the schema's column types differ (schema.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drills::classroom {

enum class Dialect { sqlite, postgresql };

struct SqlValue {
  enum class Kind { null, integer, text, blob };
  Kind kind = Kind::null;
  int64_t integer = 0;
  std::string_view text;

  SqlValue() = default;
  SqlValue(int64_t value) : kind(Kind::integer), integer(value) {}
  SqlValue(int value) : kind(Kind::integer), integer(value) {}
  SqlValue(std::string_view value) : kind(Kind::text), text(value) {}
  SqlValue(const std::string& value) : kind(Kind::text), text(value) {}
  SqlValue(const char* value) : kind(Kind::text), text(value) {}
  static SqlValue blob(std::string_view bytes) {
    SqlValue value(bytes);
    value.kind = Kind::blob;
    return value;
  }
  static SqlValue maybe(const std::optional<int64_t>& value) { return value ? SqlValue(*value) : SqlValue(); }
};

class SqlRow {
 public:
  explicit SqlRow(std::vector<std::optional<std::string>> cells) : cells_(std::move(cells)) {}
  bool is_null(size_t column) const { return !cells_.at(column); }
  int64_t integer(size_t column) const;
  std::optional<int64_t> maybe_integer(size_t column) const;
  const std::string& text(size_t column) const;

 private:
  std::vector<std::optional<std::string>> cells_;
};

using SqlRows = std::vector<SqlRow>;

// One connection, used by one thread at a time (the pool sees to that).
// Failures throw StorageUnavailable or StorageError (store.h).
class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  virtual Dialect dialect() const = 0;
  virtual SqlRows query(std::string_view sql, std::initializer_list<SqlValue> params = {}) = 0;
  // A write transaction takes the write lock at once (SQLite), so that two
  // writers never deadlock on upgrading a read lock.
  virtual void begin(bool write) = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
  // Whether the connection is lost for good and must be replaced.
  virtual bool broken() const = 0;
};

std::unique_ptr<SqlConnection> open_sqlite(const std::string& path);
std::unique_ptr<SqlConnection> open_postgresql(const std::string& url);

}  // namespace drills::classroom
