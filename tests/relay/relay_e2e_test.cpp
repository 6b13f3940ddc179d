// End to end with real programs: an MP3 made by sox and lame is posted at
// real-time pace in quarter-second pieces, two curl processes listen (one
// from the start, one joining midway and served from the ring), and mpg123
// decodes what each of them received.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "relay/mp3scan.h"
#include "live_source.h"
#include "relay_fixture.h"

// POSIX leaves this declaration to the program. The child processes are handed the test's own
// environment through it.
extern char** environ;

using namespace tvltest;
using namespace std::chrono_literals;

namespace {

// Starts a program found through PATH and returns its pid, or -1 when it could not start. No shell
// is involved, so the & in a listener's URL needs no quoting. argv only borrows the strings of
// args and must end in a null pointer. The caller owes each pid a waitExit.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// A child ended by a signal gives -1, like a failed wait, so neither can pass for exit code 0.
int waitExit(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

TEST(RelayEndToEnd, CurlListenersReceiveWhatMpg123Decodes) {
  for (const char* tool : {"sox", "lame", "curl", "mpg123"})
    if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  std::string dir = makeTempDir();
  std::string wav = dir + "/tone.wav", mp3 = dir + "/tone.mp3";
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 3 sine 440 vol 0.5").c_str()), 0);
  ASSERT_EQ(std::system(("lame --silent -b 128 " + wav + " " + mp3).c_str()), 0);
  std::string file = readFile(mp3);
  std::vector<std::string> pieces = quarterSeconds(file);
  ASSERT_GE(pieces.size(), 10u);

  OnAir a;
  Cred early = a.addListener(), late = a.addListener();
  auto url = [&](const Cred& c) { return "http://127.0.0.1:" + std::to_string(a.st.port()) + OnAir::target(c); };
  std::string out1 = dir + "/early.mp3", out2 = dir + "/late.mp3";
  pid_t c1 = spawn({"curl", "-s", "-N", "--max-time", "20", "-o", out1, url(early)});
  ASSERT_GT(c1, 0);
  // Waits until the station counts the stream, so that this listener gets the file live from its
  // first piece.
  ASSERT_TRUE(eventually([&] { return a.streamsOf(early) == 1; }, 5000ms));

  pid_t c2 = -1;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Pieces 0 to 3, about one second of sound, are already posted. The ring must still hold all
    // four, since out2 is compared with the whole file too.
    if (i == 4) {
      c2 = spawn({"curl", "-s", "-N", "--max-time", "20", "-o", out2, url(late)});
      ASSERT_GT(c2, 0);
      ASSERT_TRUE(eventually([&] { return a.streamsOf(late) == 1; }, 5000ms));
    }
    Reply r = a.post(pieces[i]);
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(r.json()["live"], true);
    std::this_thread::sleep_for(250ms);  // real-time pace
  }
  auto size = [](const std::string& p) {
    std::error_code ec;
    auto n = std::filesystem::file_size(p, ec);
    // curl may not have created the file yet; a failed lookup counts as 0 bytes, so the wait goes
    // on.
    return ec ? 0 : n;
  };
  EXPECT_TRUE(eventually([&] { return size(out1) == file.size() && size(out2) == file.size(); }, 5000ms));
  a.kick(early);  // ends both replies cleanly, so curl exits with 0
  a.kick(late);
  EXPECT_EQ(waitExit(c1), 0);
  EXPECT_EQ(waitExit(c2), 0);

  for (const auto& out : {out1, out2}) {
    SCOPED_TRACE(out);
    EXPECT_TRUE(readFile(out) == file) << "received bytes differ from the posted ones";
    std::string log = out + ".log";
    EXPECT_EQ(std::system(("mpg123 -t " + out + " 2>" + log).c_str()), 0);
    std::string text = readFile(log);
    // The first letters are left off so that Error and error both match.
    for (const char* bad : {"rror", "arning", "Skipped", "llegal", "junk"})
      EXPECT_EQ(text.find(bad), std::string::npos) << text;
  }
  std::filesystem::remove_all(dir);
}
