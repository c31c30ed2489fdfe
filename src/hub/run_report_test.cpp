/*
 * Checks the run summary record for several stream counts and durations, and that sharing uploads
 * the page once and copies only a link the upload returned, with the upload and clipboard recorded
 * by replacement callbacks.
 */
#include "hub/run_report.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pv {
namespace {

using namespace std::chrono_literals;

// GeneratedAt is `now` and Duration is now minus started: the 2 h case gives started plus 7200 s
// and a Duration of 7200 s.
TEST(RunReport, SummaryMeta) {
  const TimePoint started = Now();
  struct Case {
    size_t streams;
    Duration ran;
    std::string process;
  } cases[] = {
      {0, 0s, "0 streams"},
      {1, 90s, "1 streams"},  // the plural stays, as the share desk knows it
      {3, 2h, "3 streams"},
  };
  for (const auto& c : cases) {
    Meta m = RunSummaryMeta(c.streams, started, started + c.ran);
    EXPECT_EQ(m.Process, c.process);
    EXPECT_EQ(m.Endpoint, "multi-stream");
    EXPECT_EQ(m.PID, 0u);
    EXPECT_EQ(m.RemoteIP, "");
    EXPECT_EQ(m.NPURL, "");
    EXPECT_EQ(m.GeneratedAt, started + c.ran);
    EXPECT_EQ(m.Duration, c.ran);
  }
}

// What the share service and the clipboard were asked.
struct Recorded {
  std::vector<std::string> uploads;  // page paths
  std::vector<std::string> copies;   // clipboard texts
};

// Both callbacks hold `rec` by reference, so it must outlive the returned deps; each returns the
// fixed answer it was given.
ShareDeps Recording(Recorded& rec, Result<std::string> answer, Status clipboard) {
  return ShareDeps{
      [&rec, answer](const std::string& path, const Verdict&, const Meta&) {
        rec.uploads.push_back(path);
        return answer;
      },
      [&rec, clipboard](const std::string& text) {
        rec.copies.push_back(text);
        return clipboard;
      },
  };
}

// After a failed upload the clipboard is never asked and Copied is an error; a link is copied
// whatever the clipboard answers.
TEST(RunReport, ShareUploadsThenCopiesTheLink) {
  struct Case {
    const char* label;
    Result<std::string> answer;
    Status clipboard;
    std::vector<std::string> copies;
    bool copied;
  } cases[] = {
      {"link copied", std::string("https://share.test/diag/t"), {}, {"https://share.test/diag/t"}, true},
      {"copy failed", std::string("https://share.test/diag/t"), Fail("no clipboard"), {"https://share.test/diag/t"},
       false},
      {"upload failed", Fail("upload HTTP 503: busy"), {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Recorded rec;
    SharedReport shared = ShareReport("/r/pathvigil-x.html", Verdict{}, Meta{}, Recording(rec, c.answer, c.clipboard));
    EXPECT_EQ(rec.uploads, std::vector<std::string>{"/r/pathvigil-x.html"});
    EXPECT_EQ(rec.copies, c.copies);
    ASSERT_EQ(shared.Link.has_value(), c.answer.has_value());
    if (shared.Link) {
      EXPECT_EQ(*shared.Link, *c.answer);
    } else {
      EXPECT_EQ(shared.Link.error().Message(), c.answer.error().Message());
    }
    EXPECT_EQ(shared.Copied.has_value(), c.copied);
  }
}

}  // namespace
}  // namespace pv
