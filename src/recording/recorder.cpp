/*
 * Appends a show's audio to an already opened file on a thread of its own, so the sender on the
 * air path does not wait for the disk. onAir queues each chunk with its listener count, run takes
 * the items off in order and counts them, and write checks space and limit before it appends. mu_
 * guards the queue, the stop reason and the figures, but is not held during the disk write. finish
 * drains the queue and joins the thread before it takes the totals.
 */
#include "recording/recorder.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tvl {
namespace {
// A stalled disk must not hold the show's audio in memory without bound:
// beyond this much waiting, recording stops ("write").
constexpr std::size_t kQueueCap = 32u * 1024 * 1024;
constexpr std::size_t kCurvePoints = 360;  // the curve halves its resolution beyond
}  // namespace

std::int64_t freeSpaceOf(const std::string& dir) {
  struct statvfs v {};
  if (::statvfs(dir.c_str(), &v) != 0) return -1;
  return std::int64_t(v.f_bavail) * std::int64_t(v.f_frsize);
}

Recorder::Recorder(RecorderSetup setup) : setup_(std::move(setup)), fd_(setup_.fd) {
  // Starts from the tag already in the file, so bytes() and the limit check mean the file's size,
  // not the audio alone.
  written_ = setup_.tagBytes;
  start_ = setup_.clock->now();
  lastAt_ = start_;
  thread_ = std::thread([this] { run(); });
}

Recorder::~Recorder() {
  {
    std::lock_guard lk(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void Recorder::onAir(const Bytes& chunk, int listeners) {
  std::lock_guard lk(mu_);
  if (ending_) return;
  if (stop_.empty() && queuedBytes_ + chunk->size() > kQueueCap) stopLocked("write");
  // After a stop the show's figures are still counted: the item then
  // carries no audio.
  Bytes audio = stop_.empty() ? chunk : nullptr;
  if (audio) queuedBytes_ += audio->size();
  // The time is taken here, not when the thread gets to the item, so a slow disk does not shift
  // the listener figures.
  queue_.push_back(Item{std::move(audio), listeners, setup_.clock->now()});
  cv_.notify_one();
}

std::string Recorder::stopReason() const {
  std::lock_guard lk(mu_);
  return stop_;
}

void Recorder::stopLocked(const char* why) {
  if (stop_.empty()) stop_ = why;
  // The items stay queued for their listener counts. With their chunks gone, run subtracts nothing
  // more from the zeroed queuedBytes_.
  for (Item& it : queue_) it.chunk = nullptr;
  queuedBytes_ = 0;
}

void Recorder::countLocked(int listeners, SysTime at) {
  double dt = std::chrono::duration<double>(at - lastAt_).count();
  // The time since the last item counts with that item's listeners: 3 listeners, then 5 two
  // seconds later, adds 2 * 3 = 6.
  if (dt > 0) listenerSeconds_ += dt * lastCount_;
  lastAt_ = std::max(lastAt_, at);
  lastCount_ = listeners;
  report_.Peak = std::max<std::int64_t>(report_.Peak, listeners);
  auto since = std::chrono::duration_cast<std::chrono::seconds>(at - start_).count();
  std::size_t slot = std::size_t(std::max<std::int64_t>(0, since) / report_.StepS);
  // With a step of 10 s, second 3600 falls in slot 360: 360 points become 180, the step 20 s and
  // the slot 180.
  while (slot >= kCurvePoints) {
    // Halve the resolution: each pair of points becomes its higher one.
    std::vector<std::int64_t> half;
    for (std::size_t i = 0; i < report_.Curve.size(); i += 2)
      half.push_back(std::max(report_.Curve[i], i + 1 < report_.Curve.size() ? report_.Curve[i + 1] : 0));
    report_.Curve = std::move(half);
    report_.StepS *= 2;
    slot = std::size_t(std::max<std::int64_t>(0, since) / report_.StepS);
  }
  if (report_.Curve.size() <= slot) report_.Curve.resize(slot + 1, listeners);
  report_.Curve[slot] = std::max<std::int64_t>(report_.Curve[slot], listeners);
}

void Recorder::run() {
  for (;;) {
    Item it;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return ending_ || !queue_.empty(); });
      // ending_ alone does not end the thread: what is still queued is handled first.
      if (queue_.empty()) return;
      it = std::move(queue_.front());
      queue_.pop_front();
      if (it.chunk) queuedBytes_ -= it.chunk->size();
      countLocked(it.listeners, it.at);
      if (!stop_.empty() || !it.chunk) continue;
    }
    write(it);
  }
}

void Recorder::write(const Item& it) {
  std::int64_t n = std::int64_t(it.chunk->size());
  const char* why = nullptr;
  std::int64_t free = setup_.freeSpace(setup_.dir);
  // A negative figure means the space is unknown, and the recording then goes on.
  if (free >= 0 && free - n < kRecFreeFloor) why = "space";
  else if (setup_.usedBefore + written_.load() + n > setup_.limitBytes) why = "limit";
  if (!why) {
    const char* p = it.chunk->data();
    std::size_t left = it.chunk->size();
    while (left > 0) {
      ssize_t w = ::write(fd_, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        why = "write";
        break;
      }
      p += w;
      left -= std::size_t(w);
      written_ += w;
    }
  }
  if (why) {
    std::lock_guard lk(mu_);
    stopLocked(why);
  }
}

Recorder::Result Recorder::finish() {
  {
    std::lock_guard lk(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lk(mu_);
  SysTime end = setup_.clock->now();
  // Adds the stretch from the last chunk to the end, with the listener count unchanged.
  countLocked(lastCount_, end);
  Result r;
  r.bytes = written_.load();
  r.report = report_;
  double dur = std::chrono::duration<double>(end - start_).count();
  r.report.Dur = std::max(0.0, dur);
  r.report.ListenerMin = listenerSeconds_ / 60.0;
  // 600 listener seconds in a 300 s show give 10 listener minutes and an average of 2.
  r.report.Avg = dur > 0 ? listenerSeconds_ / dur : 0;
  r.stopReason = stop_;
  return r;
}

}  // namespace tvl
