// The program as a user starts it: options, banner, setup code, fatal
// errors, HTTPS mode and signals.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/banner.h"
#include "app/options.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/test_station.h"
#include "support/build_paths.h"

using namespace tvltest;
using namespace std::chrono_literals;

// Flags take one or two dashes, and a value follows a space or an equals sign. Parsing stops at
// the first word that is no flag, so "extra -port 1" still runs on port 8000.
TEST(Options, ParsingTable) {
  struct Case {
    std::vector<std::string> args;
    tvl::ParseOutcome::Kind kind;
    int port;
    std::string data;
    bool noUpnp;
  } cases[] = {
      {{"-port", "9000", "-data=/x", "-no-upnp"}, tvl::ParseOutcome::Run, 9000, "/x", true},
      {{"--port=81", "-no-upnp=false"}, tvl::ParseOutcome::Run, 81, "", false},
      {{"-port", "abc"}, tvl::ParseOutcome::Bad, 8000, "", false},
      {{"-port"}, tvl::ParseOutcome::Bad, 8000, "", false},
      {{"-bogus"}, tvl::ParseOutcome::Bad, 8000, "", false},
      {{"-no-upnp=maybe"}, tvl::ParseOutcome::Bad, 8000, "", false},
      {{"-h"}, tvl::ParseOutcome::Help, 8000, "", false},
      {{"-help"}, tvl::ParseOutcome::Help, 8000, "", false},
      {{"extra", "-port", "1"}, tvl::ParseOutcome::Run, 8000, "", false},
  };
  for (const auto& c : cases) {
    tvl::Options o;
    auto r = tvl::parseOptions(c.args, o);
    EXPECT_EQ(r.kind, c.kind) << c.args[0];
    // After Bad or Help the options are not compared, so the 8000 in those rows has no effect.
    if (r.kind != tvl::ParseOutcome::Run) continue;
    EXPECT_EQ(o.port, c.port);
    EXPECT_EQ(o.data, c.data);
    EXPECT_EQ(o.noUpnp, c.noUpnp);
  }
  std::string usage = tvl::usageText("tavrilo");
  for (const char* help : {"port to listen on (default 8000)", "HTTPS key file", "do not open the browser on start"})
    EXPECT_NE(usage.find(help), std::string::npos) << help;
}

TEST(Banner, Lines) {
  const auto& en = tvl::consoleTexts("en");
  std::string rule;
  for (int i = 0; i < 56; ++i) rule += "\u2500";
  // The whole text is compared, which also proves that plain HTTP leaves out the setup code
  // although one is passed in.
  EXPECT_EQ(tvl::bannerText(en, {false, 8000, {"192.168.1.5", "10.0.0.2"}, "ABC234"}),
            rule + "\n  Tavrilo Pro 1.5.4\n" + rule +
                "\n  Broadcast console (this computer): http://localhost:8000/console.html\n"
                "  Listeners on the same network: http://192.168.1.5:8000/\n"
                "  Listeners on the same network: http://10.0.0.2:8000/\n"
                "  The radio runs as long as this window is open. Close the window to stop it.\n" +
                rule + "\n");
  // With no network addresses the console line must be followed directly by the closing line, so
  // the search text spans both. HTTPS adds the setup code at the end.
  std::string https = tvl::bannerText(en, {true, 443, {}, "ABC234"});
  EXPECT_NE(https.find("https://localhost:443/console.html\n  The radio runs as long as this window is open. "
                       "Close the window to stop it.\n  First-time setup code: ABC234\n"),
            std::string::npos);
}

// Gives each test its own folder and port. The data folder is a subfolder the program has to make
// itself. Process objects are locals of the test body, so they are destroyed before TearDown
// deletes the folder.
class Program : public ::testing::Test {
 protected:
  std::string dir = makeTempDir();
  int port = freePort();
  std::vector<std::string> base() {
    return {"-no-upnp", "-no-browser", "-port", std::to_string(port), "-data", dir + "/data"};
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(Program, StartsServesAndEndsWithStatusZero) {
  // The texts waited for are English, so the language variables are set here instead of being left
  // to the machine that runs the test.
  Process p(tvl::test::kStationBinary, base(), {"LANG=C", "TAVRILO_LANG="});
  ASSERT_TRUE(p.waitForOutput("Close the window to stop it.", 5s)) << p.err();
  EXPECT_NE(p.out().find("http://localhost:" + std::to_string(port) + "/console.html"), std::string::npos);
  EXPECT_EQ(p.out().find("First-time setup code"), std::string::npos);
  std::string code;
  // In plain HTTP mode the code is found only in this file. If the file were missing, code would
  // stay empty and the size check would fail.
  std::ifstream(dir + "/data/setup-code.txt") >> code;
  EXPECT_EQ(code.size(), 6u);
  EXPECT_EQ(request(port, "GET", "/api/status").json()["configured"], false);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(5s), 0);
}

TEST_F(Program, PortInUseIsReportedInTheChosenLanguage) {
  int blocker = ::socket(AF_INET6, SOCK_STREAM, 0);
  int off = 0;
  // With V6ONLY off and the zeroed any-address, the blocker holds the port for IPv4 and IPv6
  // alike, so the program collides whichever family it binds.
  setsockopt(blocker, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(uint16_t(port));
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(blocker, 1);
  auto args = base();
  args.insert(args.end(), {"-lang", "de"});
  Process p(tvl::test::kStationBinary, args);
  EXPECT_EQ(p.wait(5s), 1);
  // Nothing on standard output means the port is tried before the banner is printed.
  EXPECT_EQ(p.out(), "");
  const auto& de = tvl::consoleTexts("de");
  // The translated message is a template with %d for the port. Cutting it there and adding the
  // number keeps the test right when the wording changes.
  std::string first = de.at("portErr").substr(0, de.at("portErr").find("%d"));
  EXPECT_NE(p.err().find(first + std::to_string(port)), std::string::npos) << p.err();
  EXPECT_NE(p.err().find("address already in use"), std::string::npos);
  // The line must open with a timestamp shaped YYYY/MM/DD HH:MM, which puts a slash at index 4, a
  // space at 10 and a colon at 13.
  EXPECT_TRUE(std::isdigit(p.err()[0]) && p.err()[4] == '/' && p.err()[10] == ' ' && p.err()[13] == ':');
  ::close(blocker);
}

TEST_F(Program, BadCommandLinesAndHelp) {
  Process bad(tvl::test::kStationBinary, {"-nonsense"});
  // A bad command line ends with 2, while startup errors end with 1 and a request for help with 0.
  // The usage text goes to standard error in both cases here.
  EXPECT_EQ(bad.wait(5s), 2);
  EXPECT_NE(bad.err().find("flag provided but not defined: -nonsense"), std::string::npos);
  EXPECT_NE(bad.err().find("-no-upnp"), std::string::npos);
  Process help(tvl::test::kStationBinary, {"-h"});
  EXPECT_EQ(help.wait(5s), 0);
  EXPECT_NE(help.err().find("port to listen on"), std::string::npos);
}

TEST_F(Program, DataFolderThatCannotBeMade) {
  // A regular file stands where a parent folder is needed, so making the subfolder fails even for
  // root, which missing permissions would not ensure.
  std::ofstream(dir + "/file") << "x";
  Process p(tvl::test::kStationBinary, {"-no-upnp", "-no-browser", "-port", std::to_string(port), "-data", dir + "/file/sub",
                         "-lang", "en"});
  EXPECT_EQ(p.wait(5s), 1);
  EXPECT_NE(p.err().find("Could not create the settings folder: "), std::string::npos) << p.err();
}

TEST_F(Program, HttpsModeShowsTheCodeAndServesTls) {
  std::string cert = dir + "/c.pem", key = dir + "/k.pem";
  // Needs the openssl tool on the machine. The -nodes option leaves the key unencrypted, so the
  // program can load it without a passphrase.
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout " + key +
                    " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto args = base();
  args.insert(args.end(), {"-cert", cert, "-key", key, "-lang", "en"});
  Process p(tvl::test::kStationBinary, args);
  // Over HTTPS another computer may do the first setup and must give this code, so here the banner
  // shows it.
  ASSERT_TRUE(p.waitForOutput("First-time setup code: ", 5s)) << p.err();
  EXPECT_NE(p.out().find("https://localhost:" + std::to_string(port) + "/console.html"), std::string::npos);
  std::string out = dir + "/status.json";
  // The certificate is self-signed, so -k is needed for curl to accept it.
  std::string curl = "curl -sk --max-time 5 -o " + out + " https://127.0.0.1:" + std::to_string(port) + "/api/status";
  ASSERT_EQ(std::system(curl.c_str()), 0);
  std::string body;
  // Reads one line only, which is enough because the reply is expected on a single line.
  std::getline(std::ifstream(out), body);
  EXPECT_NE(body.find("\"configured\":false"), std::string::npos);
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(5s), 0);

  // A certificate that cannot be read ends the process after the banner.
  auto broken = base();
  // Only the certificate is missing; the key is the real one. The port can be used again because p
  // has already ended.
  broken.insert(broken.end(), {"-cert", dir + "/missing.pem", "-key", key});
  Process q(tvl::test::kStationBinary, broken);
  EXPECT_EQ(q.wait(5s), 1);
  EXPECT_NE(q.out().find("Tavrilo Pro 1.5.4"), std::string::npos);
  EXPECT_NE(q.err().find("missing.pem"), std::string::npos);

  // A certificate without a key: plain HTTP, no code shown.
  auto half = base();
  half.insert(half.end(), {"-cert", cert});
  Process h(tvl::test::kStationBinary, half);
  ASSERT_TRUE(h.waitForOutput("Close the window", 5s));
  EXPECT_NE(h.out().find("http://localhost:"), std::string::npos);
  EXPECT_EQ(h.out().find("setup code"), std::string::npos);
}
