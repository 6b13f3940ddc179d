// Debian's Icecast as a relay of the station, all on loopback: Icecast's own
// <relay> pulls "/relay.mp3" with the credential the console made, a live
// broadcast goes up in MP3 pieces, and a listener of Icecast's mount gets
// the station's bytes in order. Revoking the credential ends the pull.
#include <gtest/gtest.h>

#include <atomic>
#include <shared_mutex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "relay/audio_state.h"
#include "relay/mp3scan.h"
#include "live_source.h"
#include "relay_fixture.h"
#include "support/process.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {

const char* kIcecast = "/usr/bin/icecast2";

// The station the relay pulls from, and the credential it pulls with.
struct RelayOrigin {
  int stationPort;
  std::string user, password;
};

// Icecast's configuration: loopback only, its own log and pid files in dir,
// run as the current user (no chroot, no change of owner), and one relay of
// the station's feed, pulled at once and without metadata.
std::string icecastConfig(const std::string& dir, int port, const RelayOrigin& r) {
  std::ostringstream x;
  x << "<icecast>\n"
    << "  <location>loopback</location>\n  <admin>test@localhost</admin>\n"
    << "  <limits><clients>20</clients><sources>4</sources><source-timeout>10</source-timeout>"
       "<header-timeout>15</header-timeout><burst-size>65536</burst-size></limits>\n"
    << "  <authentication><source-password>source-unused-" << port << "</source-password>"
       "<relay-password>relay-unused-" << port << "</relay-password><admin-user>admin</admin-user>"
       "<admin-password>admin-unused-" << port << "</admin-password></authentication>\n"
    << "  <hostname>127.0.0.1</hostname>\n"
    << "  <listen-socket><port>" << port << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
    << "  <relay>\n"
    << "    <server>127.0.0.1</server>\n    <port>" << r.stationPort << "</port>\n"
    << "    <mount>/relay.mp3</mount>\n    <local-mount>/radio.mp3</local-mount>\n"
    << "    <username>" << r.user << "</username>\n    <password>" << r.password << "</password>\n"
    << "    <on-demand>0</on-demand>\n    <relay-shoutcast-metadata>0</relay-shoutcast-metadata>\n"
    << "  </relay>\n"
    << "  <fileserve>0</fileserve>\n"
    << "  <paths><basedir>/usr/share/icecast2</basedir><logdir>" << dir << "</logdir><pidfile>" << dir
    << "/icecast.pid</pidfile><webroot>/usr/share/icecast2/web</webroot>"
       "<adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
    << "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel>"
       "</logging>\n"
    << "  <security><chroot>0</chroot></security>\n"
    << "</icecast>\n";
  return x.str();
}

int relayPulls(tvl::Server& s) {
  std::shared_lock lk(s.audio.audioMu);
  return int(s.audio.subs.size());
}

}  // namespace

TEST(IcecastRelay, ListenerOfTheRelayGetsTheStationsBytesInOrderUntilRevoked) {
  for (const char* tool : {"sox", "lame"})
    if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  if (!std::filesystem::exists(kIcecast)) GTEST_SKIP() << "icecast2 is not installed";

  std::string dir = makeTempDir();
  std::string wav = dir + "/noise.wav", mp3 = dir + "/noise.mp3";
  // Noise: no two frames alike, so bytes found in order were sent in order.
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 40 whitenoise vol 0.3").c_str()), 0);
  ASSERT_EQ(std::system(("lame --silent -b 128 " + wav + " " + mp3).c_str()), 0);
  std::string file = readFile(mp3);
  std::vector<std::string> pieces = quarterSeconds(file);
  ASSERT_GE(pieces.size(), 100u);
  // The broadcast plays the file again and again, so what a listener may
  // get is any run of the file played twice in a row.
  std::string sent = file + file;

  OnAir a;
  Reply key = a.st.api("relaykey", {{"op", "create"}}, a.token);
  ASSERT_EQ(key.status, 200) << key.body;
  RelayOrigin origin{a.st.port(), key.json()["user"], key.json()["password"]};

  // The broadcast goes on while Icecast starts, connects and serves.
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> posted{0};
  std::thread feeder([&] {
    for (std::size_t i = 0; !stop; ++i) {
      a.post(pieces[i % pieces.size()]);
      posted = i + 1;
      std::this_thread::sleep_for(120ms);  // about twice real time
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop = true;
      if (t.joinable()) t.join();
    }
  } join{stop, feeder};

  int icePort = freePort();
  std::string iceDir = dir + "/icecast";
  std::filesystem::create_directory(iceDir);
  std::string cfg = iceDir + "/icecast.xml";
  std::ofstream(cfg) << icecastConfig(iceDir, icePort, origin);
  // Icecast refuses to run as root: there it runs as nobody, in a folder
  // of its own.
  std::string program = kIcecast;
  std::vector<std::string> args = {"-c", cfg};
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
    ASSERT_EQ(::chown(iceDir.c_str(), 65534, 65534), 0);
    program = "/usr/bin/setpriv";
    args = {"--reuid=65534", "--regid=65534", "--clear-groups", kIcecast, "-c", cfg};
  }
  Process ice(program, args);
  auto iceLog = [&] { return readFile(iceDir + "/error.log"); };

  // Icecast's relay pulls the feed; it is no listener.
  ASSERT_TRUE(eventually([&] { return relayPulls(a.srv()) == 1; }, 30000ms)) << iceLog();
  EXPECT_EQ(a.st.api("status").json()["listeners"], 0);

  // A listener of Icecast's mount.
  std::unique_ptr<Stream> listener;
  ASSERT_TRUE(eventually(
      [&] {
        listener = std::make_unique<Stream>(icePort, "/radio.mp3");
        return listener->status() == 200;
      },
      30000ms))
      << iceLog();
  const std::size_t want = 64 * 1024;  // about 4 s of audio
  std::string got = listener->readAtLeast(want, 30s);
  ASSERT_GE(got.size(), want) << "posted " << posted << " pieces\n" << iceLog();
  ASSERT_LE(got.size(), file.size());
  // Every byte the listener got is the station's, in the station's order.
  EXPECT_NE(sent.find(got), std::string::npos) << "Icecast's listener got bytes the station did not send in this order";

  // Revoked: the pull ends at once, Icecast's attempts to pull again are
  // refused, and its mount goes away while the broadcast goes on.
  ASSERT_EQ(a.st.api("relaykey", {{"op", "revoke"}}, a.token).status, 200);
  EXPECT_TRUE(eventually([&] { return relayPulls(a.srv()) == 0; }, 5000ms));
  EXPECT_TRUE(listener->waitEnd(20s)) << iceLog();
  EXPECT_TRUE(eventually([&] { return Stream(icePort, "/radio.mp3").status() != 200; }, 20000ms));
  EXPECT_EQ(relayPulls(a.srv()), 0);

  stop = true;
  ice.signal(SIGTERM);
  ice.wait(10000ms);
  std::filesystem::remove_all(dir);
}
