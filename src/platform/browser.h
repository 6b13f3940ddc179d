// Opens the broadcast console in the user's default browser.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <string>
#include <vector>

namespace tvl {

// Starts argv[0] (looked up in PATH) with the given arguments, without a
// shell, with standard input and output streams on /dev/null and in a
// process group of its own, so that Ctrl+C in the console window does not
// reach it. The child is reaped when it ends, by a wait on ex (no thread);
// the call returns at once. False when the program could not be started.
bool startDetachedProcess(const std::vector<std::string>& argv, const boost::asio::any_io_executor& ex);

// Asks the desktop to open url in the default browser ("xdg-open" on Linux,
// "open" on macOS, "rundll32 url.dll,FileProtocolHandler" on Windows).
// Returns at once; a failure is ignored. The opener is reaped on ex.
void openBrowser(const std::string& url, const boost::asio::any_io_executor& ex);

}  // namespace tvl
