/*
 * Checks the CSV writers end to end: AppendCSVField's quoting in isolation, then whole files from
 * WriteCSV and WriteMultiCSV, read back and compared byte for byte. Each file test writes into a
 * fresh TempDir. Most tests first pin the local zone to UTC, so At() times print with a Z suffix.
 * The cases cover both column layouts, the repair and apostrophe given to recorded texts, zone
 * offsets, output far larger than the write buffer, and the first error being returned when the
 * file is created and when it is written.
 */
#include "report/csv.h"

#include <gtest/gtest.h>

#include "testing/fixed_time.h"
#include "testing/temp_dir.h"

namespace pv {
namespace {

using pv::testing::At;
using pv::testing::ReadFile;
using pv::testing::TempDir;

// Only the first character decides about white space: a leading space, tab, NBSP or ideographic
// space quotes the field, while trailing and inner spaces, a backslash and accented UTF-8 pass as
// they are. An empty field stays empty rather than becoming a pair of quotes.
TEST(CSVField, Quoting) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"DJ, Test", "\"DJ, Test\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {" leading", "\" leading\""},
      {"\tleading tab", "\"\tleading tab\""},
      {"\xC2\xA0nbsp first", "\"\xC2\xA0nbsp first\""},
      {"\xE3\x80\x80ideographic space", "\"\xE3\x80\x80ideographic space\""},
      {"trailing ", "trailing "},
      {"in ner", "in ner"},
      {"\\.", "\\."},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendCSVField(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Three rows that together reach each column form. Row a sets every value; b leaves live unset, so
// its live column is empty, and carries a note; c has a bad byte and a quote in its streamer. The
// hop RTTs of b and c are never set and print as -1.0.
std::vector<Sample> SampleRows() {
  Sample a;
  a.Time = At(0);
  a.TCPConnected = true;
  a.ProbeOK = true;
  a.ProbeRTTMs = 23.46;
  a.JitterMs = 0;
  a.LossWindowPct = 0;
  a.Cycle = 1;
  a.LiveIsLive = true;
  a.LiveStreamer = "DJ, Test";
  // The largest uint64_t, so bytes_out must print all twenty digits.
  a.BytesOut = 18446744073709551615ull;
  a.RouterRTTMs = 0.5;
  a.ProviderRTTMs = 12.0;
  Sample b;
  b.Time = At(2);
  b.TCPConnected = false;
  b.ProbeOK = false;
  b.ProbeRTTMs = -1;
  // 1.25 is exact in binary, so at one decimal it rounds to even and prints 1.2; likewise 23.46
  // gives 23.5 and 33.333 gives 33.3.
  b.JitterMs = 1.25;
  b.LossWindowPct = 33.333;
  b.Cycle = 1;
  b.Note = "session dropped";
  Sample c;
  c.Time = At(4);
  c.ProbeRTTMs = -1;
  c.LiveIsLive = false;
  // 0xFF is no valid UTF-8 and gets replaced, and the inner quote makes the field quoted with that
  // quote doubled.
  c.LiveStreamer = "\xFFod\"d";
  c.Cycle = 2;
  c.Note = " tx stall";
  return {a, b, c};
}

TEST(WriteCSV, SingleStreamLayout) {
  pv::testing::UseUTC();
  TempDir dir;
  ASSERT_TRUE(WriteCSV(dir.File("a.csv"), SampleList(SampleRows())));
  EXPECT_EQ(ReadFile(std::filesystem::path(dir.Path()) / "a.csv"),
            "time,tcp_connected,probe_ok,rtt_ms,jitter_ms,loss_window_pct,cycle,live,streamer,bytes_out,note,"
            "router_rtt_ms,provider_rtt_ms\n"
            "2025-03-01T14:25:30Z,true,true,23.5,0.0,0.0,1,true,\"DJ, Test\",18446744073709551615,,0.5,12.0\n"
            "2025-03-01T14:25:32Z,false,false,-1.0,1.2,33.3,1,,,0,session dropped,-1.0,-1.0\n"
            "2025-03-01T14:25:34Z,false,false,-1.0,0.0,0.0,2,false,\"\xEF\xBF\xBDod\"\"d\",0,\" tx stall\",-1.0,-1.0\n");
}

// Names from outside reach a spreadsheet as text: a cell that would start a
// formula gets a leading apostrophe, control characters are replaced, and
// the numbers of the row (a failed probe's -1.0 included) stay numbers.
TEST(WriteCSV, OutsideTextsStayText) {
  pv::testing::UseUTC();
  // The tab case keeps its tab after the apostrophe and needs no quotes. In the carriage-return
  // case the CR earns the apostrophe and is then itself replaced. A replaced line break leaves
  // nothing that needs quoting.
  struct {
    const char* label;
    std::string text;
    std::string cell;
  } cases[] = {
      {"formula", "=HYPERLINK(\"http://evil/\",\"x\")", "\"'=HYPERLINK(\"\"http://evil/\"\",\"\"x\"\")\""},
      {"plus", "+1+1", "'+1+1"},
      {"minus", "-1.0", "'-1.0"},
      {"at", "@SUM(A1)", "'@SUM(A1)"},
      {"tab", "\t=1", "'\t=1"},
      {"carriage return", "\r=1", "'\xEF\xBF\xBD=1"},
      {"formula character inside", "DJ = Nova", "DJ = Nova"},
      {"escape codes", "\x1b]0;x\x07name", "\xEF\xBF\xBD]0;x\xEF\xBF\xBDname"},
      {"line break", "two\nlines", "two\xEF\xBF\xBDlines"},
      {"direction override", "\xE2\x80\xAE" "evil", "\xEF\xBF\xBD" "evil"},
  };
  // Each text goes through both layouts: as the streamer of a one-row single-stream file, and as
  // stream and process of a multi-stream file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    Sample s;
    s.Time = At(0);
    s.ProbeRTTMs = -1;
    s.JitterMs = -1;
    s.Cycle = 1;
    s.LiveIsLive = true;
    s.LiveStreamer = c.text;
    ASSERT_TRUE(WriteCSV(dir.File("s.csv"), SampleList({s})));
    EXPECT_EQ(ReadFile(std::filesystem::path(dir.Path()) / "s.csv"),
              "time,tcp_connected,probe_ok,rtt_ms,jitter_ms,loss_window_pct,cycle,live,streamer,bytes_out,note,"
            "router_rtt_ms,provider_rtt_ms\n"
              "2025-03-01T14:25:30Z,false,false,-1.0,-1.0,0.0,1,true," + c.cell + ",0,,-1.0,-1.0\n");
    // Endpoint and Process always take the full AppendText path, yet must give the same cell as
    // the streamer. Two equal bundles check that the prefix is rebuilt for each bundle and
    // repeated on every row.
    StreamBundle b;
    b.Meta.Endpoint = c.text;
    b.Meta.Process = c.text;
    b.Samples = SampleList({s});
    ASSERT_TRUE(WriteMultiCSV(dir.File("m.csv"), {b, b}));
    std::string row = c.cell + "," + c.cell + ",2025-03-01T14:25:30Z,false,false,-1.0,-1.0,0.0,1,true,0,,-1.0,-1.0\n";
    EXPECT_EQ(ReadFile(std::filesystem::path(dir.Path()) / "m.csv"),
              "stream,process,time,tcp_connected,probe_ok,rtt_ms,jitter_ms,loss_window_pct,cycle,live,bytes_out,note,"
            "router_rtt_ms,provider_rtt_ms\n" +
                  row + row);
  }
}

// A zone with daylight saving time, so the writer must print both a one-hour and a two-hour
// offset. UTC is set again at the end for the tests after this one.
TEST(WriteCSV, ZoneOffsetInTimes) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  TempDir dir;
  Sample s;
  s.Time = At(0);
  Sample summer;
  summer.Time = TimePoint{std::chrono::seconds(1751379930)};  // 2025-07-01 14:25:30 UTC
  ASSERT_TRUE(WriteCSV(dir.File("z.csv"), SampleList({s, summer})));
  std::string text = ReadFile(dir.File("z.csv"));
  EXPECT_NE(text.find("\n2025-03-01T15:25:30+01:00,"), std::string::npos) << text;
  EXPECT_NE(text.find("\n2025-07-01T16:25:30+02:00,"), std::string::npos) << text;
  pv::testing::UseUTC();
}

// Rows follow bundle order, each prefixed with its bundle's stream and process. The comma in
// "ff,mpeg" forces quotes, and the streamer column is absent from this layout.
TEST(WriteCSV, MultiStreamLayoutAndOrder) {
  pv::testing::UseUTC();
  TempDir dir;
  auto rows = SampleRows();
  StreamBundle one;
  one.Meta.Endpoint = "radio.example.org:8005";
  one.Meta.Process = "butt";
  one.Samples = SampleList({rows[0], rows[1]});
  StreamBundle two;
  two.Meta.Endpoint = "192.0.2.10:8000";
  two.Meta.Process = "ff,mpeg";
  two.Samples = SampleList({rows[2]});
  ASSERT_TRUE(WriteMultiCSV(dir.File("m.csv"), {one, two}));
  EXPECT_EQ(ReadFile(std::filesystem::path(dir.Path()) / "m.csv"),
            "stream,process,time,tcp_connected,probe_ok,rtt_ms,jitter_ms,loss_window_pct,cycle,live,bytes_out,note,"
            "router_rtt_ms,provider_rtt_ms\n"
            "radio.example.org:8005,butt,2025-03-01T14:25:30Z,true,true,23.5,0.0,0.0,1,true,18446744073709551615,,0.5,12.0\n"
            "radio.example.org:8005,butt,2025-03-01T14:25:32Z,false,false,-1.0,1.2,33.3,1,,0,session dropped,-1.0,-1.0\n"
            "192.0.2.10:8000,\"ff,mpeg\",2025-03-01T14:25:34Z,false,false,-1.0,0.0,0.0,2,false,0,\" tx stall\",-1.0,-1.0\n");
}

TEST(WriteCSV, ManyRecordsCrossBufferBoundaries) {
  pv::testing::UseUTC();
  TempDir dir;
  std::vector<Sample> many;
  // At about 65 bytes per row, 5000 rows far exceed the 4096-byte buffer.
  for (int i = 0; i < 5000; i++) {
    Sample s;
    s.Time = At(i);
    s.Cycle = i;
    many.push_back(s);
  }
  ASSERT_TRUE(WriteCSV(dir.File("big.csv"), SampleList(many)));
  std::string text = ReadFile(dir.File("big.csv"));
  // One line feed per sample plus the header's. The last sample lies 4999 s (1 h 23 min 19 s)
  // after At(0).
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5001);
  EXPECT_TRUE(text.ends_with(",false,false,-1.0,0.0,0.0,4999,,,0,,-1.0,-1.0\n")) << text.substr(text.size() - 80);
  // Minute changes across the cached local-time conversion stay right.
  EXPECT_NE(text.find("\n2025-03-01T15:48:49Z,"), std::string::npos);
}

// Both writers report a failed create with the same "open <path>: reason" message.
TEST(WriteCSV, CreateErrorsAreReturned) {
  TempDir dir;
  struct {
    std::string path;
    std::string error;
  } cases[] = {
      {dir.File("missing/a.csv"), "open " + dir.File("missing/a.csv") + ": no such file or directory"},
      {dir.Path(), "open " + dir.Path() + ": is a directory"},
  };
  for (const auto& c : cases) {
    // An empty list still fails, because the file is created before any row is added.
    auto st = WriteCSV(c.path, SampleList());
    ASSERT_FALSE(st) << c.path;
    EXPECT_EQ(st.error().Message(), c.error);
    auto st2 = WriteMultiCSV(c.path, {});
    ASSERT_FALSE(st2) << c.path;
    EXPECT_EQ(st2.error().Message(), c.error);
  }
}

TEST(WriteCSV, WriteErrorIsReturned) {
  // /dev/full accepts the open and fails every write with ENOSPC.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // A few records fail only at the final flush; many fail part way through
  // the loop, after which later records are skipped and the first error
  // is the one returned.
  for (size_t n : {200, 20000}) {
    std::vector<Sample> many(n);
    auto st = WriteCSV("/dev/full", SampleList(many));
    ASSERT_FALSE(st) << n;
    EXPECT_EQ(st.error().Message(), "write /dev/full: no space left on device") << n;
    StreamBundle b;
    b.Samples = SampleList(many);
    // Two bundles of n default rows each still yield the first write error.
    auto st2 = WriteMultiCSV("/dev/full", {b, b});
    ASSERT_FALSE(st2) << n;
    EXPECT_EQ(st2.error().Message(), "write /dev/full: no space left on device") << n;
  }
}

}  // namespace
}  // namespace pv
