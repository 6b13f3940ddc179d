// The tunnel client's file: where it is, and fetching a pinned, checked
// release of it when the station has to provide it itself.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace tvl {

// The client's path: TVL_CLOUDFLARED when set, else the station's own copy
// under the data folder dataDir ("bin"). A cloudflared on PATH is never used: it is
// of no known release, so its digest could not be checked, and whoever can
// write to any folder on PATH would choose what the station runs.
std::string cfdPath(const std::string& dataDir);

// Where the station's own copy comes from and the SHA-256 digest (lower-
// case hex) it must have. The pinned release for this platform, or
// TVL_CLOUDFLARED_URL (a folder ending in "/" gets the platform's file
// name) with TVL_CLOUDFLARED_SHA256. Empty url: no client for this platform.
struct CfdSource {
  std::string url;
  std::string sha256;
};
CfdSource cfdSource();

// The SHA-256 digest of a file in lower-case hex, or "" when unreadable.
std::string sha256File(const std::string& path);

// What one attempt to provide the client needs.
struct CfdJob {
  std::string dataDir;
  std::chrono::milliseconds timeout{900000};  // the whole download
  const std::atomic<bool>* abort = nullptr;   // gives up a running download
  std::mutex* oneAtATime = nullptr;           // held while the file is checked and fetched
  // Told "download" and 0 when a download starts, then its percentage
  // (state null) as it grows.
  std::function<void(const char* state, int pct)> progress;
};

// Makes sure the client can be run. A file named by TVL_CLOUDFLARED that
// exists is used as it is (the operator chose it); a missing one is
// downloaded there. The station's own copy is used only while its digest
// matches, and is otherwise downloaded again. Every download is checked for
// size and digest before use. Returns "" on success, "unsupported" when
// there is no client for this platform, or another (internal) failure text.
std::string cfdEnsure(const CfdJob& job);

}  // namespace tvl
