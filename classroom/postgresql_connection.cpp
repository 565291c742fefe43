// The PostgreSQL back-end (libpqxx 6.4): one server for many schools, or
// several classroom processes behind a load balancer. Every statement is a
// named prepared statement of its connection, its values passed apart from
// the SQL.
#include <pqxx/pqxx>

#include <span>
#include <string>
#include <unordered_map>

#include "classroom/sql.h"

namespace drills::classroom {

namespace {

constexpr pqxx::oid bytea_oid = 17;

std::string hex_bytes(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "\\x";
  out.reserve(2 + bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The first line of the server's message: the lines after it (DETAIL) may
// quote values, such as a child's name, which the server's output never
// shows.
std::string first_line(const char* message) {
  std::string_view text(message);
  return std::string(text.substr(0, text.find('\n')));
}

// Failures that pass: the connection (class 08), resources such as a full
// disk (53), the server shutting down (57), a serialisation conflict or
// deadlock (40), an I/O error (58).
bool passes(const std::string& sqlstate) {
  auto group = sqlstate.substr(0, 2);
  return group == "08" || group == "53" || group == "57" || group == "40" || group == "58";
}

class PostgresqlConnection final : public SqlConnection {
 public:
  explicit PostgresqlConnection(const std::string& url) {
    try {
      connection_ = std::make_unique<pqxx::connection>(url);
      pqxx::nontransaction setup(*connection_);
      // Notices ("already exists, skipping") are nothing for the server's
      // output.
      setup.exec("SET client_min_messages TO WARNING");
    } catch (const pqxx::broken_connection& e) {
      throw StorageUnavailable(std::string("PostgreSQL: keine Verbindung: ") + first_line(e.what()));
    } catch (const pqxx::failure& e) {
      throw StorageError(std::string("PostgreSQL: ") + first_line(e.what()));
    }
  }

  ~PostgresqlConnection() override {
    try {
      transaction_.reset();
    } catch (...) {
    }
  }

  Dialect dialect() const override { return Dialect::postgresql; }

  SqlRows execute(std::string_view sql, const SqlValue* params, size_t count, bool keep) override {
    if (!transaction_) throw StorageError("SQL außerhalb einer Transaktion");
    std::vector<std::string> texts;
    texts.reserve(count);
    for (const SqlValue& value : std::span(params, count)) {
      switch (value.kind) {
        case SqlValue::Kind::null:
          texts.emplace_back();
          break;
        case SqlValue::Kind::integer:
          texts.push_back(std::to_string(value.integer));
          break;
        case SqlValue::Kind::text:
          texts.emplace_back(value.text);
          break;
        case SqlValue::Kind::blob:
          texts.push_back(hex_bytes(value.text));
          break;
      }
    }
    std::vector<const char*> values;
    values.reserve(count);
    for (size_t k = 0; k < count; ++k) {
      values.push_back(params[k].kind == SqlValue::Kind::null ? nullptr : texts[k].c_str());
    }
    try {
      pqxx::result result =
          keep ? transaction_->exec_prepared(statement_name(sql), pqxx::prepare::make_dynamic_params(values))
               : transaction_->exec_params(std::string(sql), pqxx::prepare::make_dynamic_params(values));
      SqlRows rows;
      rows.reserve(result.size());
      const auto columns = result.columns();
      for (const auto& row : result) {
        std::vector<std::optional<std::string>> cells;
        cells.reserve(columns);
        for (pqxx::row::size_type c = 0; c < columns; ++c) {
          const auto& field = row[c];
          if (field.is_null()) {
            cells.emplace_back();
          } else if (result.column_type(c) == bytea_oid) {
            cells.emplace_back(pqxx::binarystring(field).str());
          } else {
            cells.emplace_back(std::string(field.c_str(), field.size()));
          }
        }
        rows.emplace_back(std::move(cells));
      }
      return rows;
    } catch (...) {
      translate();
    }
  }

  void begin(bool) override {
    try {
      transaction_ = std::make_unique<pqxx::work>(*connection_);
    } catch (...) {
      translate();
    }
  }

  void commit() override {
    try {
      transaction_->commit();
      transaction_.reset();
    } catch (...) {
      translate();
    }
  }

  void rollback() noexcept override {
    try {
      if (transaction_) transaction_->abort();
    } catch (...) {
    }
    transaction_.reset();
  }

  bool broken() const override { return broken_ || !connection_->is_open(); }

 private:
  const std::string& statement_name(std::string_view sql) {
    auto found = prepared_.find(std::string(sql));
    if (found != prepared_.end()) return found->second;
    std::string name = "s" + std::to_string(prepared_.size() + 1);
    connection_->prepare(name, std::string(sql));
    return prepared_.emplace(std::string(sql), name).first->second;
  }

  [[noreturn]] void translate() {
    try {
      throw;
    } catch (const pqxx::broken_connection& e) {
      broken_ = true;
      throw StorageUnavailable(std::string("PostgreSQL: Verbindung verloren: ") + first_line(e.what()));
    } catch (const pqxx::in_doubt_error& e) {
      // Whether the commit went through is not known: the device sends the
      // run again, and its run id finds it if it did.
      broken_ = true;
      throw StorageUnavailable(std::string("PostgreSQL: ") + first_line(e.what()));
    } catch (const pqxx::sql_error& e) {
      if (passes(e.sqlstate())) {
        if (e.sqlstate().starts_with("08") || e.sqlstate().starts_with("57")) broken_ = true;
        throw StorageUnavailable(std::string("PostgreSQL: ") + first_line(e.what()));
      }
      throw StorageError(std::string("PostgreSQL: ") + first_line(e.what()));
    } catch (const pqxx::failure& e) {
      broken_ = true;
      throw StorageUnavailable(std::string("PostgreSQL: ") + first_line(e.what()));
    }
  }

  std::unique_ptr<pqxx::connection> connection_;
  std::unique_ptr<pqxx::work> transaction_;
  std::unordered_map<std::string, std::string> prepared_;
  bool broken_ = false;
};

}  // namespace

std::unique_ptr<SqlConnection> open_postgresql(const std::string& url) {
  return std::make_unique<PostgresqlConnection>(url);
}

}  // namespace drills::classroom
