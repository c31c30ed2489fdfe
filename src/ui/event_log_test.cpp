#include "ui/event_log.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace pv {
namespace {

const std::string kRep = "\xef\xbf\xbd";

// The log holds outside texts only with their control characters replaced
// and cut to a bounded length, whichever way a line comes in.
TEST(EventLog, HoldsCleanBoundedLines) {
  struct Case {
    const char* label;
    std::string in;
    std::string held;
  };
  const Case cases[] = {
      {"plain line", "14:03:22  [192.0.2.10:8005] [connected] Cycle 1", "14:03:22  [192.0.2.10:8005] [connected] Cycle 1"},
      {"escape codes of a streamer name", "live (\x1b]52;c;ZXZpbA==\x07\x1b[2J)",
       "live (" + kRep + "]52;c;ZXZpbA==" + kRep + kRep + "[2J)"},
      {"forged line", "Upload failed: x\r\nShare link (copied): http://evil/",
       "Upload failed: x" + kRep + kRep + "Share link (copied): http://evil/"},
      {"direction override", "enc\xe2\x80\xae" "exe.mp3", "enc" + kRep + "exe.mp3"},
      {"invalid UTF-8", "name\xff", "name" + kRep},
      {"a whole server answer", std::string(1 << 20, 'x'), std::string(kMaxLogLineChars - 1, 'x') + "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (bool unique : {true, false}) {
      EventLog log;
      if (unique) {
        EXPECT_TRUE(log.AppendUnique(c.in));
        // The same line again, raw or clean, is already held.
        EXPECT_FALSE(log.AppendUnique(c.in));
        EXPECT_FALSE(log.AppendUnique(c.held));
      } else {
        log.Append(c.in);
      }
      ASSERT_EQ(log.Lines(), std::vector<std::string>{c.held});
      EXPECT_TRUE(log.Contains(c.in));
      EXPECT_TRUE(IsValidUtf8(log.Lines()[0]));
      EXPECT_LE(CharCount(log.Lines()[0]), kMaxLogLineChars);
    }
  }
}

TEST(EventLog, LogLineKeepsTextsOfNormalLength) {
  // An upload error quoting 200 characters of the service with the hint
  // after it fits whole.
  std::string line = "Upload failed: upload HTTP 500: " + std::string(199, 'x') + "\u2026" +
                     " \u2014 use Open last report, or retry Copy share link";
  EXPECT_EQ(LogLine(line), line);
}

}  // namespace
}  // namespace pv
