/*
 * Checks the encoder against fixed input/output pairs and checks that fresh tokens have the token
 * shape and do not repeat over 2000 draws. It also checks that IsTokenShape accepts only exactly
 * 32 alphabet characters, and that SameSecret needs equal length and equal content.
 */
#include "share_service/secure_random.h"

#include <gtest/gtest.h>

#include <set>

namespace pv::share {
namespace {

TEST(Base64Url, MatchesThePublishedVectors) {
  // RFC 4648 section 10, without padding, plus the two URL-safe letters.
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""},         {"f", "Zg"},         {"fo", "Zm8"},          {"foo", "Zm9v"},
               {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"}};
  // Inputs of 0 to 6 bytes cover whole groups and both tails of one and two leftover bytes.
  for (const auto& c : cases) EXPECT_EQ(Base64Url(c.in), c.out) << c.in;
}

TEST(NewToken, HasTheTokenShapeAndDoesNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; i++) {
    auto t = NewToken();
    ASSERT_TRUE(t.has_value());
    EXPECT_TRUE(IsTokenShape(*t)) << *t;
    // insert's second member is false when the token was already in the set.
    EXPECT_TRUE(seen.insert(*t).second) << "repeated " << *t;
  }
}

TEST(IsTokenShape, RefusesEverythingButExactly32UrlSafeCharacters) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", true},
      {"abcdefghijklmnopqrstuvwxyz012-_9", true},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},    // 31
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},  // 33
      {"../AAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA..", false},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA%2", false},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA/A", false},
      {std::string("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\0", 32), false},
      {"", false},
  };
  // Most refused cases have the right length but carry a dot, slash, percent sign or NUL, none of
  // which is in the alphabet.
  for (const auto& c : cases) EXPECT_EQ(IsTokenShape(c.text), c.ok) << c.text;
}

TEST(SameSecret, ComparesWholeText) {
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  // A prefix with equal content still fails on length alone.
  EXPECT_FALSE(SameSecret("abc", "ab"));
  EXPECT_FALSE(SameSecret("", "a"));
}

}  // namespace
}  // namespace pv::share
