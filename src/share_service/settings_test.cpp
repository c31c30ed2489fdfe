/*
 * Drives LoadSettings with a temporary config file and a fake environment built from a map. It
 * checks which source wins for each field, and that the config path may come from the environment.
 * It also checks that bad input gives a message naming the problem, that config errors name their
 * line, and that help ends parsing early.
 */
#include "share_service/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "share_service/test_support.h"

namespace pv::share {
namespace {

EnvLookup EnvOf(std::map<std::string, std::string> vars) {
  // The map is captured by value so the lookup outlives the argument; unknown names give an empty
  // string, which LoadSettings treats as unset.
  return [vars](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(LoadSettings, FlagsOverEnvironmentOverConfigFileOverDefaults) {
  testing::TempDir dir;
  std::string conf = dir.File("share.conf");
  std::ofstream(conf) << "# a station's settings\n"
                         "listen = 0.0.0.0:9000\n"
                         "data = /var/lib/pvshare\n"
                         "public_url = https://file.example.net/\n"
                         "retention_days = 30\n"
                         "uploads_per_minute = 2.5\n";
  // listen is set in both the file and a flag, and public_url in both the file and the
  // environment: the flag and the environment win, while data and retention_days come from the
  // file alone.
  auto r = LoadSettings({"--config", conf, "--listen=127.0.0.1:9100"},
                        EnvOf({{"PATHVIGIL_SHARE_PUBLIC_URL", "https://env.example.net"},
                               {"PATHVIGIL_SHARE_DESK_PASSWORD", "s3cret"}}));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->S.ListenHost, "127.0.0.1");
  EXPECT_EQ(r->S.ListenPort, 9100);
  EXPECT_EQ(r->S.DataDir, "/var/lib/pvshare");
  EXPECT_EQ(r->S.PublicUrl, "https://env.example.net");
  EXPECT_EQ(r->S.RetentionDays, 30);
  EXPECT_EQ(r->S.UploadsPerMinute, 2.5);
  EXPECT_EQ(r->S.DeskPassword, "s3cret");
  EXPECT_EQ(r->S.MaxUploadBytes, 128ull << 20);  // default kept
}

TEST(LoadSettings, ConfigFileFromTheEnvironmentAndTrailingSlashDropped) {
  testing::TempDir dir;
  std::string conf = dir.File("c");
  // A doubled trailing slash and a bracketed IPv6 address exercise the slash trimming and the
  // bracket stripping.
  std::ofstream(conf) << "public_url = https://share.example.net//\nlisten = [::1]:8443\n";
  auto r = LoadSettings({}, EnvOf({{"PATHVIGIL_SHARE_CONFIG", conf}}));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->S.PublicUrl, "https://share.example.net");
  EXPECT_EQ(r->S.ListenHost, "::1");
  EXPECT_EQ(r->S.ListenPort, 8443);
}

TEST(LoadSettings, RefusesWhatItCannotUse) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--listen", "8080"}, "listen: want HOST:PORT"},
      {{"--listen", "h:99999"}, "listen: want a whole number from 0 to 65535"},
      {{"--listen"}, "flag --listen needs a value"},
      {{"--bogus", "1"}, "unknown flag --bogus"},
      {{"stray"}, "unexpected argument \"stray\""},
      {{"--retention-days", "0"}, "retention_days: want a whole number from 1"},
      {{"--retention-days", "5x"}, "retention_days: want a whole number"},
      {{"--uploads-per-minute", "-1"}, "uploads_per_minute: want a number of 0 or more"},
      {{"--tls-cert", "c.pem"}, "--tls-cert and --tls-key go together"},
      {{"--config", "/nonexistent/share.conf"}, "cannot open"},
  };
  for (const auto& c : cases) {
    auto r = LoadSettings(c.args, EnvOf({}));
    ASSERT_FALSE(r.has_value()) << c.args[0];
    // Only a distinctive part of each message is matched, so added context such as a file path
    // does not break the case.
    EXPECT_NE(r.error().Message().find(c.error), std::string::npos) << r.error().Message();
  }
}

TEST(LoadSettings, ConfigFileErrorsNameTheLine) {
  testing::TempDir dir;
  std::string conf = dir.File("c");
  std::ofstream(conf) << "listen = 127.0.0.1:1\nnonsense\n";
  auto r = LoadSettings({"--config=" + conf}, EnvOf({}));
  ASSERT_FALSE(r.has_value());
  // The message gives the file and the position, counted from one, of the line that has no '=';
  // the valid first line applied without error.
  EXPECT_EQ(r.error().Message(), "config " + conf + ":2: want key = value");
}

TEST(LoadSettings, HelpStopsReading) {
  // --bogus would fail if it were read, so success shows that parsing stopped at --help.
  auto r = LoadSettings({"--help", "--bogus"}, EnvOf({}));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Help);
}

}  // namespace
}  // namespace pv::share
