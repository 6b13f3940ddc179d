// Starting a program in the background: it runs detached from the station's
// console, and it is reaped through a wait on the given context once it
// ends, with no thread of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>

#include "platform/browser.h"
#include "support/test_station.h"

TEST(DetachedProcess, RunsInItsOwnGroupAndIsReapedOnTheContext) {
  std::string dir = tvltest::makeTempDir();
  std::string out = dir + "/ids";
  boost::asio::io_context io;
  ASSERT_TRUE(tvl::startDetachedProcess({"sh", "-c", "echo $$ $(cut -d\" \" -f5 /proc/$$/stat) > " + out}, io.get_executor()));
  // The reaping wait is the context's only work: run() returns once the
  // child has ended and has been reaped.
  io.run();
  std::ifstream f(out);
  pid_t pid = 0, group = 0;
  f >> pid >> group;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(group, pid);
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));  // no zombie left
  EXPECT_FALSE(tvl::startDetachedProcess({"/nonexistent/program"}, io.get_executor()));
  std::filesystem::remove_all(dir);
}
