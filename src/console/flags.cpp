/*
 * Parses options in Go's style. FlagSet keeps a list of registered flags, each binding a name to
 * one typed variable through a variant of pointers, with the default kept as text for the usage
 * listing. Parse walks the arguments left to right: SplitFlagArg takes each option apart, Find
 * looks up the name, and Store converts the value with ParseBool, ParseInt64 (built on
 * ParseUintBase0 and UnderscoreOK) or ParseDuration, writing straight into the bound variable.
 * QuoteGo, with IsPrintable, renders values in messages and string defaults as Go's %q does.
 */
#include "console/flags.h"

#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <limits>
#include <optional>

namespace pv {
namespace {

// The two causes a numeric or duration value is refused with.
constexpr const char* kParseError = "parse error";
constexpr const char* kRangeError = "value out of range";

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Go's strconv.ParseBool forms.
std::optional<bool> ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

// Underscores may only separate digits (or follow a base prefix).
bool UnderscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  // The sign is skipped so the prefix test below sees the leading '0'. A base prefix then counts
  // as a digit, so "0x_1F" passes while "_1", "1__0" and "1_" do not.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char b = LowerAscii(s[1]);
    if (b == 'b' || b == 'o' || b == 'x') {
      i = 2;
      saw = '0';
      hex = b == 'x';
    }
  }
  for (; i < s.size(); i++) {
    char c = LowerAscii(s[i]);
    if ((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// An unsigned number with the base taken from its prefix (0x, 0o, 0b, or a
// leading 0 for octal; decimal otherwise) and underscores between digits.
// Returns the cause text on failure.
std::variant<uint64_t, const char*> ParseUintBase0(std::string_view s) {
  if (s.empty()) return kParseError;
  const std::string_view s0 = s;
  unsigned base = 10;
  // A base letter counts only when at least one character follows it; otherwise the leading '0'
  // means octal. So "017" is 15, "08" fails at the '8' and "0x" alone fails at the 'x'.
  if (s[0] == '0') {
    char b = s.size() >= 3 ? LowerAscii(s[1]) : '\0';
    if (b == 'b' || b == 'o' || b == 'x') {
      base = b == 'b' ? 2 : b == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  const uint64_t cutoff = max / base + 1;  // smallest n with n*base > max
  bool underscores = false;
  uint64_t n = 0;
  for (char raw : s) {
    char c = LowerAscii(raw);
    unsigned d;
    if (raw == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return kParseError;
    }
    if (d >= base) return kParseError;
    // Overflow is caught in two steps. In base 10 the cutoff is 1844674407370955162, so n at that
    // size cannot be multiplied. 1844674407370955161 times 10 is 18446744073709551610, and adding
    // a digit above 5 wraps, which n1 < n detects.
    if (n >= cutoff) return kRangeError;
    n *= base;
    uint64_t n1 = n + d;
    if (n1 < n) return kRangeError;
    n = n1;
  }
  // Underscores are skipped while converting, and their placement is checked afterwards on the
  // whole text, prefix included, so a range error takes precedence.
  if (underscores && !UnderscoreOK(s0)) return kParseError;
  return n;
}

// A signed 64-bit number as Go's strconv.ParseInt(s, 0, 64) reads it.
std::variant<int64_t, const char*> ParseInt64(std::string_view s) {
  if (s.empty()) return kParseError;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  auto u = ParseUintBase0(s);
  if (auto* err = std::get_if<const char*>(&u)) return *err;
  uint64_t un = std::get<uint64_t>(u);
  // A positive value may reach 2^63 - 1 and a negative one may reach 2^63, the magnitude of
  // INT64_MIN. So "9223372036854775808" is out of range, "-9223372036854775808" is accepted and
  // yields INT64_MIN.
  const uint64_t cutoff = uint64_t{1} << 63;
  if (!neg && un >= cutoff) return kRangeError;
  if (neg && un > cutoff) return kRangeError;
  return neg ? static_cast<int64_t>(0 - un) : static_cast<int64_t>(un);
}

// Characters Go's %q escapes although they are valid: controls, spaces
// other than the ASCII space, format characters, private use and
// noncharacters. Unassigned code points are not tracked and print as they
// are.
bool IsPrintable(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return false;
  static constexpr std::pair<char32_t, char32_t> kHidden[] = {
      {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x1680, 0x1680},   {0x180E, 0x180E},
      {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
      {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD}, {0x1D173, 0x1D17A},
      {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  for (auto [lo, hi] : kHidden) {
    if (r >= lo && r <= hi) return false;
  }
  return true;
}

// An option argument taken apart: "-name", "--name", "-name=value".
struct FlagArg {
  std::string name;
  std::optional<std::string> value;
};

// Nothing when the name is empty or starts with '-' or '='.
std::optional<FlagArg> SplitFlagArg(const std::string& s) {
  // Parse passes only arguments of at least two characters that begin with '-', so s[1] exists. A
  // third dash stays in the name and is refused below, as with "---name".
  size_t dashes = s[1] == '-' ? 2 : 1;
  FlagArg arg{s.substr(dashes), std::nullopt};
  if (arg.name.empty() || arg.name[0] == '-' || arg.name[0] == '=') return std::nullopt;
  // The first '=' after the name's first character splits it, so "--name=a=b" gives the value
  // "a=b". "-name=" gives an empty value that still counts as given.
  if (size_t eq = arg.name.find('=', 1); eq != std::string::npos) {
    arg.value = arg.name.substr(eq + 1);
    arg.name.resize(eq);
  }
  return arg;
}

}  // namespace

std::string QuoteGo(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t width;
    char32_t r = DecodeUtf8(s, i, width);
    // Width 0 marks a byte that does not start valid UTF-8. Only that byte is escaped, and
    // decoding resumes at the next one, so an encoded surrogate gives three \x escapes.
    if (width == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i++;
      continue;
    }
    std::string_view bytes = s.substr(i, width);
    i += width;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += bytes;
      continue;
    }
    if (IsPrintable(r)) {
      out += bytes;
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (r < 0x20 || r == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
        } else if (r < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
        }
    }
  }
  out += '"';
  return out;
}

// Each registration writes the default into the variable at once and keeps its text form, which
// Defaults compares with the type's zero text to decide whether to show it.
void FlagSet::StringVar(std::string* target, std::string name, std::string value, std::string help) {
  *target = value;
  Add({std::move(name), std::move(help), std::move(value), target});
}

void FlagSet::Int64Var(int64_t* target, std::string name, int64_t value, std::string help, int64_t max) {
  *target = value;
  Add({std::move(name), std::move(help), std::to_string(value), target, max});
}

void FlagSet::DurationVar(Duration* target, std::string name, Duration value, std::string help) {
  *target = value;
  Add({std::move(name), std::move(help), FormatDuration(value), target});
}

void FlagSet::BoolVar(bool* target, std::string name, bool value, std::string help) {
  *target = value;
  Add({std::move(name), std::move(help), value ? "true" : "false", target});
}

void FlagSet::Add(Flag flag) {
  assert(Find(flag.name) == nullptr && "option registered twice");
  flags_.push_back(std::move(flag));
}

const FlagSet::Flag* FlagSet::Find(std::string_view name) const {
  for (const Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string FlagSet::Usage() const {
  std::string out = program_.empty() ? "Usage:\n" : fmt::format("Usage of {}:\n", program_);
  return out + Defaults();
}

std::string FlagSet::Defaults() const {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::string out;
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    // A back-quoted word in the help names the value; otherwise the type
    // does (nothing for a boolean).
    std::string help = f->help;
    std::string valueName;
    bool quoted = false;
    // Only the first pair of back quotes counts, and the quotes are dropped from the help: "number
    // of `items` to read" lists as "-n items" with help "number of items to read". A single back
    // quote stays as written.
    if (size_t i = help.find('`'); i != std::string::npos) {
      if (size_t j = help.find('`', i + 1); j != std::string::npos) {
        valueName = help.substr(i + 1, j - i - 1);
        help = help.substr(0, i) + valueName + help.substr(j + 1);
        quoted = true;
      }
    }
    std::string zero;
    if (!quoted) {
      valueName = std::visit(
          [](auto* p) -> std::string {
            using P = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<P, std::string>) return "string";
            if constexpr (std::is_same_v<P, int64_t>) return "int";
            if constexpr (std::is_same_v<P, Duration>) return "duration";
            return "";
          },
          f->target);
    }
    // A default equal to its type's zero text ("", "0", "0s" or "false") is left out of the
    // listing.
    bool isString = std::holds_alternative<std::string*>(f->target);
    if (isString) zero = "";
    else if (std::holds_alternative<int64_t*>(f->target)) zero = "0";
    else if (std::holds_alternative<Duration*>(f->target)) zero = "0s";
    else zero = "false";

    if (!valueName.empty()) line += " " + valueName;
    // A one-letter boolean keeps its help on the same line; four spaces
    // before the tab align for both 4- and 8-column tab stops.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : help) {
      if (c == '\n') line += "\n    \t";
      else line += c;
    }
    if (f->defValue != zero) {
      // String defaults are quoted with QuoteGo, so hi "you" lists as "hi \"you\""; other defaults
      // appear as their stored text.
      line += " (default " + (isString ? QuoteGo(f->defValue) : f->defValue) + ")";
    }
    out += line + "\n";
  }
  return out;
}

std::optional<std::string> FlagSet::Store(const Flag& flag, const std::string& name,
                                          const std::optional<std::string>& value) {
  // A boolean given alone becomes true. "=value" accepts only ParseBool's forms, and its error
  // uses its own wording without "flag".
  if (auto* b = std::get_if<bool*>(&flag.target)) {
    if (!value) {
      **b = true;
      return std::nullopt;
    }
    auto v = ParseBool(*value);
    if (!v) return fmt::format("invalid boolean value {} for -{}: {}", QuoteGo(*value), name, kParseError);
    **b = *v;
    return std::nullopt;
  }
  auto invalid = [&](const char* cause) {
    return fmt::format("invalid value {} for flag -{}: {}", QuoteGo(*value), name, cause);
  };
  if (auto* p = std::get_if<std::string*>(&flag.target)) {
    **p = *value;
  } else if (auto* p = std::get_if<int64_t*>(&flag.target)) {
    auto v = ParseInt64(*value);
    if (auto* err = std::get_if<const char*>(&v)) return invalid(*err);
    if (std::get<int64_t>(v) > flag.maxInt) return invalid(kRangeError);
    **p = std::get<int64_t>(v);
  } else if (auto* p = std::get_if<Duration*>(&flag.target)) {
    auto v = ParseDuration(*value);
    if (!v) return invalid(kParseError);
    **p = *v;
  }
  return std::nullopt;
}

FlagParseResult FlagSet::Parse(const std::vector<std::string>& args) {
  FlagParseResult res;
  // Every error ends parsing at once with the message, a line break and the usage listing.
  // Variables set by earlier options keep their new values.
  auto fail = [&](std::string msg) {
    res.kind = FlagParseResult::Kind::kError;
    res.output = msg + "\n" + Usage();
    return res;
  };

  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    // A lone "-" or an argument without a leading dash is not consumed, so it becomes the first
    // remaining argument.
    if (s.size() < 2 || s[0] != '-') break;  // not an option: the options end
    i++;
    if (s == "--") break;                    // "--" ends the options and is dropped
    auto arg = SplitFlagArg(s);
    if (!arg) return fail("bad flag syntax: " + s);

    const Flag* flag = Find(arg->name);
    if (flag == nullptr) {
      // Help is recognized only when no flag of that name is registered, and only when parsing
      // reaches it. So "-verbose -h -nosuch" gives help, and "-help=1" ignores its value.
      if (arg->name == "help" || arg->name == "h") {
        res.kind = FlagParseResult::Kind::kHelp;
        res.output = Usage();
        return res;
      }
      return fail("flag provided but not defined: -" + arg->name);
    }
    // A boolean needs no value ("=value" sets it explicitly); any other
    // flag without "=value" takes the next argument.
    if (!arg->value && !std::holds_alternative<bool*>(flag->target)) {
      if (i == args.size()) return fail("flag needs an argument: -" + arg->name);
      // The next argument is taken whatever it looks like, so "-name -count" sets name to
      // "-count".
      arg->value = args[i++];
    }
    if (auto err = Store(*flag, arg->name, arg->value)) return fail(*err);
  }
  res.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return res;
}

}  // namespace pv
