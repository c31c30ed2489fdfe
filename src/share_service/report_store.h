#pragma once
// Where the service keeps uploaded reports. Abstract so that one machine can
// use the embedded SQLite file while a hosting company points several
// instances at one shared database; the server only ever talks to this.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "share_service/upload_request.h"

namespace pv::share {

/// One stored report: the upload plus what the service adds to it.
struct StoredReport {
  std::string Token;
  int64_t Created = 0;  // upload time, seconds since the Unix epoch (UTC)
  std::string ClientAddr;
  Upload Body;
};

/// The three files a link can serve.
enum class ReportPart { Page, Csv, Verdict };

/// One row of the desk's list.
struct ReportRow {
  std::string Token;
  int64_t Created = 0;
  std::string Likely;
  std::string Process;
  std::string Endpoint;
  int64_t DurationS = 0;
  std::string Verdict;  // the whole verdict text; the desk shows its first line
};

struct ListQuery {
  std::string Likely;  // empty = every verdict
  std::string Text;    // matched within process, endpoint and verdict text; empty = all
  int Page = 0;        // 0-based
  int PerPage = 50;
};

struct ListPage {
  std::vector<ReportRow> Rows;  // newest first
  int64_t Total = 0;            // rows matching the query over all pages
};

class ReportStore {
 public:
  virtual ~ReportStore() = default;
  /// Stores a report in one transaction: after a crash the report is either
  /// whole or absent. Safe to call from several threads at once.
  virtual Status Put(const StoredReport& report) = 0;
  /// One file of a report; nullopt for an unknown token.
  virtual Result<std::optional<std::string>> Get(const std::string& token, ReportPart part) = 0;
  virtual Result<ListPage> List(const ListQuery& query) = 0;
  /// Removes one report; false when there was none.
  virtual Result<bool> Delete(const std::string& token) = 0;
  /// Removes every report uploaded before the given time; returns how many.
  virtual Result<int64_t> DeleteOlderThan(int64_t createdBefore) = 0;
};

/// The embedded store: one SQLite file at path (created when missing) in
/// write-ahead-log mode, with every commit synced to disk.
Result<std::unique_ptr<ReportStore>> OpenSqliteStore(const std::string& path);

}  // namespace pv::share
