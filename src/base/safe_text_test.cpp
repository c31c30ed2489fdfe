/*
 * Tests the terminal-safe text helpers. Each SafeText case checks the output, that IsSafeText
 * agrees with whether the text changed, and that the output is safe, valid UTF-8 and free of ESC.
 * The EchoText cases check that texts are cut by characters, with the ellipsis counted in the
 * limit.
 */
#include "base/safe_text.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace pv {
namespace {

// The UTF-8 bytes of U+FFFD, the same as kStandIn.
const std::string kRep = "\xef\xbf\xbd";

TEST(SafeText, ReplacesControlsKeepsText) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"DJ Nova", "DJ Nova"},
      {"", ""},
      {"tab\tkept", "tab\tkept"},
      {"caf\xc3\xa9 \xe2\x80\x94 \xe2\x80\xa6 \xc2\xb7 \xe2\x86\x92 \xf0\x9f\x8e\x99", "caf\xc3\xa9 \xe2\x80\x94 \xe2\x80\xa6 \xc2\xb7 \xe2\x86\x92 \xf0\x9f\x8e\x99"},
      // OSC 52 (clipboard), screen clear and the bell.
      {"\x1b]52;c;ZXZpbA==\x07\x1b[2J", kRep + "]52;c;ZXZpbA==" + kRep + kRep + "[2J"},
      {"line\r\nforged", "line" + kRep + kRep + "forged"},
      {"nul\0x"s, "nul" + kRep + "x"},
      {"del\x7f", "del" + kRep},
      {"\x01\x1f", kRep + kRep},
      // C1: CSI and OSC as two-byte UTF-8, and as lone bytes.
      {"a\xc2\x9b" "31m\xc2\x9d", "a" + kRep + "31m" + kRep},
      {"a\x9b" "31m", "a" + kRep + "31m"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},  // U+00A0 is not a control
      // Direction overrides and isolates; U+202F and U+2065 are neighbours
      // that stay.
      {"\xe2\x80\xae" "evil\xe2\x80\xac", kRep + "evil" + kRep},
      {"\xe2\x81\xa6x\xe2\x81\xa9", kRep + "x" + kRep},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xad", kRep + kRep + kRep},
      {"\xe2\x80\xaf\xe2\x81\xa5", "\xe2\x80\xaf\xe2\x81\xa5"},
      {"bad\xff\xfe", "bad" + kRep + kRep},
      {"cut\xe2\x80", "cut" + kRep + kRep},
  };
  for (const Case& c : cases) {
    std::string got = SafeText(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_EQ(IsSafeText(c.in), got == c.in) << c.in;
    EXPECT_TRUE(IsSafeText(got)) << c.in;
    EXPECT_TRUE(IsValidUtf8(got)) << c.in;
    EXPECT_EQ(got.find('\x1b'), std::string::npos);
  }
}

TEST(SafeText, EchoTextCutsLongTexts) {
  const std::string ell = "\xe2\x80\xa6";
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"short", 200, "short"},
      {std::string(200, 'x'), 200, std::string(200, 'x')},
      {std::string(201, 'x'), 200, std::string(199, 'x') + ell},
      {std::string(2 << 20, 'x'), 200, std::string(199, 'x') + ell},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 3, "\xc3\xa9\xc3\xa9" + ell},  // characters, not bytes
      {"\x1b\x1b\x1b\x1b", 3, kRep + kRep + ell},
      {"ab\xff" "cd", 4, "ab" + kRep + ell},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    std::string got = EchoText(c.in, c.max);
    EXPECT_EQ(got, c.want) << c.in.substr(0, 40);
    EXPECT_LE(CharCount(got), c.max);
  }
  // The default limit applies, and the count still holds after every ESC is replaced.
  EXPECT_EQ(CharCount(EchoText(std::string(5000, '\x1b'))), kEchoChars);
}

}  // namespace
}  // namespace pv
