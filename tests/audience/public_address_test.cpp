// The public stream address: "/canli.mp3" without a credential admits a
// player as a listener of its own, named after its User-Agent, counted,
// capped, listed, kickable and gone with its stream, wherever anybody may
// listen; elsewhere it is refused with a one-line reason.
#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/test_station.h"
#include "core/server.h"
#include "relay/audio_state.h"

namespace tvltest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::vector<json> playerRows(TestStation& st, const std::string& token) {
  json dj = st.api("dj", {}, token).json();
  std::vector<json> out;
  for (const auto& row : dj["list"])
    if (row["player"] == true) out.push_back(row);
  return out;
}

TEST(PublicAddress, WhoMayListenWithoutACredential) {
  struct Case {
    const char* what;
    bool setUp;
    json settings;
    int status;
    std::string text;  // the refusal's one line; "" when admitted
  };
  const Case cases[] = {
      {"not set up", false, json::object(), 403, "This radio has not been set up yet."},
      {"open to anyone", true, {{"approval", false}}, 200, ""},
      {"approval on", true, {{"approval", true}}, 403,
       "This radio lets listeners in one by one: please join on its page."},
      {"invitation only", true, {{"inviteOnly", true}}, 403, "This radio can only be joined with an invitation link."},
      {"invitation only and approval", true, {{"inviteOnly", true}, {"approval", true}}, 403,
       "This radio can only be joined with an invitation link."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestStation st;
    std::string token;
    if (c.setUp) {
      token = st.setUp();
      st.call("settings", c.settings, token);
    }
    for (const char* path : {"/canli.mp3", "/canli.m3u", "/canli.pls"}) {
      Stream s(st.port(), path, {{"User-Agent", "mpv 0.35.1"}});
      EXPECT_EQ(s.status(), c.status) << path;
      if (c.status != 200) {
        EXPECT_TRUE(s.waitEnd(3s));
        EXPECT_EQ(s.body(), c.text + "\n") << path;
        EXPECT_EQ(s.headers().at("Content-Type"), "text/plain; charset=utf-8");
      }
    }
    // The status tells the pages whether to offer the address.
    EXPECT_EQ(st.call("status")["pub"], c.status == 200);
    if (c.setUp) EXPECT_TRUE(eventually([&] { return playerRows(st, token).empty(); }));
  }
}

TEST(PublicAddress, PlayersAreCountedCappedListedAndGoneWithTheirStream) {
  TestStation st;
  std::string token = st.setUp();
  st.call("settings", {{"approval", false}, {"maxListeners", 2}}, token);
  struct Agent {
    std::string ua, name;
  };
  const Agent agents[] = {
      {"VLC/3.0.18 LibVLC/3.0.18", "VLC 3.0"},
      {"Lavf/59.27.100", "FFmpeg"},
  };
  std::vector<std::unique_ptr<Stream>> open;
  for (const Agent& a : agents) {
    open.push_back(std::make_unique<Stream>(st.port(), "/canli.mp3", HeaderMap{{"User-Agent", a.ua}}));
    ASSERT_EQ(open.back()->status(), 200) << a.ua;
  }
  // Counted by the time the player has its answer; listening while audio flows.
  EXPECT_EQ(st.call("status")["listeners"], 2);
  {
    std::unique_lock lk(st.server().audio.audioMu);
    st.server().audio.lastIn = st.server().clock.now();
  }
  std::vector<json> rows = playerRows(st, token);
  ASSERT_EQ(rows.size(), 2u);
  std::set<std::string> names;
  for (const json& r : rows) {
    names.insert(r["name"]);
    EXPECT_EQ(r["status"], "approved");
    EXPECT_EQ(r["listening"], true);
    EXPECT_EQ(r["inv"], false);
    EXPECT_EQ(r["id"].get<std::string>().size(), 8u);
  }
  EXPECT_EQ(names, (std::set<std::string>{"VLC 3.0", "FFmpeg"}));

  // The cap holds for players as for everyone.
  Stream third(st.port(), "/canli.mp3", {{"User-Agent", "mpg123/1.31.2"}});
  EXPECT_EQ(third.status(), 503);
  EXPECT_TRUE(third.waitEnd(3s));
  EXPECT_EQ(third.body(), "The broadcast is full.\n");
  EXPECT_EQ(playerRows(st, token).size(), 2u);

  // A player that hangs up leaves the list and the count.
  open[0].reset();
  EXPECT_TRUE(eventually([&] { return playerRows(st, token).size() == 1; }));
  EXPECT_EQ(st.call("status")["listeners"], 1);
  Stream again(st.port(), "/canli.mp3", {{"User-Agent", "mpg123/1.31.2"}});
  EXPECT_EQ(again.status(), 200);
  EXPECT_TRUE(eventually([&] { return playerRows(st, token).size() == 2; }));
}

TEST(PublicAddress, AKickedPlayerIsCutOffAndItsAddressKeptOut) {
  TestStation st;
  std::string token = st.setUp();
  Stream player(st.port(), "/canli.mp3", {{"User-Agent", "Streamripper/1.x"}}, "GET", "", "127.0.0.5");
  ASSERT_EQ(player.status(), 200);
  std::vector<json> rows = playerRows(st, token);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "Streamripper");
  ASSERT_EQ(st.api("kick", {{"id", rows[0]["id"]}}, token).status, 200);
  EXPECT_TRUE(player.waitEnd(3s));
  EXPECT_TRUE(eventually([&] { return playerRows(st, token).empty(); }));
  // A kicked row leaves the list at once; the count follows when the
  // station's end of the stream has closed, a moment after the player saw it.
  EXPECT_TRUE(eventually([&] { return st.call("status")["listeners"] == 0; }));

  // The address is kept out as a kicked listener's is: its player and its
  // pages; another address is not.
  const std::string banned = "The broadcaster removed you; please try again in a few minutes.\n";
  Stream back(st.port(), "/canli.mp3", {}, "GET", "", "127.0.0.5");
  EXPECT_EQ(back.status(), 403);
  EXPECT_TRUE(back.waitEnd(3s));
  EXPECT_EQ(back.body(), banned);
  EXPECT_EQ(st.api("join", {{"name", "Ann"}}, "", "127.0.0.5").json()["code"], "banned");
  Stream other(st.port(), "/canli.mp3", {}, "GET", "", "127.0.0.6");
  EXPECT_EQ(other.status(), 200);
  // Until the ban runs out.
  st.clock().advance(st.server().timing.kickBan + 1s);
  Stream later(st.port(), "/canli.mp3", {}, "GET", "", "127.0.0.5");
  EXPECT_EQ(later.status(), 200);
}

TEST(PublicAddress, APlayerReconnectingInALoopRunsOutOfJoins) {
  TestStation st;
  st.setUp();
  int admitted = 0;
  Stream* last = nullptr;
  std::vector<std::unique_ptr<Stream>> all;
  for (int i = 0; i < 40; ++i) {
    all.push_back(std::make_unique<Stream>(st.port(), "/canli.mp3", HeaderMap{}, "GET", "", "127.0.0.7"));
    last = all.back().get();
    if (last->status() == 200) ++admitted;
    else break;
    all.back()->close();
  }
  EXPECT_EQ(admitted, 30);  // the same burst as a page's joins
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status(), 429);
  EXPECT_TRUE(last->waitEnd(3s));
  EXPECT_EQ(last->body(), "Too many requests; please try again shortly.\n");
  // One comes back with time, as the joins do.
  st.clock().advance(st.server().timing.joinEvery);
  Stream later(st.port(), "/canli.mp3", {}, "GET", "", "127.0.0.7");
  EXPECT_EQ(later.status(), 200);
}

TEST(PublicAddress, PlayerNamesFromTheirUserAgents) {
  TestStation st;
  std::string token = st.setUp();
  const std::pair<std::string, std::string> cases[] = {
      {"VLC/3.0.24 LibVLC/3.0.24", "VLC 3.0"},
      {"libmpv", "mpv"},
      {"mpv 0.35.1", "mpv"},
      {"Lavf/59.27.100", "FFmpeg"},
      {"mpg123/1.31.2", "mpg123"},
      {"Streamripper/1.x", "Streamripper"},
      {"GStreamer souphttpsrc 1.22.0 libsoup/3.2.2", "GStreamer"},
      {"WinampMPEG/5.66, Ultravox/2.1", "Winamp"},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0", "Firefox"},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
       "Chrome"},
      {"Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 Edg/120.0",
       "Edge"},
      {"AppleCoreMedia/1.0.0.20G165 (iPhone; U; CPU OS 16_6 like Mac OS X; en_us)", "Apple"},
      {"Icecast 2.4.4", "Icecast"},
      {"RadioTray-NG/0.2.8 (+https://example.org)", "RadioTray-NG"},
      {"\xC3\xA7\xC3\xA7/1.0", "Player"},
      {"", "Player"},
  };
  for (const auto& [ua, name] : cases) {
    HeaderMap h;
    if (!ua.empty()) h["User-Agent"] = ua;
    Stream s(st.port(), "/canli.mp3", h);
    ASSERT_EQ(s.status(), 200) << ua;
    std::vector<json> rows = playerRows(st, token);
    ASSERT_EQ(rows.size(), 1u) << ua;
    EXPECT_EQ(rows[0]["name"], name) << ua;
    s.close();
    EXPECT_TRUE(eventually([&] { return playerRows(st, token).empty(); })) << ua;
  }
}

}  // namespace
}  // namespace tvltest
