/*
 * Tests how BUTT's configuration file is found and read into a list of servers. Each case writes
 * its text into a fresh temporary folder, hands that path to ReadButtServers and compares the
 * returned ButtRead (its Servers in order, and its Err) with the expected values. The tables cover
 * three layouts: numbered "srv_N_key=value" lines, plain "key=value" lines that apply to the entry
 * touched last, and the INI form, where "[main]" names its servers in srv_ent and each server has
 * a section of its own. Further tests check the line length limit, open and read errors,
 * ServerIndex, files saved by BUTT itself, and the BUTTRC and HOME lookup of ButtrcPath.
 */
#include "discover/buttrc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "testing/env_override.h"

namespace pv {

// Readable failure output for server lists.
void PrintTo(const ButtServer& s, std::ostream* os) {
  *os << "{\"" << s.Name << "\", \"" << s.Address << "\", " << s.Port << ", \"" << s.Type << "\", \""
      << s.Mountpoint << "\"}";
}

namespace {

namespace fs = std::filesystem;

// The expected value wherever a number is too large for int64_t: ports and server numbers saturate
// at this value and do not wrap.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

using pv::testing::EnvOverride;
using pv::testing::TempDir;

// The TempDir lives until the return. ReadButtServers hands back its result by value, so the file
// is read completely before the folder is removed.
ButtRead ReadText(const std::string& content) {
  TempDir dir;
  return ReadButtServers(dir.Write("buttrc", content));
}

// One table row: the name is used by SCOPED_TRACE, and `want` lists the servers in the order
// ReadButtServers must return them.
struct FileCase {
  const char* name;
  std::string content;
  std::vector<ButtServer> want;
};

// Worked example for "plain lines follow the entry touched last": srv_0_type=x makes server 0
// current again after srv_1_name, so addr=h0 and port=1 fill server 0; srv_1_address then makes
// server 1 current, and port=2 goes to it. An entry with no address or no usable port is not
// listed. That is why server 2 of the suffix case (hostaddr is not an address key) is missing, and
// why srv_1_mountport=7 replaces the port 2 of server 1.
std::vector<FileCase> NumberedAndPlainCases() {
  return {
      {"five numbered lines make one server",
       "srv_0_name=Main\nsrv_0_address=192.0.2.10\nsrv_0_port=8005\nsrv_0_type=1\nsrv_0_mount=/live\n",
       {{"Main", "192.0.2.10", 8005, "1", "/live"}}},
      {"a lone port makes entries without address", "SRV_1_PORT=8000\n", {}},
      {"spaces around = stay in key and value",
       "srv_0_name = Main\nsrv_0_address= 192.0.2.10\nsrv_0_port=8005\n",
       {{"", " 192.0.2.10", 8005, "", ""}}},
      {"spaces before the value make the port no number", "srv_0_address=h\nsrv_0_port= 8005\n", {}},
      {"plain host and port", "host=192.0.2.10\nport=8000\n", {{"", "192.0.2.10", 8000, "", ""}}},
      {"plain address fills the last numbered entry",
       "srv_2_name=Two\nsrv_2_port=8000\naddress=10.0.0.5\n",
       {{"Two", "10.0.0.5", 8000, "", ""}}},
      {"plain lines follow the entry touched last",
       "srv_0_name=A\nsrv_1_name=B\nsrv_0_type=x\naddr=h0\nport=1\nsrv_1_address=h1\nport=2\n",
       {{"A", "h0", 1, "x", ""}, {"B", "h1", 2, "", ""}}},
      {"plain keys ignore case, values keep it", "ADDRESS=Radio.Example.ORG\nPort=8000\n",
       {{"", "Radio.Example.ORG", 8000, "", ""}}},
      {"plain lines without a number share one entry", "host=a\naddress=b\nport=1\n", {{"", "b", 1, "", ""}}},
      {"plain forms need = right after the word", "address = h\nport = 8000\n", {}},
      {"port=abc is no port", "host=h\nport=abc\n", {}},
      {"a later valid port wins", "host=h\nport=abc\nport=8000\n", {{"", "h", 8000, "", ""}}},
      {"a # line is a comment, x srv_0_address is numbered",
       "x srv_0_address=h\nsrv_0_port=8000\n# srv_0_port=9000\n  #srv_0_port=9001\n",
       {{"", "h", 8000, "", ""}}},
      {"a key without a number addresses server 0", "srv_main_port=8000\nsrv_main_address=h\n",
       {{"", "h", 8000, "", ""}}},
      {"servers come out in number order",
       "srv_2_address=c\nsrv_2_port=3\nsrv_0_address=a\nsrv_0_port=1\nsrv_1_address=b\n",
       {{"", "a", 1, "", ""}, {"", "c", 3, "", ""}}},
      {"key suffixes: _addr, _ip, mount; port before mount",
       "srv_0_addr=a\nsrv_0_port=1\nsrv_1_ip=b\nsrv_1_port=2\nsrv_1_mountpoint=/m\nsrv_1_mountport=7\n"
       "srv_2_hostaddr=c\nsrv_2_port=3\n",
       {{"", "a", 1, "", ""}, {"", "b", 7, "", "/m"}}},
      {"the value after the first = keeps later ones", "srv_0_address=h=x\nsrv_0_mount=/a=b\nsrv_0_port=1\n",
       {{"", "h=x", 1, "", "/a=b"}}},
      {"surrounding blanks and CRLF go", "  srv_0_address=h  \r\n\tsrv_0_port=8000\r\n", {{"", "h", 8000, "", ""}}},
      {"a last line without a line feed counts", "srv_0_address=h\nsrv_0_port=8000", {{"", "h", 8000, "", ""}}},
      {"a signed port", "srv_0_address=h\nsrv_0_port=+8000\n", {{"", "h", 8000, "", ""}}},
      {"a negative port is dropped", "srv_0_address=h\nsrv_0_port=-8000\n", {}},
      {"a port beyond 64 bits saturates", "srv_0_address=h\nsrv_0_port=99999999999999999999999\n",
       {{"", "h", kMax, "", ""}}},
      {"negative server numbers are ignored and do not become current",
       "srv_0_name=A\nsrv_-1_address=evil\nsrv_-1_port=1\nport=8000\nsrv_0_address=h\n",
       {{"A", "h", 8000, "", ""}}},
      {"huge server numbers are ignored",
       "srv_99999999999_address=h\nsrv_99999999999_port=1\nsrv_99999999999999999999999_port=1\n", {}},
      {"the highest allowed server number works, one more is ignored",
       "srv_1023_address=h\nsrv_1023_port=1\nsrv_1024_address=x\nsrv_1024_port=2\n",
       {{"", "h", 1, "", ""}}},
      {"other keys set nothing", "srv_0_password=secret\nsrv_0_address=h\nsrv_0_port=1\n", {{"", "h", 1, "", ""}}},
  };
}

// The streamed Err->Message() is only evaluated when the expectation fails, so it is never
// dereferenced while Err is empty.
TEST(ReadButtServers, NumberedAndPlainForms) {
  for (const FileCase& tc : NumberedAndPlainCases()) {
    SCOPED_TRACE(tc.name);
    ButtRead got = ReadText(tc.content);
    EXPECT_FALSE(got.Err.has_value()) << got.Err->Message();
    EXPECT_EQ(got.Servers, tc.want);
  }
}

// In `two` the sections appear as B then A, but srv_ent lists A;B. The expected order A, B shows
// that srv_ent decides the order. Values such as type "0" and mount "(none)" are kept as written.
std::vector<FileCase> IniCases() {
  const std::string two =
      "[main]\nsrv_ent = A;B\n\n"
      "[B]\naddress = h2\nport = 8000\npassword = secret\ntype = 0\nmount = (none)\n\n"
      "[A]\naddress = h1\nport = 8005\npassword = secret\ntype = 1\ntls = 0\nmount = /live\nusr = source\n\n";
  // In the last case, numbered and plain results come before INI servers, so the plain reading of
  // "address=h" appears first, without name or type.
  return {
      {"servers in srv_ent order", two, {{"A", "h1", 8005, "1", "/live"}, {"B", "h2", 8000, "0", "(none)"}}},
      {"sections not in srv_ent are no servers",
       "[main]\nsrv_ent = A\n[A]\naddress = h1\nport = 1\n[X]\naddress = hx\nport = 2\n", {{"A", "h1", 1, "", ""}}},
      {"a listed name without a section is skipped", "[main]\nsrv_ent = Gone;A\n[A]\naddress = h\nport = 1\n",
       {{"A", "h", 1, "", ""}}},
      {"empty srv_ent pieces vanish, repeated names count once",
       "[main]\nsrv_ent = ;A;;B;A;\n[A]\naddress = a\nport = 1\n[B]\naddress = b\nport = 2\n",
       {{"A", "a", 1, "", ""}, {"B", "b", 2, "", ""}}},
      {"names with spaces, blanks around = of any width",
       "[main]\nsrv_ent = Main Studio\n[Main Studio]\n  address   =   h  \nport\t=\t8005\n",
       {{"Main Studio", "h", 8005, "", ""}}},
      {"an empty value is no entry",
       "[main]\nsrv_ent = A;B\n[A]\naddress = h\naddress =\nport = 1\n[B]\naddress = \nport = 2\n",
       {{"A", "h", 1, "", ""}}},
      {"last key wins, a repeated section merges",
       "[main]\nsrv_ent = A\n[A]\naddress = old\nport = 1\n[main]\n[A]\naddress = new\n", {{"A", "new", 1, "", ""}}},
      {"the port is read up to its first non-digit",
       "[main]\nsrv_ent = A;B\n[A]\naddress = a\nport = 8005abc\n[B]\naddress = b\nport = none\n",
       {{"A", "a", 8005, "", ""}}},
      {"names and keys are case-sensitive",
       "[main]\nsrv_ent = a;B\n[A]\naddress = x\nport = 1\n[B]\nADDRESS = y\nport = 2\n", {}},
      {"entries before any section and comment lines are dropped",
       "srv_ent = A\naddress = x\n[main]\nsrv_ent = A\n[A]\n;address = bad\n%port = 9\naddress = h\nport = 1\n",
       {{"A", "h", 1, "", ""}}},
      {"a header must start the line", "[main]\nsrv_ent = A\n [A]\naddress = h\nport = 1\n", {}},
      {"text after ] is ignored", "[main] x\nsrv_ent = A\n[A]; note\naddress = h\nport = 1\n", {{"A", "h", 1, "", ""}}},
      {"keys longer than 63 characters are skipped",
       "[main]\nsrv_ent = A\n[A]\naddress = h\nport = 1\n" + std::string(64, 'k') + " = v\n", {{"A", "h", 1, "", ""}}},
      {"CRLF files", "[main]\r\nsrv_ent = A\r\n[A]\r\naddress = h\r\nport = 1\r\n", {{"A", "h", 1, "", ""}}},
      {"numbered entries come before the INI servers",
       "[main]\nsrv_ent = A\n[A]\naddress = h\nport = 1\n[other]\nsrv_0_address=n\nsrv_0_port=2\n",
       {{"", "n", 2, "", ""}, {"A", "h", 1, "", ""}}},
      // Written without blanks, "address=" is also a plain line, so both
      // readings list the server.
      {"an INI section without blanks is read both ways",
       "[main]\nsrv_ent=A\n[A]\naddress=h\nport=8005\ntype=1\n",
       {{"", "h", 8005, "", ""}, {"A", "h", 8005, "1", ""}}},
  };
}

// Same loop as for the numbered forms, over the INI table.
TEST(ReadButtServers, ButtIniLayout) {
  for (const FileCase& tc : IniCases()) {
    SCOPED_TRACE(tc.name);
    ButtRead got = ReadText(tc.content);
    EXPECT_FALSE(got.Err.has_value()) << got.Err->Message();
    EXPECT_EQ(got.Servers, tc.want);
  }
}

// Both layouts carry a password here: the INI key password and the numbered srv_0_password. The
// two servers are INI server A and numbered server 0, and no kept field may contain the password
// text.
TEST(ReadButtServers, PasswordsAreNeverKept) {
  ButtRead got = ReadText(
      "[main]\nsrv_ent = A\n[A]\naddress = h\nport = 1\npassword = hackme\nusr = source\n"
      "srv_0_password=hackme\nsrv_0_address=n\nsrv_0_port=2\n");
  ASSERT_EQ(got.Servers.size(), 2u);
  for (const ButtServer& s : got.Servers) {
    for (const std::string& field : {s.Name, s.Address, s.Type, s.Mountpoint}) {
      EXPECT_EQ(field.find("hackme"), std::string::npos) << field;
    }
  }
}

// The lines before the long one produce server 0 and the lines after it produce server 1. Whether
// server 1 appears shows whether reading went on past the long line.
TEST(ReadButtServers, LineLengthLimit) {
  const std::string before = "srv_0_address=h\nsrv_0_port=1\n";
  const std::string after = "srv_1_address=late\nsrv_1_port=2\n";
  struct Case {
    const char* name;
    std::string line;
    bool fails;
  } cases[] = {
      {"64 KiB is accepted", std::string(kMaxButtrcLine, 'a') + "\n", false},
      {"64 KiB and a CR is accepted", std::string(kMaxButtrcLine, 'a') + "\r\n", false},
      {"one byte more stops the reading", std::string(kMaxButtrcLine + 1, 'a') + "\n", true},
      {"a far longer line stops the reading", std::string(10 * kMaxButtrcLine, 'a') + "\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.Write("buttrc", before + c.line + after);
    ButtRead got = ReadButtServers(path);
    if (c.fails) {
      ASSERT_TRUE(got.Err.has_value());
      // The message names the path and the 1-based line number, and gives the limit as 65536
      // bytes, the value of kMaxButtrcLine.
      EXPECT_EQ(got.Err->Message(), "read " + path + ": line 3 is longer than 65536 bytes");
      // The servers read before the long line are kept.
      EXPECT_EQ(got.Servers, (std::vector<ButtServer>{{"", "h", 1, "", ""}}));
    } else {
      EXPECT_FALSE(got.Err.has_value());
      EXPECT_EQ(got.Servers, (std::vector<ButtServer>{{"", "h", 1, "", ""}, {"", "late", 2, "", ""}}));
    }
  }
}

// A too-long final line with no line feed still ends the read with an error, and the server read
// before it is kept.
TEST(ReadButtServers, LongLastLineWithoutLineFeed) {
  ButtRead got = ReadText("srv_0_address=h\nsrv_0_port=1\n" + std::string(kMaxButtrcLine + 1, 'a'));
  ASSERT_TRUE(got.Err.has_value());
  EXPECT_EQ(got.Servers, (std::vector<ButtServer>{{"", "h", 1, "", ""}}));
}

// Errors are reported as "<operation> <path>: <system text>". The expected texts are the system's
// own error strings.
TEST(ReadButtServers, OpenAndReadErrors) {
  TempDir dir;
  std::string missing = dir.Path() + "/nope";
  ButtRead got = ReadButtServers(missing);
  ASSERT_TRUE(got.Err.has_value());
  EXPECT_EQ(got.Err->Message(), "open " + missing + ": No such file or directory");
  EXPECT_TRUE(got.Servers.empty());

  // A folder opens but cannot be read: the reading stops with an error.
  got = ReadButtServers(dir.Path());
  // A folder yields a read error, not an open error, and no servers.
  ASSERT_TRUE(got.Err.has_value());
  EXPECT_EQ(got.Err->Message(), "read " + dir.Path() + ": Is a directory");
  EXPECT_TRUE(got.Servers.empty());
}

// As the cases show, the index comes from an "_"-separated piece that is entirely an optionally
// signed decimal number. Pieces such as "3a" or " 2" are passed over, values beyond int64_t
// saturate at its bounds, and a key with no such piece gives 0, which is why srv_main_port
// addresses server 0.
TEST(ServerIndex, Cases) {
  struct Case {
    const char* key;
    int64_t want;
  } cases[] = {
      {"srv_0_name", 0},
      {"srv_12_port", 12},
      {"SRV_1_PORT", 1},
      {"srv_main_port", 0},
      {"srv_-1_name", -1},
      {"srv_+3_name", 3},
      {"srv__5", 5},
      {"x srv_0_address", 0},
      {"srv_0_name ", 0},
      {"srv_3a_4_x", 4},
      {"srv_ 2_x", 0},
      {"7", 7},
      {"", 0},
      {"srv_-_x", 0},
      {"srv_99999999999999999999_x", kMax},
      {"srv_-99999999999999999999_x", std::numeric_limits<int64_t>::min()},
      {"srv_9223372036854775807_x", kMax},
      {"srv_-9223372036854775808_x", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServerIndex(c.key), c.want) << c.key;
  }
}

// The files BUTT 0.1.37 wrote itself (see tests/fixtures).
TEST(ReadButtServers, RealButtFiles) {
  // Both fixture files with two servers must give these same two entries, in this order.
  const std::vector<ButtServer> both = {{"Main Studio", "192.0.2.10", 8005, "1", "/live"},
                                        {"Backup", "radio.example.org", 8000, "0", "(none)"}};
  struct Case {
    const char* file;
    std::vector<ButtServer> want;
  } cases[] = {
      {"buttrc-default-0.1.37", {}},  // first-run default: no server configured
      {"buttrc-two-servers", both},
      {"buttrc-two-servers-saved-by-butt-0.1.37", both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // PV_FIXTURES_DIR is a macro that must be defined for this test to compile; it gives the
    // folder the fixture files are read from.
    ButtRead got = ReadButtServers(std::string(PV_FIXTURES_DIR) + "/" + c.file);
    EXPECT_FALSE(got.Err.has_value());
    EXPECT_EQ(got.Servers, c.want);
  }
}

// HOME points at a folder holding .buttrc, and `other` holds a second file that is only reached
// through BUTTRC. Which host comes back shows which file was read.
TEST(ReadButtServers, LocatesTheFile) {
  TempDir home;
  home.Write(".buttrc", "host=192.0.2.10\nport=8000\n");
  TempDir other;
  std::string named = other.Write("custom", "host=192.0.2.99\nport=9000\n");
  EnvOverride homeVar("HOME", home.Path());

  {
    // std::nullopt removes BUTTRC for this scope, so the lookup falls back to $HOME/.buttrc.
    EnvOverride buttrc("BUTTRC", std::nullopt);
    // value_or("") turns a failed lookup into an empty string that cannot match, instead of an
    // exception.
    ASSERT_EQ(ButtrcPath().value_or(""), home.Path() + "/.buttrc");
    ButtRead got = ReadButtServers();
    EXPECT_FALSE(got.Err.has_value());
    EXPECT_EQ(got.Servers, (std::vector<ButtServer>{{"", "192.0.2.10", 8000, "", ""}}));
  }
  {
    EnvOverride buttrc("BUTTRC", "");  // empty counts as unset
    EXPECT_EQ(ButtrcPath().value_or(""), home.Path() + "/.buttrc");
  }
  {
    // A non-empty BUTTRC is used as the file path itself, in place of ~/.buttrc.
    EnvOverride buttrc("BUTTRC", named);
    ButtRead got = ReadButtServers();
    EXPECT_FALSE(got.Err.has_value());
    EXPECT_EQ(got.Servers, (std::vector<ButtServer>{{"", "192.0.2.99", 9000, "", ""}}));
  }
  {
    // A missing named file is an error even though ~/.buttrc is fine.
    std::string missing = other.Path() + "/missing";
    EnvOverride buttrc("BUTTRC", missing);
    ButtRead got = ReadButtServers();
    ASSERT_TRUE(got.Err.has_value());
    EXPECT_EQ(got.Err->Message(), "open " + missing + ": No such file or directory");
    // No fallback servers come from the valid ~/.buttrc.
    EXPECT_TRUE(got.Servers.empty());
  }
}

}  // namespace
}  // namespace pv
