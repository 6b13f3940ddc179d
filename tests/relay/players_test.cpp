// The station as players hear it, from the public address "/canli.mp3"
// while AutoDJ plays two tagged tracks: the bytes on a raw socket (no chunk
// framing, a close-delimited body, HEAD without a length, in-stream titles
// every 16,000 audio bytes that follow the tracks), over HTTP/2, and the
// real players listeners use: mpv, ffmpeg, mpg123, VLC and streamripper,
// each of which decodes the stream and shows its title.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "autodj/adj_support.h"
#include "relay/mp3scan.h"
#include "support/eventually.h"
#include "support/h2_client.h"
#include "support/id3_maker.h"
#include "support/process.h"

namespace tvltest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t kMetaInt = 16000;

// A track made by lame with an ID3v2.4 tag in front, in UTF-8.
std::string taggedTrack(double seconds, int tone, const std::string& artist, const std::string& title) {
  return id3Tag(4, id3Frame(4, "TIT2", id3Text8(3, title)) + id3Frame(4, "TPE1", id3Text8(3, artist))) +
         lameTrack(seconds, 44100, 2, 128, tone);
}

// A station open to anyone, with AutoDJ playing two short tagged tracks in
// turn from the start; the second one's title holds characters beyond
// ASCII. The library is laid into the data folder before the station
// starts, as a station that ran before would have left it (an upload needs
// plain HTTP, which a station in HTTPS mode does not speak).
struct PlayingStation {
  static inline const std::string kFirst = "First Artist - Opening";
  static inline const std::string kSecond = "Ikinci - G\xC3\xBCn Bat\xC4\xB1m\xC4\xB1";

  static std::string library(TestStationOptions o) {
    std::string dir = o.dataDir.empty() ? makeTempDir() : o.dataDir;
    fs::create_directories(dir + "/music");
    writeFile(dir + "/music/TRACKone.mp3", taggedTrack(2.5, 440, "First Artist", "Opening"));
    writeFile(dir + "/music/TRACKtwo.mp3", taggedTrack(2.5, 660, "Ikinci", "G\xC3\xBCn Bat\xC4\xB1m\xC4\xB1"));
    nlohmann::ordered_json lib = {
        {"on", true},
        {"tracks",
         {{{"id", "TRACKone"}, {"f", "TRACKone.mp3"}, {"n", "one"}, {"d", 2.5}, {"t", "Opening"}, {"a", "First Artist"}},
          {{"id", "TRACKtwo"}, {"f", "TRACKtwo.mp3"}, {"n", "two"}, {"d", 2.5}, {"t", "G\xC3\xBCn Bat\xC4\xB1m\xC4\xB1"},
           {"a", "Ikinci"}}}},
        {"cur", "TRACKone"}};
    writeFile(dir + "/autodj.json", lib.dump(2));
    return dir;
  }
  struct OwnedDir {
    std::string path;
    ~OwnedDir() { fs::remove_all(path); }
  };

  explicit PlayingStation(TestStationOptions o = {}) : dir{library(o)}, st(withDir(std::move(o), dir.path)) {
    token = st.call("setup", {{"password", "correct horse"}, {"station", "Test FM"}})["token"];
    st.call("settings", {{"approval", false}, {"tagline", "Songs all day"}}, token);
  }
  static TestStationOptions withDir(TestStationOptions o, const std::string& d) {
    o.dataDir = d;
    return o;
  }
  OwnedDir dir;  // outlives the station
  TestStation st;
  std::string token;
};

std::string header(const std::string& head, const std::string& name) {
  std::string lower = head;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::string key = "\r\n" + name + ":";
  for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
  auto at = lower.find(key);
  if (at == std::string::npos) return "(none)";
  auto from = at + key.size(), to = head.find("\r\n", from);
  std::string v = head.substr(from, to - from);
  while (!v.empty() && v.front() == ' ') v.erase(0, 1);
  return v;
}

// A body with in-stream metadata taken apart: the audio, and the text of
// each block in order ("" for a zero byte: unchanged). Only whole intervals
// are read; what is left over stays in `rest`.
struct IcyBody {
  std::string audio;
  std::vector<std::string> blocks;
  bool wellFormed = true;
};
IcyBody splitIcy(const std::string& body) {
  IcyBody out;
  std::size_t at = 0;
  while (at + kMetaInt + 1 <= body.size()) {
    out.audio.append(body, at, kMetaInt);
    at += kMetaInt;
    std::size_t len = std::size_t(static_cast<unsigned char>(body[at])) * 16;
    if (at + 1 + len > body.size()) break;
    std::string text = body.substr(at + 1, len);
    // Padded with zeros to a multiple of 16, nothing else after the text.
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (len > 0 && (text.size() + 16 <= len || text.find('\0') != std::string::npos)) out.wellFormed = false;
    out.blocks.push_back(text);
    at += 1 + len;
  }
  return out;
}

std::string titleOf(const std::string& block) {
  const std::string open = "StreamTitle='", close = "';";
  if (!block.starts_with(open) || !block.ends_with(close)) return "(bad block: " + block + ")";
  return block.substr(open.size(), block.size() - open.size() - close.size());
}

// The frames of an MP3 byte run that follow each other without a gap: a
// chunk-size line or a stray metadata byte in the audio shows as a gap.
struct FrameRun {
  std::size_t frames = 0, gaps = 0;
  double seconds = 0;
};
FrameRun frameRun(const std::string& mp3) {
  FrameRun r;
  std::vector<tvl::mp3Frame> fs = tvl::mp3Frames(mp3);
  for (std::size_t i = 0; i < fs.size(); ++i) {
    if (i > 0 && fs[i].off != fs[i - 1].off + fs[i - 1].size) ++r.gaps;
    r.seconds += fs[i].dur;
  }
  r.frames = fs.size();
  return r;
}

TEST(PublicStream, RawSocketGetsAPlainBodyWithTitlesEvery16000Bytes) {
  PlayingStation p;
  auto owned = std::make_unique<RawConn>(p.st.port());
  RawConn& conn = *owned;
  ASSERT_TRUE(conn.send("GET /canli.mp3 HTTP/1.1\r\nHost: radio.example:8000\r\nIcy-MetaData: 1\r\n"
                        "User-Agent: RawTest/1.0\r\n\r\n"));
  // Read until the second track's title has come, in real time.
  auto titleChanged = [&](const std::string& got) {
    auto end = got.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    IcyBody b = splitIcy(got.substr(end + 4));
    std::set<std::string> titles;
    for (const auto& t : b.blocks)
      if (!t.empty()) titles.insert(titleOf(t));
    return titles.size() >= 2 && b.blocks.size() >= 6;
  };
  const std::string& got = conn.readUntil(titleChanged, 20s);
  auto end = got.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << got;
  std::string head = got.substr(0, end + 2);
  EXPECT_EQ(statusLine(head), "HTTP/1.1 200 OK");
  // Close-delimited, as Icecast answers streams: no chunks, no length.
  EXPECT_EQ(header(head, "Transfer-Encoding"), "(none)");
  EXPECT_EQ(header(head, "Content-Length"), "(none)");
  EXPECT_EQ(header(head, "Connection"), "close");
  EXPECT_EQ(header(head, "Content-Type"), "audio/mpeg");
  EXPECT_EQ(header(head, "icy-metaint"), "16000");
  EXPECT_EQ(header(head, "icy-name"), "Test FM");
  EXPECT_EQ(header(head, "icy-description"), "Songs all day");
  EXPECT_EQ(header(head, "icy-url"), "http://radio.example:8000/");
  EXPECT_EQ(header(head, "icy-br"), "128");
  EXPECT_EQ(header(head, "icy-pub"), "0");

  IcyBody b = splitIcy(got.substr(end + 4));
  EXPECT_TRUE(b.wellFormed);
  ASSERT_GE(b.blocks.size(), 6u);
  // The first block names the track on the air; a block repeats only when
  // the title changes, every other point is a zero byte.
  ASSERT_FALSE(b.blocks[0].empty());
  std::vector<std::string> changes;
  for (const auto& t : b.blocks)
    if (!t.empty()) changes.push_back(titleOf(t));
  ASSERT_GE(changes.size(), 2u);
  EXPECT_EQ(changes[0], PlayingStation::kFirst);
  EXPECT_EQ(changes[1], PlayingStation::kSecond);
  for (std::size_t i = 1; i < changes.size(); ++i) EXPECT_NE(changes[i], changes[i - 1]) << i;
  // Between the blocks, nothing but whole MP3 frames back to back.
  FrameRun run = frameRun(b.audio);
  EXPECT_GT(run.frames, 200u);
  EXPECT_EQ(run.gaps, 0u);

  // The player counted while it played, and leaves no record behind.
  EXPECT_EQ(p.st.call("status")["listeners"], 1);
  owned.reset();
  EXPECT_TRUE(eventually([&] { return p.st.call("status")["listeners"] == 0; }));
  EXPECT_EQ(p.st.api("dj", {}, p.token).json()["total"], 0);
}

TEST(PublicStream, WithoutIcyMetaDataTheBodyIsTheAudioAlone) {
  PlayingStation p;
  RawConn conn(p.st.port());
  ASSERT_TRUE(conn.send("GET /canli.mp3 HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string& got = conn.readUntil([](const std::string& g) { return g.size() > 24000; }, 10s);
  auto end = got.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(header(got.substr(0, end + 2), "icy-metaint"), "(none)");
  FrameRun run = frameRun(got.substr(end + 4));
  EXPECT_GT(run.frames, 50u);
  EXPECT_EQ(run.gaps, 0u);
}

// HEAD answers the stream's headers without a length and without a body,
// and admits nobody; the playlists name the public address.
TEST(PublicStream, HeadAndThePlaylists) {
  PlayingStation p;
  for (const std::string path : {"/canli.mp3", "/canli.mp3?t=1"}) {
    RawConn conn(p.st.port());
    ASSERT_TRUE(conn.send("HEAD " + path + " HTTP/1.1\r\nHost: x\r\nIcy-MetaData: 1\r\n\r\n"));
    EXPECT_TRUE(conn.readToClose(3s));
    const std::string& raw = conn.got();
    auto end = raw.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << raw;
    std::string head = raw.substr(0, end + 2);
    EXPECT_EQ(statusLine(head), "HTTP/1.1 200 OK");
    EXPECT_EQ(header(head, "Content-Length"), "(none)");
    EXPECT_EQ(header(head, "Transfer-Encoding"), "(none)");
    EXPECT_EQ(header(head, "icy-metaint"), "16000");
    EXPECT_EQ(raw.substr(end + 4), "");
  }
  EXPECT_EQ(p.st.api("dj", {}, p.token).json()["total"], 0);

  Reply m3u = p.st.get("/canli.m3u", {{"Host", "radio.example:8000"}});
  EXPECT_EQ(m3u.status, 200);
  EXPECT_EQ(m3u.headers["Content-Type"], "audio/x-mpegurl; charset=utf-8");
  EXPECT_EQ(m3u.body, "#EXTM3U\r\n#EXTINF:-1,Test FM\r\nhttp://radio.example:8000/canli.mp3\r\n");
  // Through the tunnel, the scheme is the one its visitors use.
  Reply pls = p.st.get("/canli.pls", {{"Host", "abc.trycloudflare.com"}, {"X-Forwarded-Proto", "https"}});
  EXPECT_EQ(pls.status, 200);
  EXPECT_EQ(pls.headers["Content-Type"], "audio/x-scpls; charset=utf-8");
  EXPECT_EQ(pls.body, "[playlist]\r\nNumberOfEntries=1\r\nFile1=https://abc.trycloudflare.com/canli.mp3\r\n"
                      "Title1=Test FM\r\nLength1=-1\r\nVersion=2\r\n");
}

// Over HTTP/2 the same titles come in the same places when asked for.
TEST(PublicStream, Http2StreamsCarryTitlesWhenAsked) {
  PlayingStation p({.tls = true});
  H2Client client(p.st.port());
  int plain = client.get("/canli.mp3");
  int icy = client.request("GET", "/canli.mp3", nullptr, {{"icy-metadata", "1"}});
  ASSERT_TRUE(client.pumpUntil([&] { return client.streams()[icy].body.size() > 3 * (kMetaInt + 64); }, 10s));
  auto& s = client.streams()[icy];
  EXPECT_EQ(s.status, 200);
  bool metaint = false;
  for (const auto& [k, v] : s.headers) metaint = metaint || (k == "icy-metaint" && v == "16000");
  EXPECT_TRUE(metaint);
  IcyBody b = splitIcy(s.body);
  ASSERT_GE(b.blocks.size(), 3u);
  EXPECT_EQ(titleOf(b.blocks[0]), PlayingStation::kFirst);
  EXPECT_EQ(frameRun(b.audio).gaps, 0u);
  EXPECT_EQ(frameRun(client.streams()[plain].body).gaps, 0u);
}

// While live, the title is the track the console reports as audible, the
// show's title until it reports one; the status says the same as "np".
TEST(PublicStream, LiveTitlesComeFromTheConsole) {
  PlayingStation p;
  p.st.call("settings", {{"title", "Morning Show"}}, p.token);
  p.st.call("live", {{"live", true}}, p.token);
  std::int64_t gen = p.st.call("status")["gen"];
  std::atomic<bool> stop{false};
  // Console-shaped uploads: 48 kHz quarter seconds, four a second.
  std::thread console([&] {
    std::string piece = synthFrames(10, 0xFB, 0x94, 0x00);  // 48 kHz
    HeaderMap h{{"X-TVL-Token", p.token}, {"X-TVL-Gen", std::to_string(gen)}};
    while (!stop) {
      request(p.st.port(), "POST", "/api/ingest", piece, h);
      std::this_thread::sleep_for(240ms);
    }
  });
  RawConn conn(p.st.port());
  ASSERT_TRUE(conn.send("GET /canli.mp3 HTTP/1.1\r\nHost: x\r\nIcy-MetaData: 1\r\n\r\n"));
  auto titles = [&] {
    auto end = conn.got().find("\r\n\r\n");
    std::vector<std::string> out;
    if (end == std::string::npos) return out;
    for (const auto& t : splitIcy(conn.got().substr(end + 4)).blocks)
      if (!t.empty()) out.push_back(titleOf(t));
    return out;
  };
  conn.readUntil([&](const std::string&) { return !titles().empty(); }, 10s);
  ASSERT_FALSE(titles().empty());
  EXPECT_EQ(titles().back(), "Morning Show");
  EXPECT_EQ(p.st.call("status")["np"], "");

  nlohmann::json r = p.st.api("nowplaying", {{"t", "Deck A - Song \xC3\xA7"}}, p.token).json();
  EXPECT_EQ(r["np"], "Deck A - Song \xC3\xA7");
  conn.readUntil([&](const std::string&) { return titles().back() == "Deck A - Song \xC3\xA7"; }, 10s);
  EXPECT_EQ(titles().back(), "Deck A - Song \xC3\xA7");
  nlohmann::json st = p.st.call("status");
  EXPECT_EQ(st["np"], "Deck A - Song \xC3\xA7");
  EXPECT_EQ(st["title"], "Morning Show");  // the show keeps its name
  EXPECT_EQ(p.st.api("nowplaying", {{"t", "x"}}).status, 401);
  stop = true;
  console.join();

  // Off air, AutoDJ's track again, and the console's report is forgotten.
  p.st.call("live", {{"live", false}}, p.token);
  EXPECT_TRUE(eventually([&] {
    std::string np = p.st.call("status")["np"];
    return np == PlayingStation::kFirst || np == PlayingStation::kSecond;
  }, 5s));
  p.st.call("live", {{"live", true}}, p.token);
  EXPECT_EQ(p.st.call("status")["np"], "");
}

// ---- real players

struct PlayerRun {
  std::string name;  // as the broadcaster's list shows it
  std::vector<std::string> args;
  std::function<std::string(Process&)> title;  // the title the player reports
  std::function<double()> decodedSeconds;
  double most = 5.0;  // seconds decoded at most
  std::unique_ptr<Process> proc;
  int status = -1;
};

// The playing time of a WAV file, from its header's byte rate and the size
// of its data (a player that stops abruptly may leave the size unset: the
// rest of the file then counts).
double wavSeconds(const std::string& path) {
  std::string w = readFile(path);
  if (w.size() < 44 || w.compare(0, 4, "RIFF") != 0) return 0;
  auto le32 = [&](std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(w[at])) | std::uint32_t(static_cast<unsigned char>(w[at + 1])) << 8 |
           std::uint32_t(static_cast<unsigned char>(w[at + 2])) << 16 |
           std::uint32_t(static_cast<unsigned char>(w[at + 3])) << 24;
  };
  std::uint32_t byteRate = 0;
  for (std::size_t at = 12; at + 8 <= w.size();) {
    std::string id = w.substr(at, 4);
    std::uint32_t size = le32(at + 4);
    if (id == "fmt " && at + 20 <= w.size()) byteRate = le32(at + 16);
    if (id == "data") {
      std::size_t data = std::min<std::size_t>(w.size() - at - 8, size == 0 || size == 0xFFFFFFFF ? SIZE_MAX : size);
      return byteRate ? double(data) / byteRate : 0;
    }
    at += 8 + size + (size & 1);
  }
  return 0;
}

std::string lineAfter(const std::string& text, const std::string& marker) {
  auto at = text.find(marker);
  if (at == std::string::npos) return "";
  at += marker.size();
  return text.substr(at, text.find('\n', at) - at);
}

TEST(RealPlayers, EachDecodesThePublicAddressAndShowsTheTitle) {
  PlayingStation p;
  std::string dir = makeTempDir();
  // VLC refuses to run as root: it plays as nobody, into a folder it may write.
  ::chmod(dir.c_str(), 0777);
  std::string url = "http://127.0.0.1:" + std::to_string(p.st.port()) + "/canli.mp3";
  std::string m3u = "http://127.0.0.1:" + std::to_string(p.st.port()) + "/canli.m3u";
  auto either = [](const std::string& t) { return t == PlayingStation::kFirst || t == PlayingStation::kSecond; };

  std::vector<PlayerRun> runs;
  runs.push_back({"mpv",
                  {"--no-config", "--no-video", "--input-terminal=no", "--ao=pcm", "--ao-pcm-file=" + dir + "/mpv.wav",
                   "--length=3", url},
                  [](Process& pr) { return lineAfter(pr.out(), " icy-title: "); },
                  [dir] { return wavSeconds(dir + "/mpv.wav"); }});
  runs.push_back({"mpv",  // the playlist names the address
                  {"--no-config", "--no-video", "--input-terminal=no", "--ao=pcm",
                   "--ao-pcm-file=" + dir + "/mpv-m3u.wav", "--length=3", m3u},
                  [](Process& pr) { return lineAfter(pr.out(), " icy-title: "); },
                  [dir] { return wavSeconds(dir + "/mpv-m3u.wav"); }});
  runs.push_back({"FFmpeg",
                  {"-hide_banner", "-nostdin", "-i", url, "-t", "3", "-y", dir + "/ffmpeg.wav"},
                  [](Process& pr) { return lineAfter(pr.err(), "StreamTitle     : "); },
                  [dir] { return wavSeconds(dir + "/ffmpeg.wav"); }});
  runs.push_back({"mpg123",
                  {"-v", "-n", "120", "-w", dir + "/mpg123.wav", url},
                  [](Process& pr) {
                    std::string t = lineAfter(pr.err(), "ICY-META: StreamTitle='");
                    return t.substr(0, t.find("';"));
                  },
                  [dir] { return wavSeconds(dir + "/mpg123.wav"); }});
  runs.push_back({"VLC 3.0",
                  {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/cvlc", "-vv", "--no-one-instance",
                   "--play-and-exit", "--run-time=3",
                   "--sout=#transcode{acodec=s16l,channels=2,samplerate=44100}:std{access=file,mux=wav,dst=" + dir +
                       "/vlc.wav}",
                   url},
                  [](Process& pr) { return lineAfter(pr.err(), "New Icy-Title="); },
                  [dir] { return wavSeconds(dir + "/vlc.wav"); }});
  fs::create_directories(dir + "/rip");
  runs.push_back({"Streamripper",
                  {url, "-d", dir + "/rip", "-l", "3", "-A", "-a", "rip.mp3", "--quiet", "--codeset-metadata=UTF-8",
                   "--codeset-id3=UTF-8", "--codeset-filesys=UTF-8"},
                  [dir](Process&) {
                    std::string cue = readFile(dir + "/rip/rip.cue");
                    std::string performer = lineAfter(cue, "PERFORMER \""), title = lineAfter(cue, "TITLE \"");
                    return performer.substr(0, performer.find('"')) + " - " + title.substr(0, title.find('"'));
                  },
                  [dir] { return frameRun(readFile(dir + "/rip/rip.mp3")).seconds; },
                  // three seconds of the stream as it comes, after what the station holds for newcomers
                  7.5});
  const std::map<std::string, std::string> programs = {
      {"mpv", "/usr/bin/mpv"}, {"FFmpeg", "/usr/bin/ffmpeg"}, {"mpg123", "/usr/bin/mpg123"},
      {"VLC 3.0", "/usr/bin/setpriv"}, {"Streamripper", "/usr/bin/streamripper"}};

  // All at once, as listeners would; the broadcaster's list shows each by
  // its player's name while it plays.
  std::set<std::string> seen;
  for (PlayerRun& r : runs)
    r.proc = std::make_unique<Process>(programs.at(r.name), r.args,
                                       std::vector<std::string>{"HOME=" + dir, "LANG=C.UTF-8"});
  std::vector<std::thread> waiters;
  for (PlayerRun& r : runs) waiters.emplace_back([&r] { r.status = r.proc->wait(30s); });
  std::atomic<int> done{0};
  std::thread watcher([&] {
    while (done < int(runs.size())) {
      nlohmann::json dj = p.st.api("dj", {}, p.token).json();
      for (const auto& row : dj["list"])
        if (row["player"] == true && row["listening"] == true) seen.insert(row["name"].get<std::string>());
      std::this_thread::sleep_for(50ms);
    }
  });
  for (auto& w : waiters) {
    w.join();
    ++done;
  }
  watcher.join();

  for (PlayerRun& r : runs) {
    SCOPED_TRACE(r.name + " " + r.args.back());
    EXPECT_EQ(r.status, 0) << r.proc->err().substr(0, 2000);
    double secs = r.decodedSeconds();
    EXPECT_GE(secs, 2.5);
    EXPECT_LE(secs, r.most);
    std::string title = r.title(*r.proc);
    EXPECT_TRUE(either(title)) << "title: " << title;
    std::printf("  %-12s %.2f s decoded, title \"%s\"\n", r.name.c_str(), secs, title.c_str());
    EXPECT_TRUE(seen.count(r.name)) << "not in the list";
  }
  // streamripper's file is the stream's audio: whole frames, no chunk lines.
  FrameRun rip = frameRun(readFile(dir + "/rip/rip.mp3"));
  EXPECT_EQ(rip.gaps, 0u);
  // Every player's record went with its stream.
  EXPECT_TRUE(eventually([&] { return p.st.api("dj", {}, p.token).json()["total"] == 0; }));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tvltest
