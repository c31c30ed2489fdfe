#pragma once
// The script that a host injects before the page's own script: it defines
// the six bound functions as promise-returning globals over the host's own
// transport, and tells the page the share service's host name.

#include <string>

namespace pv {

/// `post` is a JavaScript expression of a function (id, name, args) that
/// hands one call to the host; the host later settles it by calling
/// window.__pvSettle(id, ok, text), where text is the JSON of the result
/// when ok is true and the error text otherwise.
std::string HostScript(const std::string& post, const std::string& shareHost, const std::string& reportsDir);

}  // namespace pv
