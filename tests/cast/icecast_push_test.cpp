// The station as a source client of Debian's Icecast, all on loopback: the
// console's relay card sets up a target, the station pushes every chunk it
// takes in, a listener of Icecast's mount gets the station's bytes in
// order, the title follows what is on the air, a wrong password shows an
// error and is tried again, a server that goes away and comes back is
// reconnected, and TLS works where the server offers it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "relay/live_source.h"
#include "relay/relay_fixture.h"
#include "support/process.h"

using namespace tvltest;
using namespace std::chrono_literals;

namespace {

const char* kIcecast = "/usr/bin/icecast2";

struct IceOptions {
  int port = 0;      // plain listen socket
  int tlsPort = 0;   // a TLS listen socket too, when not 0
  std::string pem;   // certificate and key for it
  std::string sourcePassword = "hackme-source";
};

// The status of a GET, 0 when nothing answers.
int statusOf(int port, const std::string& path) {
  try {
    return Stream(port, path).status();
  } catch (const std::exception&) {
    return 0;
  }
}

std::string iceConfig(const std::string& dir, const IceOptions& o) {
  std::ostringstream x;
  x << "<icecast>\n  <location>loopback</location>\n  <admin>test@localhost</admin>\n"
    << "  <limits><clients>20</clients><sources>4</sources><source-timeout>10</source-timeout>"
       "<header-timeout>2</header-timeout><burst-size>0</burst-size></limits>\n"
    << "  <authentication><source-password>" << o.sourcePassword << "</source-password>"
       "<admin-user>admin</admin-user><admin-password>admin-unused</admin-password></authentication>\n"
    << "  <hostname>127.0.0.1</hostname>\n"
    << "  <listen-socket><port>" << o.port << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n";
  if (o.tlsPort)
    x << "  <listen-socket><port>" << o.tlsPort << "</port><bind-address>127.0.0.1</bind-address><ssl>1</ssl>"
      << "</listen-socket>\n";
  x << "  <mount><mount-name>/push.mp3</mount-name><charset>UTF-8</charset></mount>\n"
    << "  <fileserve>1</fileserve>\n"
    << "  <paths><basedir>/usr/share/icecast2</basedir><logdir>" << dir << "</logdir><pidfile>" << dir
    << "/icecast.pid</pidfile><webroot>/usr/share/icecast2/web</webroot>"
       "<adminroot>/usr/share/icecast2/admin</adminroot>";
  if (!o.pem.empty()) x << "<ssl-certificate>" << o.pem << "</ssl-certificate>";
  x << "</paths>\n"
    << "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel>"
       "</logging>\n  <security><chroot>0</chroot></security>\n</icecast>\n";
  return x.str();
}

// Icecast on loopback in a folder of its own; as root it runs as nobody.
class Icecast {
 public:
  Icecast(const std::string& parent, IceOptions o) : o_(std::move(o)) {
    dir_ = parent + "/ice" + std::to_string(o_.port);
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ + "/icecast.xml") << iceConfig(dir_, o_);
    if (::geteuid() == 0) {
      ::chmod(parent.c_str(), 0711);
      ::chown(dir_.c_str(), 65534, 65534);
      if (!o_.pem.empty()) ::chown(o_.pem.c_str(), 65534, 65534);
    }
    start();
  }
  ~Icecast() { stop(); }
  void start() {
    // Under a busy parallel suite Debian's Icecast now and then starts
    // without serving its port (its log says nothing, no socket listens):
    // such a start is given up and made again.
    for (int attempt = 0; attempt < 3 && !up_; ++attempt) {
      if (p_) stop();
      std::string cfg = dir_ + "/icecast.xml";
      if (::geteuid() == 0)
        p_ = std::make_unique<Process>("/usr/bin/setpriv", std::vector<std::string>{"--reuid=65534", "--regid=65534",
                                                                                    "--clear-groups", kIcecast, "-c", cfg});
      else
        p_ = std::make_unique<Process>(kIcecast, std::vector<std::string>{"-c", cfg});
      // Up when its port answers.
      up_ = eventually([&] { return statusOf(o_.port, "/status-json.xsl") == 200; }, 5000ms);
    }
  }
  bool up() const { return up_; }
  // Debian's Icecast 2.4.4 now and then dies of a segmentation fault (the
  // kernel log shows it) soon after it refused a source or a handshake; the
  // station then rightly sees a server that is gone. A server that died so
  // is started again on its port, so the test goes on about the station,
  // and the number of such restarts is told at the end.
  void reviveIfCrashed() {
    if (!p_ || p_->wait(0ms) != 128 + SIGSEGV) return;
    ++revived_;
    p_.reset();
    up_ = false;
    start();
  }
  int revived() const { return revived_; }
  void stop() {
    up_ = false;
    if (!p_) return;
    p_->signal(SIGTERM);
    p_->wait(10000ms);
    p_.reset();
  }
  std::string log() {
    std::string who = "/tmp/tvl-ss-" + std::to_string(::getpid());
    std::system(("ss -tanp 2>/dev/null | grep -E ':" + std::to_string(o_.port) + "\\b' > " + who).c_str());
    std::string out = readFile(dir_ + "/error.log") + "\nsockets:\n" + readFile(who);
    if (p_) out += "\nexit: " + std::to_string(p_->wait(0ms)) + "\nstderr: " + p_->err() + "\nstdout: " + p_->out();
    std::filesystem::remove(who);
    return out;
  }
  // The title of the mount as Icecast shows it; empty when there is none.
  std::string title() {
    Reply r;
    try {
      r = request(o_.port, "GET", "/status-json.xsl", "", {});
    } catch (const std::exception&) {
      return "";
    }
    if (r.status != 200) return "";
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    if (j.is_discarded()) return "";
    auto src = j["icestats"]["source"];
    if (src.is_array()) src = src[0];
    return src.is_object() && src.contains("title") && src["title"].is_string() ? src["title"].get<std::string>() : "";
  }

 private:
  IceOptions o_;
  std::string dir_;
  std::unique_ptr<Process> p_;
  bool up_ = false;
  int revived_ = 0;
};

// The first target's row in the console's poll.
nlohmann::json castRow(OnAir& a) {
  auto j = a.st.api("dj", {}, a.token).json();
  return j["icecast"].empty() ? nlohmann::json() : j["icecast"][0];
}
bool castState(OnAir& a, const std::string& state) { return castRow(a).value("state", "") == state; }
// The same while a crashed Icecast is started again.
nlohmann::json castRow(OnAir& a, Icecast& ice) {
  ice.reviveIfCrashed();
  return castRow(a);
}
bool castState(OnAir& a, Icecast& ice, const std::string& state) {
  return castRow(a, ice).value("state", "") == state;
}
void tellRevivals(const Icecast& ice) {
  if (ice.revived()) std::cout << "Icecast died and was started again " << ice.revived() << " time(s)\n";
}

TestStationOptions quickRetries() {
  TestStationOptions o;
  o.timing.castRetry = 100ms;
  o.timing.castRetryCap = 400ms;
  return o;
}

// The broadcast: noise (no two frames alike), posted about twice real time.
struct Broadcast {
  explicit Broadcast(OnAir& a, const std::string& dir) {
    std::string wav = dir + "/noise.wav", mp3 = dir + "/noise.mp3";
    ok = std::system(("sox -n -r 48000 -c 2 -b 16 " + wav + " synth 40 whitenoise vol 0.3").c_str()) == 0 &&
         std::system(("lame --silent -b 128 " + wav + " " + mp3).c_str()) == 0;
    file = readFile(mp3);
    pieces = quarterSeconds(file);
    feeder = std::thread([this, &a] {
      for (std::size_t i = 0; !stop; ++i) {
        a.post(pieces[i % pieces.size()]);
        std::this_thread::sleep_for(120ms);
      }
    });
  }
  ~Broadcast() {
    stop = true;
    feeder.join();
  }
  bool ok = false;
  std::string file;
  std::vector<std::string> pieces;
  std::atomic<bool> stop{false};
  std::thread feeder;
};

bool haveTools() { return haveTool("sox") && haveTool("lame") && std::filesystem::exists(kIcecast); }

}  // namespace

TEST(IcecastPush, ListenerOfTheMountGetsTheStationsBytesAndTitleThroughBadPasswordAndRestart) {
  if (!haveTools()) GTEST_SKIP() << "sox, lame or icecast2 is not installed";
  std::string dir = makeTempDir();
  OnAir a(quickRetries());
  Broadcast b(a, dir);
  ASSERT_TRUE(b.ok);
  IceOptions io;
  io.port = freePortToRestartOn();  // it is stopped and started again
  Icecast ice(dir, io);
  ASSERT_TRUE(ice.up()) << ice.log();

  // A wrong password: the card shows the refusal, and it is tried again.
  nlohmann::json target = {{"host", "127.0.0.1"}, {"port", io.port}, {"mount", "push.mp3"},
                           {"password", "wrong-one"}, {"tls", "off"}};
  Reply set = a.st.api("icecast", {{"targets", {target}}}, a.token);
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.json()["targets"][0]["mount"], "/push.mp3");
  EXPECT_EQ(set.json()["targets"][0]["user"], "source");
  ASSERT_TRUE(eventually([&] {
    nlohmann::json row = castRow(a, ice);
    return row.value("errors", 0) >= 2 && row["err"] == "login";
  }, 15000ms)) << castRow(a) << ice.log();
  EXPECT_EQ(castRow(a)["state"], "error");

  // The right password; the stored target keeps its id. It is in the
  // settings file, never in an answer.
  std::string id = set.json()["targets"][0]["id"];
  target["id"] = id;
  target["password"] = io.sourcePassword;
  set = a.st.api("icecast", {{"targets", {target}}}, a.token);
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.json()["targets"][0]["id"], id);
  EXPECT_EQ(set.body.find(io.sourcePassword), std::string::npos);
  EXPECT_NE(readFile(a.st.dataDir() + "/settings.json").find(io.sourcePassword), std::string::npos);
  ASSERT_TRUE(eventually([&] { return castState(a, ice, "on"); }, 15000ms)) << castRow(a) << ice.log();
  EXPECT_EQ(a.st.api("dj", {}, a.token).body.find(io.sourcePassword), std::string::npos);
  // An empty password keeps the stored one: the link is not even renewed.
  target["password"] = "";
  ASSERT_EQ(a.st.api("icecast", {{"targets", {target}}}, a.token).status, 200);
  EXPECT_TRUE(castState(a, "on"));

  // Icecast's listener gets the station's bytes in the station's order.
  std::string sent = b.file + b.file;
  auto listen = [&](std::size_t want) {
    eventually([&] { return statusOf(io.port, "/push.mp3") == 200; }, 15000ms);
    Stream l(io.port, "/push.mp3");
    return l.readAtLeast(want, 20s);
  };
  std::string got = listen(48 * 1024);
  ASSERT_GE(got.size(), 48u * 1024) << ice.log();
  EXPECT_NE(sent.find(got), std::string::npos) << "Icecast's listener got bytes the station did not send in this order";

  // The mount's title follows what is on the air.
  ASSERT_EQ(a.st.api("nowplaying", {{"t", "Ärtist – Sång"}}, a.token).status, 200);
  EXPECT_TRUE(eventually([&] { return ice.title() == "Ärtist – Sång"; }, 10000ms)) << ice.title();

  // The server goes away and comes back: the link reconnects by itself.
  ice.stop();
  ASSERT_TRUE(eventually([&] { return !castState(a, "on"); }, 10000ms));
  ice.start();
  ASSERT_TRUE(ice.up()) << ice.log();
  ASSERT_TRUE(eventually([&] { return castState(a, ice, "on"); }, 15000ms)) << castRow(a) << ice.log();
  got = listen(16 * 1024);
  ASSERT_GE(got.size(), 16u * 1024);
  EXPECT_NE(sent.find(got), std::string::npos);
  EXPECT_TRUE(eventually([&] { return ice.title() == "Ärtist – Sång"; }, 10000ms)) << ice.title();

  // Removed: the source goes off Icecast.
  ASSERT_EQ(a.st.api("icecast", {{"targets", nlohmann::json::array()}}, a.token).status, 200);
  EXPECT_TRUE(eventually([&] { return statusOf(io.port, "/push.mp3") != 200; }, 10000ms));
  tellRevivals(ice);
  std::filesystem::remove_all(dir);
}

TEST(IcecastPush, TlsWhereTheServerOffersIt) {
  if (!haveTools() || !haveTool("openssl")) GTEST_SKIP() << "sox, lame, openssl or icecast2 is not installed";
  std::string dir = makeTempDir();
  std::string pem = dir + "/ice.pem";
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                         "-addext subjectAltName=IP:127.0.0.1 -keyout " + dir + "/key.pem -out " + dir +
                         "/cert.pem 2>/dev/null && cat " + dir + "/cert.pem " + dir + "/key.pem > " + pem)
                            .c_str()),
            0);
  OnAir a(quickRetries());
  Broadcast b(a, dir);
  ASSERT_TRUE(b.ok);
  IceOptions io;
  io.port = freePortToRestartOn();
  io.tlsPort = freePortToRestartOn();
  io.pem = pem;
  Icecast ice(dir, io);
  ASSERT_TRUE(ice.up()) << ice.log();

  struct Case {
    const char* name;
    int port;
    const char* tls;
    const char* caFile;  // what the station trusts; empty: the system's list
    const char* state;
    const char* err;
  } cases[] = {
      {"self-signed, not trusted", io.tlsPort, "on", "", "error", "cert"},
      // The handshake waits for an answer the plain server never gives,
      // until the server gives up on the request.
      {"TLS required, plain server", io.port, "on", "", "error", "connect"},
      {"trusted certificate", io.tlsPort, "on", "cert.pem", "on", ""},
      {"automatic, trusted", io.tlsPort, "auto", "cert.pem", "on", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A mount per case: a connection that a case leaves behind while it
    // ends cannot stand in the next one's way.
    std::string mount = "/tls" + std::to_string(++n) + ".mp3";
    // OpenSSL reads the file of trusted certificates at each connection.
    if (*c.caFile) ::setenv("SSL_CERT_FILE", (dir + "/" + c.caFile).c_str(), 1);
    else ::unsetenv("SSL_CERT_FILE");
    nlohmann::json target = {{"host", "127.0.0.1"}, {"port", c.port}, {"mount", mount},
                             {"password", io.sourcePassword}, {"tls", c.tls}};
    ASSERT_EQ(a.st.api("icecast", {{"targets", {target}}}, a.token).status, 200);
    // A failure shows as the last error while the next attempt is made.
    EXPECT_TRUE(eventually([&] {
      nlohmann::json row = castRow(a, ice);
      return row["err"] == c.err && (std::string(c.state) == "on" ? row["state"] == "on" : row["errors"] >= 1);
    }, 15000ms)) << castRow(a) << ice.log();
    if (std::string(c.state) == "on") {
      Stream l(io.port, mount);
      EXPECT_EQ(l.status(), 200);
      EXPECT_GE(l.readAtLeast(16 * 1024, 20s).size(), 16u * 1024);
    }
    ASSERT_EQ(a.st.api("icecast", {{"targets", nlohmann::json::array()}}, a.token).status, 200);
  }
  ::unsetenv("SSL_CERT_FILE");
  tellRevivals(ice);
  std::filesystem::remove_all(dir);
}

TEST(IcecastPush, TargetsAreCheckedAndNeedASession) {
  OnAir a;
  EXPECT_EQ(a.st.api("icecast", {}).status, 401);
  nlohmann::json good = {{"host", "radio.example"}, {"port", 8000}, {"mount", "/live"}, {"password", "p"}};
  struct Case {
    const char* member;
    nlohmann::json value;
    const char* code;
  } cases[] = {
      {"host", "", "ic_host"},           {"host", "bad host", "ic_host"},
      {"port", 0, "ic_port"},            {"port", 70000, "ic_port"},
      {"port", "8000", "ic_port"},       {"mount", "/", "ic_mount"},
      {"mount", "/a b", "ic_mount"},     {"password", "", "ic_pw"},
  };
  for (const Case& c : cases) {
    nlohmann::json t = good;
    t[c.member] = c.value;
    Reply r = a.st.api("icecast", {{"targets", {t}}}, a.token);
    EXPECT_EQ(r.status, 400) << c.member << " " << c.value;
    EXPECT_EQ(r.json()["code"], c.code) << c.member << " " << c.value;
    EXPECT_EQ(r.json()["vars"]["n"], 1);
  }
  Reply many = a.st.api("icecast", {{"targets", nlohmann::json::array({good, good, good, good, good, good, good, good, good})}},
                        a.token);
  EXPECT_EQ(many.json()["code"], "ic_many");
  // Nothing was stored by the refusals.
  EXPECT_TRUE(a.st.api("icecast", {}, a.token).json()["targets"].empty());
}
