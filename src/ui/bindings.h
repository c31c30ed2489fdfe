#pragma once
// The six functions that the page calls, as one table shared by every host
// that serves the page (the window, and the test host over HTTP). A call is
// a name and its arguments as a JSON array; the answer is the JSON value the
// page's promise resolves with, or the text it is rejected with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "ui/controller.h"

namespace pv {

/// The bound names in binding order: scan, start, stop, status, openReport,
/// shareLink.
const std::vector<std::string>& BoundNames();

/// One call as the page posts it to the window:
/// {"id": integer, "name": string, "args": [...]}.
struct BoundCall {
  int64_t id = 0;
  std::string name;
  nlohmann::json args;  // an empty array when the message has none
};

/// Reads a posted call. Text that is not JSON, or a message without an
/// integer id or a string name, gives nullopt and is dropped: without an id
/// there is no promise to settle. Arguments are checked by CallBound.
std::optional<BoundCall> DecodeBoundCall(std::string_view text);

/// Runs one bound function on the controller. An unknown name or arguments
/// of the wrong kind give an error; the controller's own errors come back
/// unchanged. openReport resolves with null.
Result<nlohmann::json> CallBound(UiController& c, const std::string& name, const nlohmann::json& args);

/// The JSON text of a value, with invalid UTF-8 replaced rather than thrown.
std::string DumpJSON(const nlohmann::json& v);

}  // namespace pv
