/*
 * Runs the SQLite store against a real file in a fresh temporary folder for each test. The tests
 * check a byte-exact round trip that survives closing and reopening, and refusal of a repeated
 * token. They also check filtering and paging in List, both kinds of delete, concurrent use from
 * several threads, and the write-ahead log file on disk.
 */
#include "share_service/report_store.h"

#include <gtest/gtest.h>

#include <thread>

#include "share_service/test_support.h"

namespace pv::share {
namespace {

using testing::SampleReport;
using testing::TempDir;
using testing::TokenFor;

// An empty likely or text leaves that filter off.
ListQuery Query(std::string likely, std::string text, int page = 0, int perPage = 50) {
  ListQuery q;
  q.Likely = std::move(likely);
  q.Text = std::move(text);
  q.Page = page;
  q.PerPage = perPage;
  return q;
}

TEST(SqliteStore, KeepsEachPartAndSurvivesReopening) {
  TempDir dir;
  std::string path = dir.File("r.sqlite3");
  {
    auto store = OpenSqliteStore(path);
    ASSERT_TRUE(store.has_value()) << store.error().Message();
    auto r = SampleReport(TokenFor(1), 1000);
    // The length 15 is given because the literal holds a NUL, where a plain C string would stop.
    r.Body.Html = std::string("<p>\0binary\xff</p>", 15);  // kept byte for byte
    ASSERT_TRUE((*store)->Put(r).has_value());
  }
  auto store = OpenSqliteStore(path);
  ASSERT_TRUE(store.has_value());
  auto page = (*store)->Get(TokenFor(1), ReportPart::Page);
  ASSERT_TRUE(page.has_value() && page->has_value());
  EXPECT_EQ(**page, std::string("<p>\0binary\xff</p>", 15));
  EXPECT_EQ(*(*store)->Get(TokenFor(1), ReportPart::Csv).value(), "time,rtt\n");
  EXPECT_EQ(*(*store)->Get(TokenFor(1), ReportPart::Verdict).value(), "Stream stayed up.\n\nDetail");
  // An unknown token is a success holding nullopt, not an error.
  EXPECT_FALSE((*store)->Get(TokenFor(2), ReportPart::Page).value().has_value());
}

TEST(SqliteStore, RefusesASecondReportUnderTheSameToken) {
  TempDir dir;
  auto store = OpenSqliteStore(dir.File("r.sqlite3")).value();
  ASSERT_TRUE(store->Put(SampleReport(TokenFor(1), 1)).has_value());
  // Only the token repeats and created differs, yet the primary key still refuses the row.
  EXPECT_FALSE(store->Put(SampleReport(TokenFor(1), 2)).has_value());
}

TEST(SqliteStore, ListsNewestFirstWithFiltersAndPages) {
  TempDir dir;
  auto store = OpenSqliteStore(dir.File("r.sqlite3")).value();
  // Tokens 0 to 6 get created 100 to 106, and the next two are newer at 200 and 201, so there are
  // nine reports in all.
  for (int i = 0; i < 7; i++) ASSERT_TRUE(store->Put(SampleReport(TokenFor(i), 100 + i)).has_value());
  ASSERT_TRUE(store->Put(SampleReport(TokenFor(50), 200, "client_path", "obs64.exe", "10.0.0.9:8000")).has_value());
  ASSERT_TRUE(store->Put(SampleReport(TokenFor(51), 201, "server_side", "100%_real", "h:1")).has_value());

  // With created descending, page 0 of 3 is 51, 50, 6. Page 2 starts at offset 6 and gives 2, 1,
  // 0. Page 3 is past the end but still reports a total of 9. OBS64 finds obs64.exe because LIKE
  // ignores ASCII case. Both % and 0%_ match only 100%_real, because their pattern characters are
  // escaped. The quoted SQL text is bound as a plain value and matches nothing.
  struct Case {
    ListQuery q;
    std::vector<int> tokens;
    int64_t total;
  } cases[] = {
      {Query("", "", 0, 3), {51, 50, 6}, 9},
      {Query("", "", 2, 3), {2, 1, 0}, 9},
      {Query("", "", 3, 3), {}, 9},
      {Query("client_path", "", 0, 50), {50}, 1},
      {Query("", "OBS64", 0, 50), {50}, 1},          // any case
      {Query("", "10.0.0.9", 0, 50), {50}, 1},       // endpoint
      {Query("", "stayed", 0, 50), {51, 50, 6, 5, 4, 3, 2, 1, 0}, 9},
      {Query("", "%", 0, 50), {51}, 1},              // taken literally
      {Query("", "0%_", 0, 50), {51}, 1},
      {Query("", "'; DROP TABLE reports; --", 0, 50), {}, 0},
      {Query("stable", "obs", 0, 50), {}, 0},
  };
  for (const auto& c : cases) {
    auto page = store->List(c.q);
    ASSERT_TRUE(page.has_value()) << page.error().Message();
    std::vector<std::string> want, got;
    for (int t : c.tokens) want.push_back(TokenFor(t));
    for (const auto& r : page->Rows) got.push_back(r.Token);
    EXPECT_EQ(got, want) << "likely=" << c.q.Likely << " text=" << c.q.Text << " page=" << c.q.Page;
    EXPECT_EQ(page->Total, c.total) << c.q.Text;
  }
  // Only token 50 is client_path, and its remaining columns come from SampleReport's defaults.
  auto first = store->List(Query("client_path", "")).value().Rows.at(0);
  EXPECT_EQ(first.Created, 200);
  EXPECT_EQ(first.Process, "obs64.exe");
  EXPECT_EQ(first.Endpoint, "10.0.0.9:8000");
  EXPECT_EQ(first.DurationS, 3600);
  EXPECT_EQ(first.Verdict, "Stream stayed up.\n\nDetail");
}

TEST(SqliteStore, DeletesOneReportOrAllOlderOnes) {
  TempDir dir;
  auto store = OpenSqliteStore(dir.File("r.sqlite3")).value();
  // Tokens 0 to 4 get created 0, 10, 20, 30 and 40.
  for (int i = 0; i < 5; i++) ASSERT_TRUE(store->Put(SampleReport(TokenFor(i), 10 * i)).has_value());
  EXPECT_EQ(store->Delete(TokenFor(4)).value(), true);
  // The second delete finds nothing and answers false rather than failing.
  EXPECT_EQ(store->Delete(TokenFor(4)).value(), false);
  EXPECT_EQ(store->DeleteOlderThan(20).value(), 2);  // created 0 and 10
  EXPECT_FALSE(store->Get(TokenFor(1), ReportPart::Page).value().has_value());
  EXPECT_TRUE(store->Get(TokenFor(2), ReportPart::Page).value().has_value());
  // Tokens 2 and 3, created 20 and 30, are what remain.
  EXPECT_EQ(store->List({}).value().Total, 2);
}

TEST(SqliteStore, WritersAndReadersOnManyThreads) {
  TempDir dir;
  auto store = OpenSqliteStore(dir.File("r.sqlite3")).value();
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; t++) {
    // Each thread writes its own tokens t*1000+i, so no Put collides. It then reads its row back
    // and lists, mixing reads with the other threads' writes.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        int n = t * 1000 + i;
        if (!store->Put(SampleReport(TokenFor(n), n))) failures++;
        auto got = store->Get(TokenFor(n), ReportPart::Page);
        if (!got || !*got) failures++;
        if (!store->List(Query("", "", 0, 5))) failures++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 4 threads times 25 reports each gives 100 rows.
  EXPECT_EQ(store->List({}).value().Total, kThreads * kEach);
}

TEST(SqliteStore, UsesWriteAheadLogging) {
  TempDir dir;
  auto store = OpenSqliteStore(dir.File("r.sqlite3")).value();
  ASSERT_TRUE(store->Put(SampleReport(TokenFor(1), 1)).has_value());
  // The -wal file sits beside the database once a write has gone through in WAL mode.
  EXPECT_TRUE(std::filesystem::exists(dir.File("r.sqlite3-wal")));
}

}  // namespace
}  // namespace pv::share
