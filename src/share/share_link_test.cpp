/*
 * Table tests of IsShareLink and IsShareToken. Each case pairs an input with the expected answer,
 * covering the length limits, host and port forms, other schemes, relative addresses, and control,
 * space, DEL and non-ASCII bytes.
 */
#include "share/share_link.h"

#include <string>

#include <gtest/gtest.h>

namespace pv {
namespace {

TEST(ShareLink, OnlyCleanWebAddresses) {
  struct Case {
    std::string link;
    bool ok;
  };
  const Case cases[] = {
      {"https://share.example/diag/k7Qm2x", true},
      {"http://127.0.0.1:8080/diag/t", true},
      {"HTTPS://s.example:8443/diag/a?b=c#d", true},
      {"https://user@s.example/x", true},
      {"https://[fd00::1]:8443/diag/x", true},
      {"https://s.example", true},
      {"https://s.example/" + std::string(2048 - 18, 'a'), true},
      {"https://s.example/" + std::string(2049 - 18, 'a'), false},
      {"", false},
      {"javascript:alert(1)//\x1b]0;x\x07\r\nInjected line", false},
      {"javascript://s.example/%0aalert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://s.example/x", false},
      {"/diag/x", false},
      {"s.example/diag/x", false},
      {"http:///diag/x", false},
      {"http://:8080/x", false},
      {"http://user@/x", false},
      {"http://[]/x", false},
      {"http://[fd00::1/x", false},
      {"http://s.example:80a/x", false},
      {"http://s.example:123456/x", false},
      {"https://s.example/x y", false},
      {"https://s.example/x\n", false},
      {"https://s.example/x\t", false},
      {"https://s.example/\x1b[2J", false},
      {"https://s.example/\x7f", false},
      {"https://s.example/\xc2\x9b", false},
      {"https://s.example/\xe2\x80\xaegpj.exe", false},
      {"https://s.example/caf\xc3\xa9", false},  // non-ASCII is percent-encoded in an address
  };
  // Only the first 60 characters are printed on a failure, which keeps the long cases readable.
  for (const auto& c : cases) EXPECT_EQ(IsShareLink(c.link), c.ok) << c.link.substr(0, 60);
}

TEST(ShareLink, TokensAreOneUrlSafeSegment) {
  struct Case {
    std::string token;
    bool ok;
  };
  // 256 and 257 repeated letters sit on either side of kMaxShareTokenLen. The other failing cases
  // each hold a character outside the set, such as '/', '?', '#', '%', a space or a non-ASCII
  // byte.
  const Case cases[] = {
      {"k7Qm2x", true},
      {"aZ09-._~", true},
      {std::string(256, 'T'), true},
      {std::string(257, 'T'), false},
      {"", false},
      {"../../evil", false},
      {"t?x=https://evil", false},
      {"t#frag", false},
      {"a b", false},
      {"t\x1b]0;x\x07\r\n", false},
      {"t%2F", false},
      {"t\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsShareToken(c.token), c.ok) << c.token.substr(0, 60);
}

}  // namespace
}  // namespace pv
