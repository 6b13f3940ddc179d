// Opens the broadcast console in the user's default browser.
#pragma once
#include <string>
#include <vector>

namespace tvl {

// Starts argv[0] (looked up in PATH) with the given arguments, without a
// shell, with standard input and output streams on /dev/null and in a
// process group of its own, so that Ctrl+C in the console window does not
// reach it. The child is reaped in the background; the call returns at once.
// False when the program could not be started.
bool startDetachedProcess(const std::vector<std::string>& argv);

// Asks the desktop to open url in the default browser ("xdg-open" on Linux,
// "open" on macOS, "rundll32 url.dll,FileProtocolHandler" on Windows).
// Returns at once; a failure is ignored.
void openBrowser(const std::string& url);

}  // namespace tvl
