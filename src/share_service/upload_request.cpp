/*
 * Turns an upload body into an Upload in two passes. First, nlohmann's parser runs with a callback
 * that keeps a set of member names for each open object and throws DuplicateMember on a repeat,
 * which aborts the parse; that exception and every JSON error become a failure message. Second,
 * the parsed document is checked member by member: three top-level strings, then meta's seven
 * strings, its pid and its duration_s. The first missing or mistyped member ends the check with a
 * message that names it.
 */
#include "share_service/upload_request.h"

#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pv::share {
namespace {

using json = nlohmann::json;

// It is a type of its own, so it is caught apart from the json::exception the parser throws for
// bad syntax.
struct DuplicateMember {
  std::string name;
};

Result<std::string> StringMember(const json& obj, const char* where, const char* key) {
  auto it = obj.find(key);
  // where is a prefix such as meta., so messages name nested members by their path.
  if (it == obj.end()) return Fail(fmt::format("missing member \"{}{}\"", where, key));
  if (!it->is_string()) return Fail(fmt::format("member \"{}{}\" must be a string, not {}", where, key, it->type_name()));
  return it->get<std::string>();
}

}  // namespace

Result<Upload> ParseUpload(std::string_view body) {
  // One set of seen names per open object, innermost last.
  std::vector<std::set<std::string>> seen;
  // The first argument, the nesting depth, is unused because the stack of sets tracks depth.
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case json::parse_event_t::key:
        // insert reports false when the name is already in the innermost object's set, so a name
        // reused inside a different object is not a duplicate.
        if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second)
          throw DuplicateMember{parsed.get<std::string>()};
        break;
      default:
        break;
    }
    // Returning true keeps every parsed value in doc.
    return true;
  };

  json doc;
  try {
    doc = json::parse(body, watch);
  } catch (const DuplicateMember& d) {
    return Fail(fmt::format("duplicate member \"{}\"", d.name));
  } catch (const json::exception& e) {
    // Invalid UTF-8 inside a string lands here too.
    return Fail(fmt::format("malformed JSON: {}", e.what()));
  }
  // Arrays, scalars and null parse without error, so the top-level type is checked here.
  if (!doc.is_object()) return Fail(fmt::format("the body must be a JSON object, not {}", doc.type_name()));

  Upload up;
  auto html = StringMember(doc, "", "html");
  if (!html) return Fail(html.error());
  auto csv = StringMember(doc, "", "csv");
  if (!csv) return Fail(csv.error());
  auto verdict = StringMember(doc, "", "verdict");
  if (!verdict) return Fail(verdict.error());
  up.Html = std::move(*html);
  up.Csv = std::move(*csv);
  up.Verdict = std::move(*verdict);

  auto metaIt = doc.find("meta");
  if (metaIt == doc.end()) return Fail("missing member \"meta\"");
  if (!metaIt->is_object()) return Fail(fmt::format("member \"meta\" must be an object, not {}", metaIt->type_name()));
  const json& m = *metaIt;

  struct Field {
    const char* key;
    std::string UploadMeta::*field;
  };
  // Member pointers let one loop read all seven strings, and the table's order decides which
  // missing member is named first.
  static constexpr Field kStrings[] = {
      {"app", &UploadMeta::App},         {"endpoint", &UploadMeta::Endpoint}, {"generated", &UploadMeta::Generated},
      {"likely", &UploadMeta::Likely},   {"process", &UploadMeta::Process},   {"remote_ip", &UploadMeta::RemoteIP},
      {"version", &UploadMeta::Version},
  };
  for (const auto& f : kStrings) {
    auto v = StringMember(m, "meta.", f.key);
    if (!v) return Fail(v.error());
    up.Meta.*f.field = std::move(*v);
  }

  auto pid = m.find("pid");
  if (pid == m.end()) return Fail("missing member \"meta.pid\"");
  // nlohmann stores non-negative integer literals as unsigned, so this refuses negative numbers,
  // floats and strings alike.
  if (!pid->is_number_unsigned()) return Fail("member \"meta.pid\" must be an unsigned integer");
  up.Meta.PID = pid->get<uint64_t>();

  auto dur = m.find("duration_s");
  if (dur == m.end()) return Fail("missing member \"meta.duration_s\"");
  // Booleans and floats fail here, while signed and unsigned integers both pass.
  if (!dur->is_number_integer()) return Fail("member \"meta.duration_s\" must be an integer");
  if (dur->is_number_unsigned()) {
    uint64_t u = dur->get<uint64_t>();
    // Example: 18446744073709551615 exceeds INT64_MAX and is refused rather than wrapping to a
    // negative value.
    if (u > static_cast<uint64_t>(INT64_MAX)) return Fail("member \"meta.duration_s\" is out of range");
    up.Meta.DurationS = static_cast<int64_t>(u);
  } else {
    // A negative integer is accepted as it is.
    up.Meta.DurationS = dur->get<int64_t>();
  }
  return up;
}

}  // namespace pv::share
