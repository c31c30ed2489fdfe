/*
 * Tests the bundle writers through their files on disk: names, modes, the verdict text's layout,
 * how path findings reach single- and multi-stream reports, which layout one, two or zero streams
 * get, what is left after each failure, and numbering within one second. MakeSample and Stream
 * build small inputs, Listing reads a folder back in sorted order, and each test writes into a
 * fresh TempDir. The fixture forces UTC before each test so that At(0), formatted as local time,
 * always gives the stamp in kFiles whatever the host's zone.
 */
#include "report/bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "report/path_test_support.h"
#include "testing/fixed_time.h"
#include "testing/temp_dir.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using pv::testing::At;
using pv::testing::ReadFile;
using pv::testing::TempDir;

// A negative rtt marks a failed probe, because ProbeOK is set from rtt >= 0; the RTT itself is
// stored either way.
Sample MakeSample(int sec, double rtt) {
  Sample s;
  s.Time = At(sec);
  s.TCPConnected = true;
  s.ProbeOK = rtt >= 0;
  s.ProbeRTTMs = rtt;
  s.Cycle = 1;
  return s;
}

// The stored verdict comes from Analyze without path hops. WriteMultiBundle uses it only for two
// or more streams, where it adds the path finding and passes it to AnalyzeMulti; for exactly one
// stream the bundle analyses afresh. The 240 s duration is what the one-stream page must show as
// 4m0s.
StreamBundle Stream(const char* endpoint, const char* process, std::vector<Sample> samples,
                    std::vector<Event> events) {
  StreamBundle b;
  b.Meta.Endpoint = endpoint;
  b.Meta.Process = process;
  b.Meta.PID = 4711;
  b.Meta.Duration = std::chrono::seconds(240);
  b.Samples = SampleList(samples);
  b.Events = EventList(events);
  b.Verdict = Analyze(b.Samples, b.Events);
  return b;
}

// Sorted because directory order is not fixed. Byte order puts "-verdict.txt" before ".csv", since
// '-' is 0x2D and '.' is 0x2E; that is why kFiles lists the verdict text first.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Indexed throughout as 0 = verdict text, 1 = CSV, 2 = page.
const std::vector<std::string> kFiles = {"pathvigil-20250301-142530-verdict.txt", "pathvigil-20250301-142530.csv",
                                         "pathvigil-20250301-142530.html"};

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override { pv::testing::UseUTC(); }
  TempDir dir;
};

TEST_F(BundleTest, SingleStreamFilesNamesAndVerdictText) {
  Meta meta;
  meta.GeneratedAt = At(0);
  meta.Process = "butt";
  // MakeDirs must create all three missing levels; the folder's mode is checked below.
  std::string folder = dir.File("a/b/c");  // parents missing
  WrittenReport r = WriteBundle(folder, SampleList({MakeSample(0, 20), MakeSample(2, 30)}), EventList(), meta);
  ASSERT_TRUE(r.Ok()) << r.Err->Message();
  EXPECT_EQ(r.HTMLPath, folder + "/pathvigil-20250301-142530.html");
  EXPECT_EQ(r.Verdict.Likely, "stable");
  EXPECT_EQ(Listing(folder), kFiles);
  // 25 ms is the mean of the two RTTs, 20 and 30, and 30 ms their maximum; no probe failed, so the
  // loss is 0.0%.
  EXPECT_EQ(ReadFile(fs::path(folder) / kFiles[0]),
            "No dropouts detected during this session. Path looked stable.\n\n"
            "Avg probe RTT 25 ms (max 30 ms), probe loss 0.0%\n");
  struct stat st {};
  ASSERT_EQ(stat((fs::path(folder) / kFiles[0]).c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and the old mask is put back at once.
  // Each expected mode is the writer's mode with the mask cleared; with a mask of 022, 0666
  // becomes 0644.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
  ASSERT_EQ(stat((fs::path(folder) / kFiles[1]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
}

TEST_F(BundleTest, VerdictText) {
  struct {
    Verdict v;
    std::string text;
  } cases[] = {
      {{"Summary.", "stable", {}}, "Summary.\n\n\n"},
      {{"Summary.", "stable", {"one"}}, "Summary.\n\none\n"},
      {{"Summary.", "stable", {"one", "two"}}, "Summary.\n\none\ntwo\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(VerdictText(c.v), c.text);
}

TEST_F(BundleTest, VerdictTextSaysWhereOnThePath) {
  struct {
    std::vector<std::string> details;
    std::string where;
    std::string text;
  } cases[] = {
      {{"one"},
       "the internet provider's network",
       "Summary.\n\none\nWhere on the path: the internet provider's network\n"},
      {{}, "beyond the provider", "Summary.\n\nWhere on the path: beyond the provider\n"},
      {{"one"},
       "not known \xE2\x80\x94 no\x1b[2J reason",
       "Summary.\n\none\nWhere on the path: not known \xE2\x80\x94 no\xEF\xBF\xBD[2J reason\n"},
      {{"one"}, "", "Summary.\n\none\n"},
  };
  for (const auto& c : cases) {
    Verdict v{"Summary.", "client_path", c.details};
    v.Path.Text = c.where;
    EXPECT_EQ(VerdictText(v), c.text);
  }
}

// The hops reach the single-stream report through the bundle, and each
// stream of a multi-stream report gets its own finding.
TEST_F(BundleTest, PathReachesTheReports) {
  auto run = pv::testing::ExampleRun("provider");
  auto b = Stream("radio.example.org:8005", "butt", run.samples, run.events);
  b.Path = pv::testing::ExamplePath();
  // One stream goes through WriteBundle with b.Path, so the hops alone make the single-stream
  // verdict name the provider.
  WrittenReport r = WriteMultiBundle(dir.File("one"), std::chrono::hours(1), {b}, At(0));
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r.Verdict.Path.Where, kWhereProvider);
  std::string text = ReadFile(std::filesystem::path(dir.Path()) / "one" / kFiles[0]);
  EXPECT_TRUE(text.ends_with("\nWhere on the path: the internet provider's network\n")) << text;
  std::string html = ReadFile(std::filesystem::path(dir.Path()) / "one" / kFiles[2]);
  EXPECT_NE(html.find("<div class=\"seg degraded\" data-seg=\"router-provider\">"), std::string::npos);
  EXPECT_NE(html.find("<code>198.18.2.1</code>"), std::string::npos);

  auto own = pv::testing::ExampleRun("own_network");
  auto c = Stream("b.example:8000", "ffmpeg", own.samples, own.events);
  c.Path = pv::testing::ExamplePath();
  // The streams' findings differ, so the overall verdict names no place and its text has no path
  // line, while the page still shows each stream's own finding with the apostrophe escaped.
  r = WriteMultiBundle(dir.File("two"), std::chrono::hours(1), {b, c}, At(0));
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r.Verdict.Likely, kLikelyClientPath);
  EXPECT_EQ(r.Verdict.Path.Text, "");  // the streams disagree
  html = ReadFile(std::filesystem::path(dir.Path()) / "two" / kFiles[2]);
  EXPECT_NE(html.find("Where on the path: <strong>the internet provider&#39;s network</strong>"), std::string::npos);
  EXPECT_NE(html.find("Where on the path: <strong>the presenter&#39;s own network (Wi-Fi, cable, router)</strong>"),
            std::string::npos);
  EXPECT_EQ(ReadFile(std::filesystem::path(dir.Path()) / "two" / kFiles[0]).find("Where on the path"), std::string::npos);

  // Two copies of one stream agree, so the overall verdict takes their common place.
  r = WriteMultiBundle(dir.File("agree"), std::chrono::hours(1), {b, b}, At(0));
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r.Verdict.Path.Where, kWhereProvider);
  EXPECT_TRUE(ReadFile(std::filesystem::path(dir.Path()) / "agree" / kFiles[0])
                  .ends_with("\nWhere on the path: the internet provider's network\n"));
}

TEST_F(BundleTest, OneStreamGivesSingleStreamLayout) {
  auto b = Stream("radio.example.org:8005", "butt", {MakeSample(0, 20)}, {Event{At(0), "disconnected", "x", 200}});
  // This stored verdict must be ignored: with one stream the disconnected event leads a fresh
  // analysis to client_path.
  b.Verdict = Verdict{"stored verdict is not used", "stable", {}};
  WrittenReport r = WriteMultiBundle(dir.Path(), std::chrono::hours(1), {b}, At(0));
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r.Verdict.Likely, "client_path");  // a fresh analysis
  std::string csv = ReadFile(dir.File(kFiles[1]));
  EXPECT_TRUE(csv.starts_with("time,tcp_connected,probe_ok,rtt_ms,jitter_ms,loss_window_pct,cycle,live,streamer,"));
  std::string html = ReadFile(dir.File(kFiles[2]));
  EXPECT_NE(html.find("<th>Live</th>"), std::string::npos);
  EXPECT_NE(html.find("Sample timeline (last 1)"), std::string::npos);
  EXPECT_NE(html.find("4m0s"), std::string::npos);   // the stream's own duration
  EXPECT_EQ(html.find("1h0m0s"), std::string::npos);  // not the run's
}

TEST_F(BundleTest, TwoStreamsGiveMultiStreamLayout) {
  auto a = Stream("a.example:8005", "butt", {MakeSample(0, 20)}, {});
  auto b = Stream("b.example:8000", "ffmpeg", {MakeSample(1, 30)}, {Event{At(1), "tx_stall", "", 0}});
  WrittenReport r = WriteMultiBundle(dir.Path(), std::chrono::hours(1), {a, b}, At(0));
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r.Verdict.Likely, "inconclusive");
  EXPECT_EQ(Listing(dir.Path()), kFiles);
  std::string csv = ReadFile(dir.File(kFiles[1]));
  EXPECT_TRUE(csv.starts_with("stream,process,time,"));
  EXPECT_LT(csv.find("a.example:8005,butt"), csv.find("b.example:8000,ffmpeg"));
  std::string html = ReadFile(dir.File(kFiles[2]));
  EXPECT_NE(html.find("1h0m0s"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.File(kFiles[0])),
            r.Verdict.Summary + "\n\n" + r.Verdict.Details[0] + "\n" + r.Verdict.Details[1] + "\n");
}

TEST_F(BundleTest, NoStreamsStillWritesAllThree) {
  // Zero streams take the multi-stream path, since only a size of exactly one is special. The CSV
  // is just its header, and the verdict text has no details.
  WrittenReport r = WriteMultiBundle(dir.Path(), std::chrono::seconds(3), {}, At(0));
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(Listing(std::filesystem::path(dir.Path())), kFiles);
  EXPECT_EQ(ReadFile(std::filesystem::path(dir.Path()) / kFiles[1]),
            "stream,process,time,tcp_connected,probe_ok,rtt_ms,jitter_ms,loss_window_pct,cycle,live,bytes_out,note,"
            "router_rtt_ms,provider_rtt_ms\n");
  EXPECT_EQ(ReadFile(std::filesystem::path(dir.Path()) / kFiles[0]), "No streams were monitored.\n\n\n");
}

TEST_F(BundleTest, FolderThatIsAFileWritesNothing) {
  std::string file = dir.File("plain");
  { std::ofstream(file) << "x"; }
  // Both a file and a path below a file make MakeDirs fail. The error names the file itself in
  // both cases.
  std::vector<std::string> folders = {file, file + "/sub"};
  for (const auto& folder : folders) {
    // Zero, one and two streams cover both branches of WriteMultiBundle. Each fails in MakeDirs
    // before any analysis, which is why the verdict is empty.
    for (size_t n : {0u, 1u, 2u}) {
      SCOPED_TRACE(folder + " streams=" + std::to_string(n));
      std::vector<StreamBundle> bundles(n, Stream("a:1", "butt", {MakeSample(0, 20)}, {}));
      WrittenReport r = WriteMultiBundle(folder, std::chrono::seconds(1), bundles, At(0));
      ASSERT_FALSE(r.Ok());
      EXPECT_EQ(r.Err->Message(), "mkdir " + file + ": not a directory");
      EXPECT_EQ(r.HTMLPath, "");
      EXPECT_EQ(r.Verdict.Summary, "");
      EXPECT_EQ(r.Verdict.Likely, "");
      EXPECT_TRUE(r.Verdict.Details.empty());
    }
  }
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"plain"});
}

// The order of writing decides what is left after a failure; a folder in
// the way of a file makes that file's creation fail.
TEST_F(BundleTest, FailuresFollowWritingOrder) {
  struct {
    const char* blocked;
    std::vector<std::string> left;  // regular files afterwards
  } cases[] = {
      {"pathvigil-20250301-142530.csv", {}},
      {"pathvigil-20250301-142530.html", {"pathvigil-20250301-142530.csv"}},
      {"pathvigil-20250301-142530-verdict.txt", {"pathvigil-20250301-142530.csv", "pathvigil-20250301-142530.html"}},
  };
  for (const auto& c : cases) {
    for (size_t n : {1u, 2u}) {
      SCOPED_TRACE(std::string(c.blocked) + " streams=" + std::to_string(n));
      TempDir d;
      fs::create_directory(d.File(c.blocked));
      std::vector<StreamBundle> bundles(n, Stream("a:1", "butt", {MakeSample(0, 20)}, {}));
      WrittenReport r = WriteMultiBundle(d.Path(), std::chrono::seconds(1), bundles, At(0));
      bool verdictOnly = std::string(c.blocked).ends_with(".txt");
      // Only a blocked verdict text leaves the bundle Ok, because WriteVerdictText drops its own
      // failure.
      EXPECT_EQ(r.Ok(), verdictOnly);
      if (verdictOnly) {
        EXPECT_EQ(r.HTMLPath, d.File(kFiles[2]));
      } else {
        EXPECT_EQ(r.HTMLPath, "");
        EXPECT_EQ(r.Err->Message(), "open " + d.File(c.blocked) + ": is a directory");
      }
      // The analysis runs before any name is claimed, so the verdict exists even when a write
      // fails.
      EXPECT_EQ(r.Verdict.Likely, "stable");  // returned even on failure
      std::vector<std::string> files;
      for (const auto& e : fs::directory_iterator(d.Path()))
        if (e.is_regular_file()) files.push_back(e.path().filename().string());
      std::sort(files.begin(), files.end());
      EXPECT_EQ(files, c.left);
    }
  }
}

// Reports of the same second never replace each other: the second bundle
// gets "-2" before its extensions, the third "-3". A name counts as taken
// when any of its three files exists.
TEST_F(BundleTest, SameSecondGetsTheNextFreeName) {
  auto first = Stream("a:1", "first-encoder", {MakeSample(0, 20), MakeSample(1, 20), MakeSample(2, 20)}, {});
  auto second = Stream("a:1", "second-encoder", {MakeSample(0, 20)}, {});
  auto third = Stream("a:1", "third-encoder", {MakeSample(0, 20)}, {});
  // Two streams write the multi-stream bundle; the second call's base name already has its CSV, so
  // it becomes -2.
  WrittenReport r1 = WriteMultiBundle(dir.Path(), std::chrono::seconds(1), {first, first}, At(0));
  WrittenReport r2 = WriteMultiBundle(dir.Path(), std::chrono::seconds(1), {second, second}, At(0));
  // Exactly one stream: the single-stream bundle, named the same way.
  WrittenReport r3 = WriteMultiBundle(dir.Path(), std::chrono::seconds(1), {third}, At(0));
  ASSERT_TRUE(r1.Ok() && r2.Ok() && r3.Ok());
  const std::string stem = "pathvigil-20250301-142530";
  EXPECT_EQ(r1.HTMLPath, dir.File(stem + ".html"));
  EXPECT_EQ(r2.HTMLPath, dir.File(stem + "-2.html"));
  EXPECT_EQ(r3.HTMLPath, dir.File(stem + "-3.html"));
  // After the stem, "-2" sorts before "-verdict" because '2' is below 'v'. Every "-…" name sorts
  // before ".csv" and ".html".
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{
                                     stem + "-2-verdict.txt", stem + "-2.csv", stem + "-2.html",
                                     stem + "-3-verdict.txt", stem + "-3.csv", stem + "-3.html",
                                     stem + "-verdict.txt", stem + ".csv", stem + ".html"}));
  struct {
    std::string stem;
    const char* mine;
    std::vector<const char*> others;
  } files[] = {{stem, "first-encoder", {"second-encoder", "third-encoder"}},
               {stem + "-2", "second-encoder", {"first-encoder", "third-encoder"}},
               {stem + "-3", "third-encoder", {"first-encoder", "second-encoder"}}};
  // Each page holds only its own encoder, so no later bundle overwrote or mixed into an earlier
  // one.
  for (const auto& f : files) {
    std::string html = ReadFile(dir.File(f.stem + ".html"));
    EXPECT_NE(html.find(f.mine), std::string::npos) << f.stem;
    for (const char* o : f.others) EXPECT_EQ(html.find(o), std::string::npos) << f.stem << " holds " << o;
  }
  EXPECT_NE(ReadFile(dir.File(stem + ".csv")).find("first-encoder"), std::string::npos);
  EXPECT_NE(ReadFile(dir.File(stem + "-2.csv")).find("second-encoder"), std::string::npos);

  // Any one file of a name takes it: a lone verdict text, or a lone page.
  TempDir other;
  // A lone verdict text takes the base name and a lone page takes -2, so the bundle lands on -3;
  // both planted files keep their content.
  std::ofstream(other.File(stem + "-verdict.txt")) << "kept\n";
  std::ofstream(other.File(stem + "-2.html")) << "kept\n";
  WrittenReport r4 = WriteMultiBundle(other.Path(), std::chrono::seconds(1), {first, first}, At(0));
  ASSERT_TRUE(r4.Ok());
  EXPECT_EQ(r4.HTMLPath, other.File(stem + "-3.html"));
  EXPECT_EQ(ReadFile(other.File(stem + "-verdict.txt")), "kept\n");
  EXPECT_EQ(ReadFile(other.File(stem + "-2.html")), "kept\n");
}

}  // namespace
}  // namespace pv
