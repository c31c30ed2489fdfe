#pragma once
// The decoder of the share service's answer to an upload on its own,
// without the HTTP exchange around it: the fuzz targets feed it bodies
// directly.

#include <string>
#include <string_view>

#include "base/error.h"

namespace pv {

struct UploadAnswer {
  std::string URL;    // the share link, when the service sends one
  std::string Token;  // the report's token, which makes a link under /diag/
};

/// Reads the answer object. Keys match without regard to letter case; a
/// later member overrides an earlier one; other members are ignored and null
/// leaves a member empty. Anything but an object or null is an error.
Result<UploadAnswer> DecodeUploadAnswer(std::string_view body);

}  // namespace pv
