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
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace drills::classroom {

// Storage failed in a way that passes (a full disk, a lost connection, a
// lock held too long, the database file gone): the request may be tried
// again. Nothing of the failed transaction is stored. The message is German.
class StorageUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Storage cannot be used at all (a bad URL, a schema too new); the message
// is German and meant for the administrator.
class StorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
// Failures throw StorageUnavailable or StorageError.
class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  virtual Dialect dialect() const = 0;
  SqlRows query(std::string_view sql, std::initializer_list<SqlValue> params = {}) {
    return execute(sql, params.begin(), params.size(), true);
  }
  // For statements whose number of values varies (a batch's rows): the
  // statement is not kept prepared, so their many shapes fill no cache. Its
  // values stand in order: $1, $2, ... each first met after the one before
  // (on SQLite also "?", each the next value).
  SqlRows query_list(std::string_view sql, const std::vector<SqlValue>& params) {
    return execute(sql, params.data(), params.size(), false);
  }
  virtual SqlRows execute(std::string_view sql, const SqlValue* params, size_t count, bool keep) = 0;
  // A write transaction takes the write lock at once (SQLite), so that two
  // writers never deadlock on upgrading a read lock.
  virtual void begin(bool write) = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
  // Whether the connection is lost for good and must be replaced.
  virtual bool broken() const = 0;
  // Throws StorageUnavailable where what the connection writes would not
  // be kept (SQLite: the file it opened is no longer the one at its path).
  virtual void check_file() {}
};

std::unique_ptr<SqlConnection> open_sqlite(const std::string& path);
std::unique_ptr<SqlConnection> open_postgresql(const std::string& url);

}  // namespace drills::classroom
