#pragma once
// The few facts about the platform that portable code needs.

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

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

/// The program's arguments as UTF-8 (argv[0] first). On Windows they are
/// read from the UTF-16 command line, since argv there holds them in the
/// ANSI code page, which cannot spell every user's folder names.
std::vector<std::string> CommandLineUtf8(int argc, char** argv);
/// Opens a file by its UTF-8 path with a std::fopen mode (wide-character
/// paths on Windows, so a user folder with non-ASCII letters works); null
/// with errno set on failure.
std::FILE* OpenFileUtf8(const std::string& path, const char* mode);
/// The whole content of a file. Errors read "open PATH: reason" or
/// "read PATH: reason" with the system's reason.
Result<std::string> ReadWholeFile(const std::string& path);
/// The local calendar time of `secs` and the zone's offset from UTC in
/// seconds (east positive) at that moment.
std::tm LocalTime(std::time_t secs, long* utcOffsetSeconds);

}  // namespace pv
