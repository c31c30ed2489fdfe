#pragma once
// The texts of the console run that come from engine records: the
// candidate list, the BUTT hint, event lines, the status line and the
// verdict block. Names that come from outside the program (processes,
// hosts, BUTT servers, streamers) are shown through SafeText, and event
// messages are cut to kEchoChars characters (base/safe_text.h).

#include <string>
#include <vector>

#include "discover/buttrc.h"
#include "discover/conn.h"
#include "monitor/records.h"
#include "report/verdict.h"

namespace pv {

/// "(no candidates)" for none; else the heading and two lines per
/// connection: number, process padded to 16 characters, endpoint, score,
/// then the reasons.
std::string CandidatesText(const std::vector<Conn>& conns);
/// The servers configured in BUTT; empty when there are none.
std::string ButtHintText(const std::vector<ButtServer>& servers);
/// "14:03:22  [key] [kind] message\n", for LineWriter::WriteOnNewLine
/// (below a status line that may be on screen).
std::string ConsoleEventLine(const std::string& key, const Event& ev);
/// "14:03:22  streams=2 up=1", for LineWriter::WriteStatus (which places
/// it: overwritten in place on a terminal, a whole line elsewhere).
std::string ConsoleStatusLine(TimePoint now, size_t streams, size_t up);
/// "\nVERDICT: summary\n - detail\n…\n".
std::string VerdictBlock(const Verdict& v);

}  // namespace pv
