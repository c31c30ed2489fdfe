/*
 * Table tests of the text helpers: character counts and padding, repair of invalid UTF-8, the
 * small ASCII helpers, and host:port joining with and without brackets.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

TEST(Text, CharCountAndPadRightCountCharacters) {
  struct Case {
    std::string in;
    size_t width;
    size_t chars;
    std::string want;
  };
  // Padding counts characters, so the three-byte first case gets five spaces to reach width 6, and
  // "toolong", already wider than 3, comes back unchanged.
  const Case cases[] = {
      {"\xe2\x80\x94", 6, 1, "\xe2\x80\x94     "},  // em dash: one character, three bytes
      {"abc", 6, 3, "abc   "},
      {"", 3, 0, "   "},
      {"caf\xc3\xa9", 5, 4, "caf\xc3\xa9 "},
      {"toolong", 3, 7, "toolong"},
      {"\xf0\x9f\x8e\x99x", 3, 2, "\xf0\x9f\x8e\x99x "},
      {"a\xff", 3, 2, "a\xff "},  // an invalid byte counts as one character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharCount(c.in), c.chars) << c.in;
    EXPECT_EQ(PadRight(c.in, c.width), c.want) << c.in;
  }
}

TEST(Text, ToValidUtf8Repairs) {
  const std::string kRep = "\xef\xbf\xbd";
  struct Case {
    std::string in;
    bool valid;
    std::string want;
  };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"\xe2\x80\x94 \xe2\x80\xa6 \xc2\xb7 \xe2\x86\x92", true, "\xe2\x80\x94 \xe2\x80\xa6 \xc2\xb7 \xe2\x86\x92"},
      {"a\xff" "b", false, "a" + kRep + "b"},
      {"\xe2\x80", false, kRep + kRep},              // cut-off sequence
      {"\xc0\xaf", false, kRep + kRep},              // overlong slash
      {"\xed\xa0\x80", false, kRep + kRep + kRep},   // encoded surrogate
      {"\xf4\x90\x80\x80", false, kRep + kRep + kRep + kRep},  // beyond U+10FFFF
      {"ok\xf0\x9f\x8e\x99", true, "ok\xf0\x9f\x8e\x99"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.in), c.valid) << c.in;
    std::string out = ToValidUtf8(c.in);
    EXPECT_EQ(out, c.want);
    EXPECT_TRUE(IsValidUtf8(out));
  }
}

TEST(Text, SmallHelpers) {
  EXPECT_EQ(TrimSpace(" \t\r\n x y \v\f"), "x y");
  EXPECT_EQ(TrimSpace("   "), "");
  // Only A–Z are lowered; the two-byte non-ASCII character is left as it is.
  EXPECT_EQ(ToLowerAscii("BUTT.Exe \xc3\x89"), "butt.exe \xc3\x89");
  EXPECT_EQ(Join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(Join({}, ", "), "");
  EXPECT_EQ(TrimTrailingSlashes("https://radio.example.org///"), "https://radio.example.org");
  // A text of slashes alone trims to empty.
  EXPECT_EQ(TrimTrailingSlashes("///"), "");
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

TEST(JoinHostPort, BracketsIPv6Only) {
  struct Case {
    const char* host;
    uint16_t port;
    const char* want;
  };
  const Case cases[] = {
      {"198.18.0.2", 8005, "198.18.0.2:8005"},
      {"fd00:198::2", 8005, "[fd00:198::2]:8005"},
      {"::1", 80, "[::1]:80"},
      {"radio.example.org", 8000, "radio.example.org:8000"},
      {"", 0, ":0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinHostPort(c.host, c.port), c.want) << c.host;
    // Both overloads must write the same text; the empty host has no colon, so it stays
    // unbracketed.
    EXPECT_EQ(JoinHostPort(c.host, std::to_string(c.port)), c.want) << c.host;
  }
}

}  // namespace
}  // namespace pv
