// The station through its hand-overs, as real players hear it from the
// public address: AutoDJ (a 44.1 kHz track), then a live broadcast of
// console-shaped pieces (made from 48 kHz sound, as the console's audio
// context runs, and encoded in the station's format), then AutoDJ again,
// resuming its track. mpv, ffmpeg, mpg123 and VLC listen all the way
// through: each decodes as much audio as the wall clock ran, within a
// second, with no silence over a second, and the title follows the air
// where the player shows it. The run lasts 75 s; TVL_HANDOVER_SECONDS sets
// another length (180 for three minutes).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "autodj/adj_support.h"
#include "relay/live_source.h"
#include "support/eventually.h"
#include "support/id3_maker.h"
#include "support/process.h"

namespace tvltest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kTrack = "Day Artist - Long Track";
const std::string kShow = "Evening Show";

// Whole seconds of the run: a third AutoDJ, a third live, a third AutoDJ.
int runSeconds() {
  const char* v = std::getenv("TVL_HANDOVER_SECONDS");
  int n = v ? std::atoi(v) : 0;
  return n >= 15 ? n : 75;
}

// The broadcast's sound: a tone made at 48 kHz, encoded as the console
// does (44.1 kHz joint stereo, 128 kbit/s, no tag), in quarter seconds.
std::vector<std::string> livePieces(double seconds) {
  std::string dir = makeTempDir();
  std::string wav = dir + "/live.wav", mp3 = dir + "/live.mp3";
  std::string cmd = "sox -n -r 48000 -c 2 " + wav + " synth " + std::to_string(seconds) +
                    " sine 660 gain -6 && lame --quiet -t -m j -b 128 --resample 44.1 " + wav + " " + mp3;
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("could not make " + mp3);
  std::vector<std::string> pieces = quarterSeconds(readFile(mp3));
  fs::remove_all(dir);
  return pieces;
}

// A WAV file's playing time and its longest run of silence (50 ms windows
// whose loudest sample stays under -50 dBFS), in seconds.
struct Decoded {
  double seconds = 0;
  double longestSilence = 0;
};

Decoded decodedWav(const std::string& path) {
  Decoded d;
  std::string w = readFile(path);
  if (w.size() < 44 || w.compare(0, 4, "RIFF") != 0) return d;
  auto le = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(w[at + std::size_t(i)]);
    return v;
  };
  std::uint32_t tag = 0, rate = 0, channels = 0, bits = 0;
  for (std::size_t at = 12; at + 8 <= w.size();) {
    std::string id = w.substr(at, 4);
    std::uint32_t size = le(at + 4, 4);
    if (id == "fmt " && at + 24 <= w.size()) {
      tag = le(at + 8, 2);
      channels = le(at + 10, 2);
      rate = le(at + 12, 4);
      bits = le(at + 22, 2);
    }
    if (id == "data") {
      // 16-bit integers, or 32-bit floats (mpv writes those).
      bool isFloat = tag == 3 || (tag == 0xFFFE && bits == 32);
      if (!(bits == 16 || (bits == 32 && isFloat)) || !rate || !channels) return d;
      const std::size_t bytes = bits / 8;
      // A player stopped by a signal may leave the size unset: the rest counts.
      std::size_t n = std::min<std::size_t>(w.size() - at - 8, size == 0 || size == 0xFFFFFFFF ? SIZE_MAX : size);
      const char* p = w.data() + at + 8;
      std::size_t frames = n / (bytes * channels), window = rate / 20;
      d.seconds = double(frames) / rate;
      double run = 0;
      for (std::size_t f = 0; f + window <= frames; f += window) {
        double peak = 0;
        for (std::size_t i = f * channels; i < (f + window) * channels; ++i) {
          double v;
          if (bytes == 2) {
            v = std::int16_t(std::uint16_t(static_cast<unsigned char>(p[2 * i])) |
                             std::uint16_t(static_cast<unsigned char>(p[2 * i + 1])) << 8) / 32768.0;
          } else {
            float x;
            std::memcpy(&x, p + 4 * i, 4);
            v = x;
          }
          peak = std::max(peak, std::abs(v));
        }
        run = peak < 0.00316 ? run + 0.05 : 0;  // -50 dBFS
        d.longestSilence = std::max(d.longestSilence, run);
      }
      return d;
    }
    at += 8 + size + (size & 1);
  }
  return d;
}

// Every title a player reported, in order, with repeats of the same one
// folded together.
std::vector<std::string> titlesAfter(const std::string& text, const std::string& marker, const std::string& end) {
  std::vector<std::string> out;
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    at += marker.size();
    std::size_t stop = text.find('\n', at);
    std::string t = text.substr(at, stop - at);
    if (!end.empty()) t = t.substr(0, t.find(end));
    if (out.empty() || out.back() != t) out.push_back(t);
  }
  return out;
}

struct Player {
  std::string name, program;
  std::vector<std::string> args;
  std::string wav;
  // The titles the player showed; nothing when it shows only the first.
  std::function<std::vector<std::string>(Process&)> titles;
  bool showsChanges = true;
  std::unique_ptr<Process> proc;
  double wall = 0;  // seconds from the start of the air to the player's exit
};

TEST(HandOvers, AutoDjLiveAutoDjInEveryPlayer) {
  const int total = runSeconds();
  const auto part = std::chrono::seconds(total / 3);
  const double partSeconds = double(total / 3);

  // A library of one long 44.1 kHz track with its tags, laid out as a
  // station that ran before would have left it.
  std::string data = makeTempDir();
  fs::create_directories(data + "/music");
  writeFile(data + "/music/LONGxONE.mp3",
            id3Tag(3, id3Frame(3, "TIT2", id3Text8(0, "Long Track")) + id3Frame(3, "TPE1", id3Text8(0, "Day Artist"))) +
                lameTrack(2 * partSeconds + 10, 44100, 2, 128, 440));
  nlohmann::ordered_json lib = {{"on", false},
                                {"tracks",
                                 {{{"id", "LONG-ONE"}, {"f", "LONGxONE.mp3"}, {"n", "long"}, {"d", 2 * partSeconds + 10},
                                   {"t", "Long Track"}, {"a", "Day Artist"}, {"fmt", true}}}},
                                {"cur", "LONG-ONE"}};
  writeFile(data + "/autodj.json", lib.dump(2));
  const std::vector<std::string> pieces = livePieces(partSeconds + 5);

  TestStationOptions o;
  o.dataDir = data;
  TestStation st(o);
  std::string token = st.setUp();
  st.call("settings", {{"approval", false}, {"title", kShow}, {"mode", "muzik"}}, token);

  // VLC refuses to run as root: it plays as nobody, into a folder it may write.
  std::string out = makeTempDir();
  ::chmod(out.c_str(), 0777);
  std::string url = "http://127.0.0.1:" + std::to_string(st.port()) + "/canli.mp3";
  std::vector<Player> players;
  players.push_back({"mpv", "/usr/bin/mpv",
                     // Its demuxer thread, racing ahead of a file output, reports
                     // only the first title; without it every change shows.
                     {"--no-config", "--no-video", "--input-terminal=no", "--quiet", "--demuxer-thread=no", "--ao=pcm",
                      "--ao-pcm-file=" + out + "/mpv.wav", url},
                     out + "/mpv.wav", [](Process& p) { return titlesAfter(p.out(), " icy-title: ", ""); }});
  players.push_back({"ffmpeg", "/usr/bin/ffmpeg", {"-hide_banner", "-nostdin", "-i", url, "-y", out + "/ffmpeg.wav"},
                     out + "/ffmpeg.wav", [](Process& p) { return titlesAfter(p.err(), "StreamTitle     : ", ""); },
                     false});
  players.push_back({"mpg123", "/usr/bin/mpg123", {"-v", "-w", out + "/mpg123.wav", url}, out + "/mpg123.wav",
                     [](Process& p) { return titlesAfter(p.err(), "ICY-META: StreamTitle='", "';"); }});
  players.push_back(
      {"VLC", "/usr/bin/setpriv",
       {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/cvlc", "-vv", "--no-one-instance",
        "--sout=#transcode{acodec=s16l,channels=2,samplerate=44100}:std{access=file,mux=wav,dst=" + out + "/vlc.wav}",
        url},
       out + "/vlc.wav", [](Process& p) { return titlesAfter(p.err(), "New Icy-Title=", ""); }});
  for (Player& p : players)
    p.proc = std::make_unique<Process>(p.program, p.args, std::vector<std::string>{"HOME=" + out, "LANG=C.UTF-8"});
  // Until a point in time, with the players' output read as it comes: a
  // full pipe would stop a player.
  auto passUntil = [&](Clock::time_point until) {
    do {
      for (Player& p : players) {
        p.proc->out();
        p.proc->err();
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(20ms, std::max<Clock::duration>(until - Clock::now(), 0ms)));
    } while (Clock::now() < until);
  };
  // All four tuned in (nothing on the air yet) before the clock starts.
  ASSERT_TRUE(eventually([&] {
    passUntil(Clock::now());
    return st.call("status")["listeners"] == 4;
  }, 20s));

  const auto t0 = Clock::now();
  ASSERT_EQ(st.api("adj", {{"on", true}}, token).status, 200);
  passUntil(t0 + part);

  // Live: the console's pieces, paced against the clock as its encoder
  // makes them.
  std::int64_t gen = st.call("live", {{"live", true}}, token)["gen"];
  HeaderMap h{{"X-TVL-Token", token}, {"X-TVL-Gen", std::to_string(gen)}};
  auto anchor = Clock::now();
  for (const std::string& piece : pieces) {
    if (anchor >= t0 + 2 * part) break;
    ASSERT_EQ(request(st.port(), "POST", "/api/ingest", piece, h).json()["live"], true);
    double secs = 0;
    for (const tvl::mp3Frame& f : tvl::mp3Frames(piece)) secs += f.dur;
    anchor += std::chrono::nanoseconds(std::int64_t(secs * 1e9));
    passUntil(anchor);
  }
  st.call("live", {{"live", false}}, token);
  passUntil(t0 + 3 * part);
  // Stopped as a listener would stop them. A player decodes what arrives
  // until it has gone, so its wall-clock time ends when it exits (mpv may
  // take a while over a long run: it gets SIGTERM after 5 s, SIGKILL
  // after 10 s).
  for (Player& p : players) p.proc->signal(SIGINT);
  const auto asked = Clock::now();
  int signals = 0;
  for (;;) {
    bool running = false;
    for (Player& p : players) {
      if (p.wall > 0) continue;
      if (p.proc->wait(1ms) != -1) p.wall = std::chrono::duration<double>(Clock::now() - t0).count();
      else running = true;
    }
    if (!running) break;
    if (signals < 2 && Clock::now() - asked > (signals + 1) * 5s) {
      ++signals;
      for (Player& p : players)
        if (p.wall == 0) p.proc->signal(signals == 1 ? SIGTERM : SIGKILL);
    }
  }

  for (Player& p : players) {
    SCOPED_TRACE(p.name);
    Decoded d = decodedWav(p.wav);
    EXPECT_NEAR(d.seconds, p.wall, 1.0);
    EXPECT_LE(d.longestSilence, 1.0);
    std::vector<std::string> titles = p.titles(*p.proc);
    EXPECT_FALSE(titles.empty()) << p.proc->out() << p.proc->err();
    if (titles.empty()) continue;
    // Before AutoDJ starts the stream is named after the station; the title
    // then follows the air: the track, the show, the track again.
    if (titles.front() == "Test FM") titles.erase(titles.begin());
    if (p.showsChanges)
      EXPECT_EQ(titles, (std::vector<std::string>{kTrack, kShow, kTrack})) << p.proc->out().substr(0, 3000);
    else
      EXPECT_TRUE(titles.front() == kTrack || titles.front() == "Test FM") << titles.front();
    std::cout << p.name << ": decoded " << d.seconds << " s of " << p.wall << " s, longest silence "
              << d.longestSilence << " s\n";
  }
  fs::remove_all(out);
  fs::remove_all(data);
}

}  // namespace
}  // namespace tvltest
