/*
 * Checks text from the share service before it is used as a link or a token. IsShareLink screens
 * the length and bytes, then the scheme, then takes the authority, drops the user information and
 * splits host from port. IsShareToken tests each character against a fixed set.
 */
#include "share/share_link.h"

#include <string>

#include "base/text.h"

namespace pv {
namespace {

// Only s is lowered, so prefix must be given in lower case to match.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ToLowerAscii(s.substr(0, prefix.size())) == prefix;
}

// An empty string passes, so a link with no port, or an empty one after the colon, is accepted.
bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool IsShareLink(std::string_view link) {
  if (link.empty() || link.size() > kMaxShareLinkLen) return false;
  for (char ch : link) {
    auto c = static_cast<unsigned char>(ch);
    // Each byte of a multi-byte UTF-8 character is 0x80 or above, so any non-ASCII text fails
    // here.
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  std::string_view rest;
  if (StartsWithNoCase(link, "http://")) rest = link.substr(7);
  else if (StartsWithNoCase(link, "https://")) rest = link.substr(8);
  else return false;
  // The authority runs to the path, query or fragment; the host follows any
  // user information and precedes the port.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' ends the user information: "a@b@host:1" leaves "host:1".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return false;
    if (!after.empty()) port = after.substr(1);
  } else {
    size_t colon = authority.find(':');
    if (colon == 0) return false;  // no host before the port
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return false;
  return port.size() <= 5 && AllDigits(port);
}

bool IsShareToken(std::string_view token) {
  if (token.empty() || token.size() > kMaxShareTokenLen) return false;
  for (char c : token) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

}  // namespace pv
