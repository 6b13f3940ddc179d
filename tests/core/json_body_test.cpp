// Action bodies with bad UTF-8 or lone surrogate escapes: mended into
// U+FFFD instead of being dropped whole.
#include <gtest/gtest.h>

#include "audience/audience_support.h"
#include "core/json_repair.h"
#include "core/params.h"

using namespace tvltest;
using tvl::parseParams;
using tvl::repairJsonText;

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

Reply postRaw(TestStation& st, const std::string& action, const std::string& body, const std::string& token = "") {
  HeaderMap h;
  if (!token.empty()) h["X-TVL-Token"] = token;
  return request(st.port(), "POST", "/api/" + action, body, h);
}

}  // namespace

TEST(JsonRepair, MendsOnlyWhatTheParserRefuses) {
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      // Kept as they are.
      {"escaped pair", R"({"x":"\ud83d\ude00 \uD83D\uDE00"})", R"({"x":"\ud83d\ude00 \uD83D\uDE00"})"},
      {"escaped backslash before u", R"({"x":"\\ud83d"})", R"({"x":"\\ud83d"})"},
      {"escaped quote then u", R"({"x":"\"\ud800"})", R"({"x":"\"\ufffd"})"},
      {"valid multibyte", "{\"x\":\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD\"}",
       "{\"x\":\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD\"}"},
      {"other escapes", R"({"x":"\n\t\u0041\/\b"})", R"({"x":"\n\t\u0041\/\b"})"},
      // Lone surrogate escapes.
      {"high in the middle", R"({"x":"hi \ud83d there"})", R"({"x":"hi \ufffd there"})"},
      {"high at the end of a string", R"({"x":"\ud83d","y":1})", R"({"x":"\ufffd","y":1})"},
      {"high at the end of the text", R"({"x":"\uD83D)", R"({"x":"\ufffd)"},
      {"high before a non-surrogate escape", R"({"x":"\ud83d\u0041"})", R"({"x":"\ufffd\u0041"})"},
      {"two highs then a low", R"({"x":"\ud83d\ud83d\ude00"})", R"({"x":"\ufffd\ud83d\ude00"})"},
      {"lone low", R"({"x":"\ude00a"})", R"({"x":"\ufffda"})"},
      {"low then high", R"({"x":"\ude00\ud83d"})", R"({"x":"\ufffd\ufffd"})"},
      {"in a key", R"({"\udc00k":1})", R"({"\ufffdk":1})"},
      // Bytes that are not UTF-8: one U+FFFD per byte.
      {"latin-1 byte", "{\"title\":\"caf\xE9 ok\"}", "{\"title\":\"caf" + R + " ok\"}"},
      {"byte in a key", "{\"ti\xFFtle\":1}", "{\"ti" + R + "tle\":1}"},
      {"overlong slash", "{\"x\":\"\xC0\xAF\"}", "{\"x\":\"" + R + R + "\"}"},
      {"overlong three bytes", "{\"x\":\"\xE0\x80\xAF\"}", "{\"x\":\"" + R + R + R + "\"}"},
      {"encoded surrogate", "{\"x\":\"\xED\xA0\xBD\"}", "{\"x\":\"" + R + R + R + "\"}"},
      {"past U+10FFFF", "{\"x\":\"\xF4\x90\x80\x80\"}", "{\"x\":\"" + R + R + R + R + "\"}"},
      {"cut before the closing quote", "{\"x\":\"\xE2\x82\"}", "{\"x\":\"" + R + R + "\"}"},
      {"cut at the end of the text", "{\"x\":\"a\xF0\x9F", "{\"x\":\"a" + R + R},
      // Outside strings nothing is made valid.
      {"escape outside a string", R"([\ud83d])", R"([\ud83d])"},
  };
  for (const auto& c : cases) {
    std::string got = repairJsonText(c.in);
    EXPECT_EQ(got, c.out) << c.what;
    // What the parser accepted before is read the same way after.
    if (nlohmann::json::accept(c.in)) EXPECT_EQ(got, c.in) << c.what;
  }
}

TEST(JsonRepair, ParamsReadTheMendedText) {
  struct Case {
    std::string body;
    const char* key;
    std::string text;
  } cases[] = {
      {R"({"x":"hi \ud83d there"})", "x", "hi " + R + " there"},
      {"{\"title\":\"caf\xE9 ok\"}", "title", "caf" + R + " ok"},
      {"{\"ti\xFFtle\":\"a\",\"n\":\"\xC0\xAF\"}", "n", R + R},
      {R"({"x":"\ud83d\ude00"})", "x", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseParams(c.body).str(c.key), c.text) << c.body;
  // Still no parameters for what is not a JSON object.
  for (std::string bad : {"", "[1]", "\"x\"", "{\"x\":\"\\ud83d", "{\"x\":\xE9}", "{\"x\":\"\\q\"}"})
    EXPECT_TRUE(parseParams(bad).obj.empty()) << bad;
}

// Through the real API: a chat message cut mid-emoji and a title with a
// Latin-1 byte arrive, with U+FFFD where the bad character was.
TEST(JsonRepair, ActionsTakeBodiesWithBadCharacters) {
  TestStation st;
  std::string tok = st.setUp();
  Joined ann = join(st, "Ann");
  EventStream ev(st, cred(ann));
  ASSERT_EQ(ev.next()["t"], "hello");

  Reply dj = postRaw(st, "chat", R"({"x":"hi \ud83d there"})", tok);
  ASSERT_EQ(dj.status, 200) << dj.body;
  EXPECT_EQ(ev.nextOf("chat")["x"], "hi " + R + " there");

  Reply own = postRaw(st, "chat",
                      R"({"id":")" + ann.id() + R"(","key":")" + ann.key() + R"(","x":"\ude00 ok \ud83d"})");
  ASSERT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(ev.nextOf("chat")["x"], R + " ok " + R);

  Reply set = postRaw(st, "settings", "{\"title\":\"caf\xE9 ok\"}", tok);
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.json()["title"], "caf" + R + " ok");
  EXPECT_EQ(st.get("/api/status").json()["title"], "caf" + R + " ok");
}
