/*
 * Builds the script as one string: each name from BoundNames becomes a fixed window function that
 * posts a numbered call and returns a promise, and __pvSettle settles that promise by id, parsing
 * text as JSON only on success. An unknown or already settled id is ignored. The names and host
 * info are spliced in as JSON, while post is inserted verbatim.
 */
#include "ui/host_script.h"

#include <nlohmann/json.hpp>

#include "ui/bindings.h"

namespace pv {

std::string HostScript(const std::string& post, const std::string& shareHost, const std::string& reportsDir) {
  nlohmann::json names = BoundNames();
  // pvHost is frozen and, by defineProperty's defaults, neither writable nor configurable.
  nlohmann::json info{{"shareHost", shareHost}, {"reportsDir", reportsDir}};
  // defineProperty rather than assignment: "status" is also a legacy string
  // attribute of window, which would turn an assigned function into text.
  return "(function () {\n"
         "  const post = " + post + ";\n"
         "  const pending = new Map();\n"
         "  let next = 1;\n"
         "  const call = (name, args) => new Promise((resolve, reject) => {\n"
         "    const id = next++;\n"
         "    pending.set(id, { resolve, reject });\n"
         "    try { post(id, name, args); } catch (e) { pending.delete(id); reject(String(e)); }\n"
         "  });\n"
         "  Object.defineProperty(window, '__pvSettle', { value: (id, ok, text) => {\n"
         "    const p = pending.get(id);\n"
         "    if (!p) return;\n"
         "    pending.delete(id);\n"
         "    if (ok) p.resolve(JSON.parse(text)); else p.reject(text);\n"
         "  } });\n"
         "  for (const name of " + DumpJSON(names) + ") {\n"
         "    Object.defineProperty(window, name, { value: (...args) => call(name, args),\n"
         "                                           writable: false, configurable: false });\n"
         "  }\n"
         "  Object.defineProperty(window, 'pvHost', { value: Object.freeze(" + DumpJSON(info) + ") });\n"
         "})();\n";
}

}  // namespace pv
