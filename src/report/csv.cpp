#include "report/csv.h"

#include <fmt/format.h>

#include <iterator>

#include "base/text.h"
#include "report/out_file.h"
#include "report/text_forms.h"

namespace pv {
namespace {

constexpr size_t kCSVBuffer = 4096;  // bytes
constexpr unsigned kFileMode = 0666;

// Decodes the code point at the start of s (valid UTF-8 assumed; a stray
// byte reads as itself).
uint32_t firstRune(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return c;
  if ((c & 0xE0) == 0xC0 && s.size() >= 2) return (c & 0x1Fu) << 6 | (b(1) & 0x3Fu);
  if ((c & 0xF0) == 0xE0 && s.size() >= 3) return (c & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
  if ((c & 0xF8) == 0xF0 && s.size() >= 4)
    return (c & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
  return c;
}

// Unicode white space: the ASCII spaces, NEL, NBSP and the space
// separators, line and paragraph separators.
bool isSpaceRune(uint32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool needsQuotes(std::string_view f) {
  if (f.empty()) return false;
  if (f.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  return isSpaceRune(firstRune(f));
}

// Appends a recorded text as a field, repairing invalid UTF-8 first so the
// file is UTF-8 throughout.
void appendText(std::string& out, std::string_view text) {
  if (IsValidUtf8(text)) {
    appendCSVField(out, text);
  } else {
    appendCSVField(out, ToValidUtf8(text));
  }
}

// The columns from time to live (shared by both layouts).
void appendCommon(std::string& out, LocalTimeCache& clock, const Sample& s) {
  clock.AppendRFC3339(out, s.Time);
  out += s.TCPConnected ? ",true," : ",false,";
  out += s.ProbeOK ? "true," : "false,";
  appendFixed(out, s.ProbeRTTMs, 1);
  out += ',';
  appendFixed(out, s.JitterMs, 1);
  out += ',';
  appendFixed(out, s.LossWindowPct, 1);
  out += ',';
  appendInt(out, s.Cycle);
  out += ',';
  if (s.LiveIsLive) out += *s.LiveIsLive ? "true" : "false";
}

// Runs one CSV file: create, write through the buffer, flush, close.
template <class Body>
Status writeFile(const std::string& path, Body body) {
  auto file = OutFile::Create(path, kFileMode);
  if (!file) return Fail(file.error());
  BufferedWriter w(*file, kCSVBuffer);
  std::string line;
  body(w, line);
  return w.Flush();
}

}  // namespace

void appendCSVField(std::string& out, std::string_view field) {
  if (!needsQuotes(field)) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

Status WriteCSV(const std::string& path, const SampleList& samples) {
  return writeFile(path, [&](BufferedWriter& w, std::string& line) {
    w.Write("time,tcp_connected,probe_ok,rtt_ms,jitter_ms,loss_window_pct,cycle,live,streamer,bytes_out,note\n");
    LocalTimeCache clock;
    for (const Sample& s : samples) {
      line.clear();
      appendCommon(line, clock, s);
      line += ',';
      appendText(line, s.LiveStreamer);
      line += ',';
        appendInt(line, s.BytesOut);
        line += ',';
      appendText(line, s.Note);
      line += '\n';
      w.Write(line);
    }
  });
}

Status writeMultiCSV(const std::string& path, const std::vector<StreamBundle>& bundles) {
  return writeFile(path, [&](BufferedWriter& w, std::string& line) {
    w.Write("stream,process,time,tcp_connected,probe_ok,rtt_ms,jitter_ms,loss_window_pct,cycle,live,bytes_out,note\n");
    LocalTimeCache clock;
    std::string prefix;
    for (const StreamBundle& b : bundles) {
      prefix.clear();
      appendText(prefix, b.Meta.Endpoint);
      prefix += ',';
      appendText(prefix, b.Meta.Process);
      prefix += ',';
      for (const Sample& s : b.Samples) {
        line.assign(prefix);
        appendCommon(line, clock, s);
        line += ',';
        appendInt(line, s.BytesOut);
        line += ',';
        appendText(line, s.Note);
        line += '\n';
        w.Write(line);
      }
    }
  });
}

}  // namespace pv
