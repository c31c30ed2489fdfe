/*
 * Checks ParseUpload against a body built like the program's own, then against variants with
 * members missing, mistyped, duplicated or broken. The failure cases only require the error
 * message to contain a given fragment. ordered_json keeps members in insertion order, which lets
 * one case splice text into the serialized body at a known place.
 */
#include "share_service/upload_request.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pv::share {
namespace {

// The body the program sends, member for member.
nlohmann::ordered_json GoodBody() {
  // meta is attached last, so the serialized body ends with meta's closing brace followed by the
  // outer one.
  nlohmann::ordered_json m;
  m["app"] = "pathvigil";
  m["duration_s"] = 59;
  m["endpoint"] = "198.18.0.2:8005";
  m["generated"] = "2026-12-15T12:00:00Z";
  m["likely"] = "client_path";
  m["pid"] = 4242;
  m["process"] = "butt.exe";
  m["remote_ip"] = "198.18.0.2";
  m["version"] = "1.3.1";
  nlohmann::ordered_json j;
  j["html"] = "<!DOCTYPE html><p>\u00e9</p>";
  j["csv"] = "a,b\n";
  j["verdict"] = "Summary\n\nDetail one";
  j["meta"] = m;
  return j;
}

TEST(ParseUpload, ReadsEveryMemberOfTheProgramsBody) {
  auto up = ParseUpload(GoodBody().dump());
  ASSERT_TRUE(up.has_value()) << up.error().Message();
  EXPECT_EQ(up->Html, "<!DOCTYPE html><p>\u00e9</p>");
  EXPECT_EQ(up->Csv, "a,b\n");
  EXPECT_EQ(up->Verdict, "Summary\n\nDetail one");
  EXPECT_EQ(up->Meta.App, "pathvigil");
  EXPECT_EQ(up->Meta.DurationS, 59);
  EXPECT_EQ(up->Meta.Endpoint, "198.18.0.2:8005");
  EXPECT_EQ(up->Meta.Generated, "2026-12-15T12:00:00Z");
  EXPECT_EQ(up->Meta.Likely, "client_path");
  EXPECT_EQ(up->Meta.PID, 4242u);
  EXPECT_EQ(up->Meta.Process, "butt.exe");
  EXPECT_EQ(up->Meta.RemoteIP, "198.18.0.2");
  EXPECT_EQ(up->Meta.Version, "1.3.1");
}

TEST(ParseUpload, IgnoresMembersOfOtherNames) {
  auto j = GoodBody();
  j["extra"] = 1;
  // Unknown members are passed over both at the top level and inside meta.
  j["meta"]["np_url"] = "http://x";
  EXPECT_TRUE(ParseUpload(j.dump()).has_value());
}

TEST(ParseUpload, RefusesWhatIsNotTheProgramsBody) {
  // Each helper starts from the good body, so its case differs from it in one member only.
  auto without = [](const char* key) {
    auto j = GoodBody();
    j.erase(key);
    return j.dump();
  };
  auto metaWithout = [](const char* key) {
    auto j = GoodBody();
    j["meta"].erase(key);
    return j.dump();
  };
  auto with = [](const char* key, nlohmann::ordered_json v) {
    auto j = GoodBody();
    j[key] = v;
    return j.dump();
  };
  auto metaWith = [](const char* key, nlohmann::ordered_json v) {
    auto j = GoodBody();
    j["meta"][key] = v;
    return j.dump();
  };
  std::string good = GoodBody().dump();
  // The invalid UTF-8 bodies carry an empty meta that would fail later for missing members, so
  // expecting malformed JSON shows the parser rejects them first. The last case cuts the good
  // body's two closing braces and appends a second likely inside meta. A pid of -1 is signed, 1.5
  // is a float and "42" is a string, and the unsigned check refuses all three.
  struct Case {
    std::string body;
    std::string error;  // part of the message
  } cases[] = {
      {"", "malformed JSON"},
      {"{", "malformed JSON"},
      {good + "x", "malformed JSON"},
      {"[]", "must be a JSON object, not array"},
      {"null", "must be a JSON object, not null"},
      {without("html"), "missing member \"html\""},
      {without("csv"), "missing member \"csv\""},
      {without("verdict"), "missing member \"verdict\""},
      {without("meta"), "missing member \"meta\""},
      {metaWithout("process"), "missing member \"meta.process\""},
      {metaWithout("pid"), "missing member \"meta.pid\""},
      {metaWithout("duration_s"), "missing member \"meta.duration_s\""},
      {metaWithout("likely"), "missing member \"meta.likely\""},
      {with("html", 5), "member \"html\" must be a string, not number"},
      {with("csv", nullptr), "member \"csv\" must be a string, not null"},
      {with("verdict", nlohmann::ordered_json::array()), "must be a string, not array"},
      {with("meta", "x"), "member \"meta\" must be an object, not string"},
      {metaWith("pid", -1), "\"meta.pid\" must be an unsigned integer"},
      {metaWith("pid", 1.5), "\"meta.pid\" must be an unsigned integer"},
      {metaWith("pid", "42"), "\"meta.pid\" must be an unsigned integer"},
      {metaWith("duration_s", 59.9), "\"meta.duration_s\" must be an integer"},
      {metaWith("duration_s", true), "\"meta.duration_s\" must be an integer"},
      {metaWith("duration_s", 18446744073709551615ull), "out of range"},
      {metaWith("endpoint", 8005), "\"meta.endpoint\" must be a string, not number"},
      // Invalid UTF-8 inside a string (a lone continuation byte, an
      // overlong slash, a surrogate half written as bytes).
      {R"({"html":")" + std::string("\x80") + R"(","csv":"","verdict":"","meta":{}})", "malformed JSON"},
      {R"({"html":")" + std::string("\xC0\xAF") + R"(","csv":"","verdict":"","meta":{}})", "malformed JSON"},
      {R"({"html":")" + std::string("\xED\xA0\x80") + R"(","csv":"","verdict":"","meta":{}})", "malformed JSON"},
      // A lone surrogate written as an escape.
      {R"({"html":"\ud800","csv":"","verdict":"","meta":{}})", "malformed JSON"},
      // The same member twice, at the top and inside meta.
      {R"({"html":"a","html":"b","csv":"","verdict":"","meta":{}})", "duplicate member \"html\""},
      {good.substr(0, good.size() - 2) + R"(,"likely":"stable"}})", "duplicate member \"likely\""},
  };
  // Each body must fail, and its message must contain the expected fragment.
  for (const auto& c : cases) {
    auto up = ParseUpload(c.body);
    ASSERT_FALSE(up.has_value()) << c.body;
    EXPECT_NE(up.error().Message().find(c.error), std::string::npos)
        << "body: " << c.body << "\nwant: " << c.error << "\ngot: " << up.error().Message();
  }
}

TEST(ParseUpload, SameNameInDifferentObjectsIsNoDuplicate) {
  auto j = GoodBody();
  // The top-level version and the one inside meta go into different name sets.
  j["version"] = "x";  // top level, while meta has its own "version"
  EXPECT_TRUE(ParseUpload(j.dump()).has_value());
}

}  // namespace
}  // namespace pv::share
