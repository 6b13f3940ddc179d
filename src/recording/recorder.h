// Writes one show to its file as it goes out: the relay hands every chunk on
// the air to onAir (under the audio lock, so it only queues), and the
// recorder's own thread appends it, after checking the disk. The listener
// figures of the show report are counted on the same thread from the count
// that came with each chunk.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/clock.h"
#include "recording/rec_entry.h"
#include "relay/audio_state.h"

namespace tvl {

// Free bytes on the file system of a folder; -1 when it cannot be told.
using FreeSpaceFn = std::function<std::int64_t(const std::string& dir)>;
std::int64_t freeSpaceOf(const std::string& dir);

inline constexpr std::int64_t kRecFreeFloor = 1024LL * 1024 * 1024;  // never below 1 GB free

struct RecorderSetup {
  int fd = -1;             // the file, with its tag written; the recorder closes it
  std::string dir;         // where free space is measured
  std::int64_t tagBytes = 0;
  std::int64_t limitBytes = 0;   // all recordings together, this one included
  std::int64_t usedBefore = 0;   // the other recordings' bytes
  FreeSpaceFn freeSpace;
  const Clock* clock = nullptr;
};

class Recorder : public AirTap {
 public:
  explicit Recorder(RecorderSetup setup);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void onAir(const Bytes& chunk, int listeners) override;

  // Why writing stopped before the show's end: "space", "limit", "write",
  // or "" while it goes on.
  std::string stopReason() const;
  std::int64_t bytes() const { return written_.load(); }

  struct Result {
    std::int64_t bytes = 0;  // file size, tag included
    RecReport report;        // listener figures and duration; chat and invitations are the caller's
    std::string stopReason;
  };
  // Writes what is queued, ends the thread and returns the figures. The file
  // stays open: fd() is the caller's to finish and close.
  Result finish();
  int fd() const { return fd_; }

 private:
  struct Item {
    Bytes chunk;
    int listeners = 0;
    SysTime at;
  };
  void run();
  void write(const Item& it);
  void stopLocked(const char* why);
  void countLocked(int listeners, SysTime at);

  RecorderSetup setup_;
  int fd_;
  mutable std::mutex mu_;  // innermost: taken under the audio lock
  std::condition_variable cv_;
  std::deque<Item> queue_;
  std::size_t queuedBytes_ = 0;
  bool ending_ = false;
  std::string stop_;
  std::atomic<std::int64_t> written_{0};
  // The report's figures, kept by the writer thread.
  SysTime start_;
  SysTime lastAt_{};
  int lastCount_ = 0;
  double listenerSeconds_ = 0;
  RecReport report_;
  std::thread thread_;
};

}  // namespace tvl
