/*
 * Keeps uploaded reports in one SQLite table and implements ReportStore over it. Every write goes
 * through a single writer connection guarded by writeMu_. Reads borrow a connection from a small
 * idle pool, or open a new one, and hand it back when done, so in WAL mode readers and the writer
 * run side by side. OpenSqliteStore must run first: it creates the file and the table with the
 * writer connection, and reader connections are then opened without the create flag. Statements
 * and connections are held in unique_ptrs, so each is finalized or closed when it leaves scope.
 */
#include <sqlite3.h>

#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "share_service/report_store.h"

namespace pv::share {
namespace {

// A writer waiting for another connection's lock gives up after this long.
constexpr int kBusyTimeoutMs = 10000;
// Idle read connections kept open; more readers open and close their own.
constexpr size_t kMaxIdleReaders = 8;

// The token is the primary key, so a second report under the same token fails the insert, and
// WITHOUT ROWID stores the rows ordered by that key. The index on created gives List's
// newest-first order and DeleteOlderThan's age cut an index to use. IF NOT EXISTS makes running
// the schema on an existing file a no-op.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS reports (
  token       TEXT PRIMARY KEY NOT NULL,
  created     INTEGER NOT NULL,
  client_addr TEXT NOT NULL,
  process     TEXT NOT NULL,
  pid         INTEGER NOT NULL,
  endpoint    TEXT NOT NULL,
  remote_ip   TEXT NOT NULL,
  duration_s  INTEGER NOT NULL,
  generated   TEXT NOT NULL,
  likely      TEXT NOT NULL,
  app         TEXT NOT NULL,
  version     TEXT NOT NULL,
  verdict     TEXT NOT NULL,
  html        BLOB NOT NULL,
  csv         BLOB NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS reports_created ON reports(created);
)";

// The v2 close does not fail on a connection that still has statements; it defers the close until
// they are finalized.
struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// db is null only when sqlite3_open_v2 could not allocate a handle at all, hence the fixed
// message.
Error DbError(sqlite3* db, std::string_view step) {
  return Error(fmt::format("{}: {}", step, db ? sqlite3_errmsg(db) : "out of memory"));
}

// Passing the byte length lets sql be any string_view without a terminating NUL. Only the first
// statement in it is compiled, because the tail pointer is not asked for.
Result<Stmt> Prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK)
    return Fail(DbError(db, "prepare"));
  return Stmt(s);
}

// SQLITE_TRANSIENT makes SQLite copy the text at bind time, so the caller's string may die before
// the step. The temporary from ContainsPattern in List relies on this.
void BindText(sqlite3_stmt* s, int i, std::string_view v) {
  sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
// SQLITE_STATIC binds without copying, so the bytes must stay alive and unchanged until the
// statement has stepped; Put's report outlives its step.
void BindBlob(sqlite3_stmt* s, int i, std::string_view v) {
  sqlite3_bind_blob64(s, i, v.data(), v.size(), SQLITE_STATIC);
}
// Reads through the blob accessor, which is called before the byte count, so the bytes come back
// exactly, embedded NULs included. A null pointer, for a NULL or zero-length value, maps to an
// empty string.
std::string ColumnText(sqlite3_stmt* s, int i) {
  const void* p = sqlite3_column_blob(s, i);
  int n = sqlite3_column_bytes(s, i);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

// Runs every semicolon-separated statement in sql. The error text that sqlite3_exec allocates is
// copied out and then released with sqlite3_free.
Status Exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string text = msg ? msg : "unknown error";
    sqlite3_free(msg);
    return Fail(text);
  }
  return {};
}

// NOMUTEX means SQLite does no locking of its own on the connection, so one thread at a time may
// use it. The store serializes the writer with writeMu_ and hands each pooled reader to one caller
// at a time.
Result<Db> OpenConnection(const std::string& path, bool create) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // The handle is taken into Db before rc is checked, because sqlite3_open_v2 can return a handle
  // even on failure and that handle must still be closed. DbError reads the message from it before
  // it goes.
  Db db(raw);
  if (rc != SQLITE_OK) return FailWrap(fmt::format("open {}: ", path), DbError(raw, "sqlite"));
  // A statement on a locked database waits up to kBusyTimeoutMs before failing with SQLITE_BUSY.
  // Extended result codes make the error numbers more specific.
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  sqlite3_extended_result_codes(raw, 1);
  // FULL syncs the log on every commit, so an answered upload survives a
  // power cut as well as a crash of the process.
  if (auto ok = Exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"); !ok)
    return FailWrap("configure store: ", ok.error());
  return db;
}

// LIKE pattern that matches text anywhere, with the pattern characters of
// the user's text taken literally (escaped with a backslash).
std::string ContainsPattern(std::string_view text) {
  // Example: 0%_ becomes %0\%\_%, which finds the literal text 0%_ anywhere.
  std::string p = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  p += '%';
  return p;
}

class SqliteStore final : public ReportStore {
 public:
  SqliteStore(std::string path, Db writer) : path_(std::move(path)), writer_(std::move(writer)) {}

  // The insert is prepared afresh on each call, and the whole call holds writeMu_, so no other
  // write uses writer_ meanwhile.
  Status Put(const StoredReport& r) override {
    std::lock_guard lock(writeMu_);
    sqlite3* db = writer_.get();
    auto stmt = Prepare(db,
                        "INSERT INTO reports (token, created, client_addr, process, pid, endpoint, remote_ip, "
                        "duration_s, generated, likely, app, version, verdict, html, csv) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
    if (!stmt) return FailWrap("store report: ", stmt.error());
    sqlite3_stmt* s = stmt->get();
    const UploadMeta& m = r.Body.Meta;
    BindText(s, 1, r.Token);
    sqlite3_bind_int64(s, 2, r.Created);
    BindText(s, 3, r.ClientAddr);
    BindText(s, 4, m.Process);
    // SQLite integers are signed 64-bit; a PID never comes near the top bit,
    // and one that did is kept by its bit pattern.
    sqlite3_bind_int64(s, 5, static_cast<int64_t>(m.PID));
    BindText(s, 6, m.Endpoint);
    BindText(s, 7, m.RemoteIP);
    sqlite3_bind_int64(s, 8, m.DurationS);
    BindText(s, 9, m.Generated);
    BindText(s, 10, m.Likely);
    BindText(s, 11, m.App);
    BindText(s, 12, m.Version);
    BindText(s, 13, r.Body.Verdict);
    BindBlob(s, 14, r.Body.Html);
    BindBlob(s, 15, r.Body.Csv);
    // One statement outside an explicit transaction is its own transaction:
    // the row is committed whole or not at all.
    if (sqlite3_step(s) != SQLITE_DONE) return Fail(DbError(db, "store report"));
    return {};
  }

  Result<std::optional<std::string>> Get(const std::string& token, ReportPart part) override {
    auto conn = Reader();
    if (!conn) return Fail(conn.error());
    // Page reads html, Csv reads csv, and any other part reads verdict.
    const char* sql = part == ReportPart::Page  ? "SELECT html FROM reports WHERE token = ?1"
                      : part == ReportPart::Csv ? "SELECT csv FROM reports WHERE token = ?1"
                                                : "SELECT verdict FROM reports WHERE token = ?1";
    auto stmt = Prepare(conn->get(), sql);
    if (!stmt) return FailWrap("read report: ", stmt.error());
    BindText(stmt->get(), 1, token);
    int rc = sqlite3_step(stmt->get());
    std::optional<std::string> out;
    // The token is the primary key, so at most one row comes back and one step suffices. No row
    // leaves out empty, which means unknown token rather than an error.
    if (rc == SQLITE_ROW) {
      out = ColumnText(stmt->get(), 0);
    } else if (rc != SQLITE_DONE) {
      return Fail(DbError(conn->get(), "read report"));
    }
    // Resetting ends the statement's read before the connection goes back to the pool.
    stmt->reset();
    GiveBack(std::move(*conn));
    return out;
  }

  Result<ListPage> List(const ListQuery& q) override {
    auto conn = Reader();
    if (!conn) return Fail(conn.error());
    sqlite3* db = conn->get();
    // Binding ?1 or ?2 to an empty string switches that filter off. The text matches process,
    // endpoint or verdict through LIKE, which in SQLite ignores ASCII case. The ESCAPE backslash
    // pairs with ContainsPattern. User values are only bound, never spliced into the SQL.
    const char* where =
        " WHERE (?1 = '' OR likely = ?1) AND (?2 = '' OR process LIKE ?3 ESCAPE '\\' OR endpoint LIKE ?3 "
        "ESCAPE '\\' OR verdict LIKE ?3 ESCAPE '\\')";
    auto bindFilter = [&](sqlite3_stmt* s) {
      BindText(s, 1, q.Likely);
      BindText(s, 2, q.Text);
      BindText(s, 3, ContainsPattern(q.Text));
    };
    ListPage page;
    {
      // Total counts every match regardless of paging, using the same filter as the rows query.
      // The block finalizes the count statement before the rows statement runs.
      auto count = Prepare(db, std::string("SELECT count(*) FROM reports") + where);
      if (!count) return FailWrap("list reports: ", count.error());
      bindFilter(count->get());
      if (sqlite3_step(count->get()) != SQLITE_ROW) return Fail(DbError(db, "list reports"));
      page.Total = sqlite3_column_int64(count->get(), 0);
    }
    // token breaks ties between equal created values, so the order, and with it each page, is
    // fixed.
    auto rows = Prepare(db, std::string("SELECT token, created, likely, process, endpoint, duration_s, verdict "
                                        "FROM reports") +
                                where + " ORDER BY created DESC, token LIMIT ?4 OFFSET ?5");
    if (!rows) return FailWrap("list reports: ", rows.error());
    sqlite3_stmt* s = rows->get();
    bindFilter(s);
    // PerPage of zero or less falls back to 50, and a negative Page becomes the first page.
    int per = q.PerPage > 0 ? q.PerPage : 50;
    sqlite3_bind_int64(s, 4, per);
    // Widening to int64 before multiplying keeps a large page number from overflowing int.
    // Example: Page 2 with PerPage 3 gives LIMIT 3 OFFSET 6, the seventh to ninth newest rows.
    sqlite3_bind_int64(s, 5, static_cast<int64_t>(q.Page < 0 ? 0 : q.Page) * per);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      ReportRow row;
      row.Token = ColumnText(s, 0);
      row.Created = sqlite3_column_int64(s, 1);
      row.Likely = ColumnText(s, 2);
      row.Process = ColumnText(s, 3);
      row.Endpoint = ColumnText(s, 4);
      row.DurationS = sqlite3_column_int64(s, 5);
      row.Verdict = ColumnText(s, 6);
      page.Rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return Fail(DbError(db, "list reports"));
    rows->reset();
    GiveBack(std::move(*conn));
    return page;
  }

  Result<bool> Delete(const std::string& token) override {
    std::lock_guard lock(writeMu_);
    auto stmt = Prepare(writer_.get(), "DELETE FROM reports WHERE token = ?1");
    if (!stmt) return FailWrap("delete report: ", stmt.error());
    BindText(stmt->get(), 1, token);
    if (sqlite3_step(stmt->get()) != SQLITE_DONE) return Fail(DbError(writer_.get(), "delete report"));
    // sqlite3_changes reports the rows changed by the last statement on writer_. Holding writeMu_
    // keeps any other write from running in between, so false means no report had that token.
    return sqlite3_changes(writer_.get()) > 0;
  }

  // Removes the rows whose created is strictly below before and returns how many went, as a 64-bit
  // count.
  Result<int64_t> DeleteOlderThan(int64_t before) override {
    std::lock_guard lock(writeMu_);
    auto stmt = Prepare(writer_.get(), "DELETE FROM reports WHERE created < ?1");
    if (!stmt) return FailWrap("delete old reports: ", stmt.error());
    sqlite3_bind_int64(stmt->get(), 1, before);
    if (sqlite3_step(stmt->get()) != SQLITE_DONE) return Fail(DbError(writer_.get(), "delete old reports"));
    return sqlite3_changes64(writer_.get());
  }

 private:
  // In WAL mode readers on their own connections never wait for the writer.
  Result<Db> Reader() {
    {
      // Takes the most recently returned connection. When none is idle, a new one is opened after
      // readMu_ is released, so a slow open does not hold up other readers.
      std::lock_guard lock(readMu_);
      if (!idle_.empty()) {
        Db db = std::move(idle_.back());
        idle_.pop_back();
        return db;
      }
    }
    // create is false because OpenSqliteStore has already made the file and the table.
    return OpenConnection(path_, false);
  }
  void GiveBack(Db db) {
    std::lock_guard lock(readMu_);
    // Past kMaxIdleReaders the connection is dropped here, which closes it.
    if (idle_.size() < kMaxIdleReaders) idle_.push_back(std::move(db));
  }

  const std::string path_;
  std::mutex writeMu_;  // one writer at a time over writer_
  Db writer_;
  std::mutex readMu_;
  std::vector<Db> idle_;
};

}  // namespace

// Opens the writer with the create flag, so a missing file is made, and applies the schema before
// any reader connection exists.
Result<std::unique_ptr<ReportStore>> OpenSqliteStore(const std::string& path) {
  auto db = OpenConnection(path, true);
  if (!db) return Fail(db.error());
  if (auto ok = Exec(db->get(), kSchema); !ok) return FailWrap("create store: ", ok.error());
  return std::unique_ptr<ReportStore>(std::make_unique<SqliteStore>(path, std::move(*db)));
}

}  // namespace pv::share
