#include "report/csv.h"

#include "base/safe_text.h"
#include "base/text.h"
#include "report/out_file.h"
#include "report/text_forms.h"

namespace pv {
namespace {

// The timeline goes through a 4096-byte write buffer that keeps the first
// error. Rows are built in a larger staging block, so the buffer size only
// sets the size of the write calls, not the per-row cost.
constexpr size_t kCSVBuffer = 4096;  // bytes
constexpr unsigned kFileMode = 0666;

// Unicode white space: the ASCII spaces, NEL, NBSP and the space
// separators, line and paragraph separators.
bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool NeedsQuotes(std::string_view f) {
  if (f.empty()) return false;
  if (f.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  // Fields arrive repaired (SafeText); a byte that does not start a valid
  // sequence is no white space.
  size_t width = 0;
  char32_t first = DecodeUtf8(f, 0, width);
  return width != 0 && IsSpaceRune(first);
}

// Bytes that can be copied into a field as they are: printable ASCII and
// tab, other than the comma and the double quote. Anything else (and a
// leading white-space or formula character) takes the full path of
// AppendText.
struct PlainTable {
  bool plain[256] = {};
  constexpr PlainTable() {
    for (int c = 0x20; c < 0x7F; c++) plain[c] = c != ',' && c != '"';
    plain[static_cast<int>('\t')] = true;
  }
};
constexpr PlainTable kPlain;

// A spreadsheet reads a cell that starts with one of these as a formula
// (or, for tab and CR, strips them and reads what follows).
bool StartsLikeFormula(std::string_view f) {
  if (f.empty()) return false;
  switch (f[0]) {
    case '=': case '+': case '-': case '@': case '\t': case '\r':
      return true;
    default:
      return false;
  }
}

bool IsPlainField(std::string_view f) {
  if (f.empty()) return true;
  if (StartsLikeFormula(f)) return false;
  switch (f[0]) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
      return false;
    default:
      break;
  }
  for (char c : f) {
    if (!kPlain.plain[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// Appends a recorded text (a streamer, process or stream name, a note) as a
// field. These come from outside the program: invalid UTF-8 and control
// characters are replaced (SafeText), and a text that a spreadsheet would
// run as a formula gets a leading apostrophe, which shows it as text.
// Numbers never pass through here, so "-1.0" stays a number.
void AppendText(std::string& out, std::string_view text) {
  std::string field;
  if (StartsLikeFormula(text)) field = "'";
  AppendSafeText(field, text);
  AppendCSVField(out, field);
}

// Adds a recorded text as a field to the batch: as it is when it is plain,
// else quoted and repaired through scratch.
void AddText(RowBatch& rows, std::string& scratch, std::string_view text) {
  if (IsPlainField(text)) {
    rows.Add(text);
    return;
  }
  scratch.clear();
  AppendText(scratch, text);
  rows.Add(scratch);
}

// The most bytes PutCommon writes: the time, three numbers, the cycle and
// the literals between them.
constexpr size_t kCommonRoom = kTimeRoom + 3 * kFixedRoom + kIntRoom + 40;
static_assert(kCommonRoom + kIntRoom + 4 <= RowBatch::kMaxRoom);

// The columns from time to live and the comma after live (shared by both
// layouts).
char* PutCommon(char* p, LocalTimeCache& clock, const Sample& s) {
  p = clock.PutRFC3339(p, s.Time);
  p = s.TCPConnected ? PutLit(p, ",true,") : PutLit(p, ",false,");
  p = s.ProbeOK ? PutLit(p, "true,") : PutLit(p, "false,");
  p = PutFixed(p, s.ProbeRTTMs, 1);
  *p++ = ',';
  p = PutFixed(p, s.JitterMs, 1);
  *p++ = ',';
  p = PutFixed(p, s.LossWindowPct, 1);
  *p++ = ',';
  p = PutInt(p, s.Cycle);
  *p++ = ',';
  if (s.LiveIsLive) p = *s.LiveIsLive ? PutLit(p, "true") : PutLit(p, "false");
  *p++ = ',';
  return p;
}

// The two hop columns at the end of a row, and its line feed.
constexpr size_t kHopRoom = 2 * kFixedRoom + 4;
char* PutHopRTTs(char* p, const Sample& s) {
  *p++ = ',';
  p = PutFixed(p, s.RouterRTTMs, 1);
  *p++ = ',';
  p = PutFixed(p, s.ProviderRTTMs, 1);
  *p++ = '\n';
  return p;
}

// Runs one CSV file: create, write through the buffer, flush, close.
template <class Body>
Status WriteFile(const std::string& path, Body body) {
  auto file = OutFile::Create(path, kFileMode);
  if (!file) return Fail(file.error());
  BufferedWriter w(*file, kCSVBuffer);
  {
    RowBatch rows(w);
    std::string scratch;
    body(rows, scratch);
    rows.Send();
  }
  return w.Flush();
}

}  // namespace

void AppendCSVField(std::string& out, std::string_view field) {
  if (!NeedsQuotes(field)) {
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
  return WriteFile(path, [&](RowBatch& rows, std::string& scratch) {
    rows.Add(
        "time,tcp_connected,probe_ok,rtt_ms,jitter_ms,loss_window_pct,cycle,live,streamer,bytes_out,note,"
        "router_rtt_ms,provider_rtt_ms\n");
    LocalTimeCache clock;
    for (const Sample& s : samples) {
      rows.Commit(PutCommon(rows.Room(kCommonRoom), clock, s));
      AddText(rows, scratch, s.LiveStreamer);
      char* p = rows.Room(kIntRoom + 2);
      *p++ = ',';
      p = PutInt(p, s.BytesOut);
      *p++ = ',';
      rows.Commit(p);
      AddText(rows, scratch, s.Note);
      rows.Commit(PutHopRTTs(rows.Room(kHopRoom), s));
    }
  });
}

Status WriteMultiCSV(const std::string& path, const std::vector<StreamBundle>& bundles) {
  return WriteFile(path, [&](RowBatch& rows, std::string& scratch) {
    rows.Add(
        "stream,process,time,tcp_connected,probe_ok,rtt_ms,jitter_ms,loss_window_pct,cycle,live,bytes_out,note,"
        "router_rtt_ms,provider_rtt_ms\n");
    LocalTimeCache clock;
    std::string prefix;
    for (const StreamBundle& b : bundles) {
      prefix.clear();
      AppendText(prefix, b.Meta.Endpoint);
      prefix += ',';
      AppendText(prefix, b.Meta.Process);
      prefix += ',';
      for (const Sample& s : b.Samples) {
        rows.Add(prefix);
        char* p = PutCommon(rows.Room(kCommonRoom + kIntRoom + 1), clock, s);
        p = PutInt(p, s.BytesOut);
        *p++ = ',';
        rows.Commit(p);
        AddText(rows, scratch, s.Note);
        rows.Commit(PutHopRTTs(rows.Room(kHopRoom), s));
      }
    }
  });
}

}  // namespace pv
