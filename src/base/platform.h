#pragma once
// The few facts about the platform that portable code needs.

#include <string>
#include <string_view>

namespace pv {

/// The user's home folder (HOME here, USERPROFILE on Windows); empty when
/// it cannot be determined.
std::string HomeDir();
/// Joins two path elements with the platform's separator.
std::string JoinPath(std::string_view dir, std::string_view name);
/// The value of an environment variable; empty when unset.
std::string GetEnv(const char* name);
/// True when text is an IPv4 or IPv6 address literal (no zone).
bool IsIPLiteral(std::string_view text);

}  // namespace pv
