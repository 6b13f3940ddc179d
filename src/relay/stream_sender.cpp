#include "relay/stream_sender.h"

#include <malloc.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/timing.h"
#include "relay/relay.h"
#include "http/icy.h"
#include "relay/audio_state.h"
#include "relay/relay.h"

namespace tvl {
namespace {
namespace asio = boost::asio;
using SteadyClock = std::chrono::steady_clock;

// One chunk as the sender writes it: its bytes and the metadata block of
// the title that was on the air when it came. Shared by every listener of
// the thread.
struct Piece {
  Bytes data;
  Bytes titleBlock;
};

// Chunks kept: a stream more than kSubQueueChunks behind the one it is
// writing is cut off, so none ever needs an older one.
constexpr std::size_t kKept = kSubQueueChunks + 2;
// Chunks offered to one socket in one call, and the slices of audio and
// metadata that makes at most (a metadata point splits a chunk in two).
constexpr int kPiecesPerSend = 16;
constexpr std::size_t kSlicesPerSend = 3 * kPiecesPerSend;
// A metadata point where the title has not changed.
constexpr char kUnchanged[1] = {0};

// One listener's stream: no more than where it stands in the shared chunks.
struct Tap {
  int fd = -1;             // -1 while the slot is free
  std::uint32_t gen = 0;   // changes when the slot is freed: stale events find nothing
  std::uint64_t seq = 0;   // the chunk being written
  std::uint32_t off = 0;   // bytes of it written
  bool blocked = false;    // the socket took less than offered: waits until writable
  SteadyClock::time_point blockedSince{};
  // In-stream metadata (http/icy.h): audio bytes left before the next
  // metadata point, the block last written in full, and a block the socket
  // took only part of, with the bytes of it written.
  bool icy = false;
  std::uint32_t untilBlock = 0;
  Bytes lastBlock;
  Bytes partBlock;
  std::uint32_t partOff = 0;
  std::string id;
  std::shared_ptr<Signal> stop;
  std::optional<SignalHook> stopHook;
  std::shared_ptr<void> place;  // the connection's count against its address
};

// What one send offers: slices of the shared chunks and of the shared
// metadata blocks, never a copy.
struct Slice {
  const char* p;
  std::size_t len;
  enum Kind : std::uint8_t { Audio, Block, Rest } kind;
  const Bytes* block;  // Block: the block written in full (null: "unchanged")
};

enum class End { Stopped, Behind, Gone, Stalled };

// One per I/O context, owned by it (an Asio service), so it goes with the
// context. Everything but takeChunk runs on the context's one thread.
class StreamSender final : public asio::execution_context::service, public ChunkSink {
 public:
  static asio::execution_context::id id;
  explicit StreamSender(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}
  ~StreamSender() override { closeAll(); }

  void add(const StreamSenderSetup& setup, const http::HandedOver& conn, std::string listenerId,
           std::shared_ptr<Signal> stop, bool icy) {
    if (!relay_) begin(setup, conn.ex);
    std::uint32_t i;
    if (free_.empty()) {
      i = std::uint32_t(taps_.size());
      taps_.emplace_back();
    } else {
      i = free_.back();
      free_.pop_back();
    }
    Tap& t = taps_[i];
    t.fd = conn.fd;
    t.place = conn.place;
    t.off = 0;
    t.blocked = false;
    t.icy = icy;
    t.untilBlock = std::uint32_t(http::kIcyMetaInt);
    t.lastBlock.reset();
    t.partBlock.reset();
    t.partOff = 0;
    t.id = std::move(listenerId);
    t.stop = std::move(stop);
    t.seq = relay_->ringStart();
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = handle(i);
    if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, t.fd, &ev) != 0) return end(i, End::Gone);
    // A kick or leave ends the stream at once, also while a chunk waits
    // for the client; one that came before this point fires at once.
    if (t.stop)
      t.stopHook.emplace(t.stop.get(), [this, h = handle(i)] { asio::post(ex_, [this, h] { stopped(h); }); });
    pump(i);
    scheduleTrim();
  }

  void takeChunk(std::uint64_t seq, const Bytes& chunk, const Bytes& titleBlock) override {
    std::lock_guard lk(inboxMu_);
    if (closed_) return;
    inbox_.push_back(Arrival{seq, chunk, titleBlock});
    if (drainPosted_) return;
    drainPosted_ = true;
    asio::post(ex_, [this] { drain(); });
  }

 private:
  void shutdown() override { closeAll(); }

  static std::uint64_t handle(std::uint32_t i, std::uint32_t gen) { return std::uint64_t(gen) << 32 | i; }
  std::uint64_t handle(std::uint32_t i) const { return handle(i, taps_[i].gen); }
  // The slot a handle names, if it still holds the same stream.
  Tap* find(std::uint64_t h, std::uint32_t& i) {
    i = std::uint32_t(h);
    if (i >= taps_.size()) return nullptr;
    Tap& t = taps_[i];
    return t.fd >= 0 && t.gen == std::uint32_t(h >> 32) ? &t : nullptr;
  }

  void begin(const StreamSenderSetup& setup, const Executor& ex) {
    relay_ = &setup.relay;
    writeStall_ = setup.writeStall;
    onEnd_ = setup.onEnd;
    ex_ = ex;
    epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
    watch_.emplace(ex, epfd_);
    stallTimer_.emplace(ex);
    trimTimer_.emplace(ex);
    waitEvents();
    relay_->attachSink(this);
  }

  // Ends every stream without clean-up: the station is stopping.
  void closeAll() {
    if (!relay_) return;
    relay_->detachSink(this);
    {
      std::lock_guard lk(inboxMu_);
      closed_ = true;
      inbox_.clear();
    }
    for (Tap& t : taps_) {
      t.stopHook.reset();
      if (t.fd >= 0) ::close(t.fd);
      t.fd = -1;
      t.place.reset();
    }
    taps_.clear();
    history_.clear();
    stallTimer_.reset();
    trimTimer_.reset();
    watch_.reset();  // closes the epoll descriptor
    relay_ = nullptr;
  }

  // The thread's epoll set is one descriptor in the context's reactor: it
  // becomes readable when any listener socket has news.
  void waitEvents() {
    watch_->async_wait(asio::posix::descriptor_base::wait_read, [this](boost::system::error_code ec) {
      if (ec) return;
      std::array<epoll_event, 256> evs;
      int n;
      do {
        n = ::epoll_wait(epfd_, evs.data(), int(evs.size()), 0);
        for (int k = 0; k < n; ++k) onEvent(evs[std::size_t(k)]);
      } while (n == int(evs.size()));
      waitEvents();
    });
  }

  void onEvent(const epoll_event& ev) {
    std::uint32_t i;
    Tap* t = find(ev.data.u64, i);
    if (!t) return;
    if ((ev.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && clientLeft(*t)) return end(i, End::Gone);
    if (ev.events & EPOLLOUT) {
      t->blocked = false;
      pump(i);
    }
  }

  // Whatever a client sends during the stream is dropped; an end of its
  // side or an error means it has gone.
  static bool clientLeft(Tap& t) {
    std::array<char, 256> scratch;
    for (;;) {
      ssize_t n = ::recv(t.fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
      if (n > 0) continue;
      if (n == 0) return true;
      if (errno == EINTR) continue;
      return errno != EAGAIN && errno != EWOULDBLOCK;
    }
  }

  void drain() {
    std::vector<Arrival> got;
    {
      std::lock_guard lk(inboxMu_);
      got.swap(inbox_);
      drainPosted_ = false;
    }
    for (Arrival& a : got) append(a.seq, std::move(a.chunk), std::move(a.titleBlock));
    for (std::uint32_t i = 0; i < taps_.size(); ++i) {
      Tap& t = taps_[i];
      if (t.fd < 0) continue;
      if (t.seq < front_ || (t.seq < head_ && head_ - t.seq > kSubQueueChunks + 1)) end(i, End::Behind);
      else if (!t.blocked) pump(i);
    }
  }

  void append(std::uint64_t seq, Bytes bytes, Bytes titleBlock) {
    if (history_.empty() || seq != head_) {
      history_.clear();
      front_ = seq;
    }
    history_.push_back(Piece{std::move(bytes), std::move(titleBlock)});
    head_ = seq + 1;
    while (history_.size() > kKept) {
      history_.pop_front();
      ++front_;
    }
  }

  const std::string& chunkAt(std::uint64_t q) const { return *history_[std::size_t(q - front_)].data; }

  // Past chunks written to their end (and empty ones).
  void skipWritten(Tap& t) {
    while (t.seq >= front_ && t.seq < head_ && t.off >= chunkAt(t.seq).size()) {
      ++t.seq;
      t.off = 0;
    }
  }

  // The slices the stream still owes, from where it stands: audio up to
  // each metadata point, then that point's block, which is the title's when
  // the chunk that follows carries another title than the last one written,
  // else the one zero byte of "unchanged".
  std::size_t plan(const Tap& t, std::array<Slice, kSlicesPerSend>& out) const {
    std::size_t n = 0;
    std::size_t budget = t.icy ? t.untilBlock : SIZE_MAX;
    if (t.partBlock)
      out[n++] = Slice{t.partBlock->data() + t.partOff, t.partBlock->size() - t.partOff, Slice::Rest, nullptr};
    std::uint64_t q = t.seq;
    std::size_t off = t.off;
    const std::string* last = t.partBlock ? t.partBlock.get() : t.lastBlock.get();
    while (q >= front_ && q < head_ && q < t.seq + kPiecesPerSend && n < out.size()) {
      const Piece& p = history_[std::size_t(q - front_)];
      if (off >= p.data->size()) {
        ++q;
        off = 0;
        continue;
      }
      if (budget == 0) {
        bool fresh = p.titleBlock && p.titleBlock.get() != last;
        if (fresh) {
          out[n++] = Slice{p.titleBlock->data(), p.titleBlock->size(), Slice::Block, &p.titleBlock};
          last = p.titleBlock.get();
        } else {
          out[n++] = Slice{kUnchanged, 1, Slice::Block, nullptr};
        }
        budget = http::kIcyMetaInt;
        continue;
      }
      std::size_t len = std::min(p.data->size() - off, budget);
      out[n++] = Slice{p.data->data() + off, len, Slice::Audio, nullptr};
      if (t.icy) budget -= len;
      off += len;
    }
    return n;
  }

  // Writes what the socket takes of the chunks the stream still owes.
  void pump(std::uint32_t i) {
    Tap& t = taps_[i];
    for (;;) {
      skipWritten(t);
      std::array<Slice, kSlicesPerSend> slices;
      std::size_t n = plan(t, slices);
      if (n == 0) return;
      std::array<iovec, kSlicesPerSend> iov;
      std::size_t want = 0;
      for (std::size_t k = 0; k < n; ++k) {
        iov[k] = iovec{const_cast<char*>(slices[k].p), slices[k].len};
        want += slices[k].len;
      }
      msghdr msg{};
      msg.msg_iov = iov.data();
      msg.msg_iovlen = n;
      ssize_t r = ::sendmsg(t.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::size_t sent = 0;
      if (r < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return end(i, End::Gone);
      } else {
        sent = std::size_t(r);
      }
      advance(t, slices, n, sent);
      if (sent < want) {
        // The kernel's buffer is full: the rest waits for the socket to
        // become writable, and the stall clock runs from now.
        t.blocked = true;
        t.blockedSince = SteadyClock::now();
        armStallCheck(t.blockedSince);
        return;
      }
    }
  }

  // Moves the stream on by what the socket took of the planned slices.
  void advance(Tap& t, const std::array<Slice, kSlicesPerSend>& slices, std::size_t n, std::size_t sent) {
    for (std::size_t k = 0; k < n && sent > 0; ++k) {
      const Slice& sl = slices[k];
      std::size_t took = std::min(sent, sl.len);
      sent -= took;
      switch (sl.kind) {
        case Slice::Audio:
          t.off += std::uint32_t(took);
          if (t.icy) t.untilBlock -= std::uint32_t(took);
          skipWritten(t);
          break;
        case Slice::Rest:
          t.partOff += std::uint32_t(took);
          if (t.partOff == t.partBlock->size()) {
            t.lastBlock = std::move(t.partBlock);
            t.partBlock.reset();
            t.partOff = 0;
          }
          break;
        case Slice::Block:
          t.untilBlock = std::uint32_t(http::kIcyMetaInt);
          if (took == sl.len) {
            if (sl.block) t.lastBlock = *sl.block;
          } else {
            t.partBlock = *sl.block;  // only a title's block is longer than a byte
            t.partOff = std::uint32_t(took);
          }
          break;
      }
    }
  }

  // Listeners come in bursts, and each request's machinery (coroutine
  // frames, parser, buffers) is freed once its stream is handed over; the
  // allocator keeps those pages unless told. A second after a burst they go
  // back to the system, so the process holds what its streams use.
  void scheduleTrim() {
    if (trimArmed_) return;
    trimArmed_ = true;
    trimTimer_->expires_after(std::chrono::seconds(1));
    trimTimer_->async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      trimArmed_ = false;
      ::malloc_trim(0);
    });
  }

  void stopped(std::uint64_t h) {
    std::uint32_t i;
    if (find(h, i)) end(i, End::Stopped);
  }

  // A client that takes nothing for the write stall is closed: the relay
  // has long cut it off, and it would otherwise hold its socket forever.
  void armStallCheck(SteadyClock::time_point blockedSince) {
    auto due = blockedSince + writeStall_;
    if (stallArmed_ && stallDue_ <= due) return;
    stallArmed_ = true;
    stallDue_ = due;
    stallTimer_->expires_at(due);
    stallTimer_->async_wait([this](boost::system::error_code ec) {
      if (ec) return;  // moved to an earlier time, or the sender closes
      stallArmed_ = false;
      sweepStalled();
    });
  }

  void sweepStalled() {
    auto now = SteadyClock::now();
    auto stall = writeStall_;
    std::optional<SteadyClock::time_point> oldest;
    for (std::uint32_t i = 0; i < taps_.size(); ++i) {
      Tap& t = taps_[i];
      if (t.fd < 0 || !t.blocked) continue;
      if (now - t.blockedSince >= stall) end(i, End::Stalled);
      else if (!oldest || t.blockedSince < *oldest) oldest = t.blockedSince;
    }
    if (oldest) armStallCheck(std::max(*oldest, now - stall + std::chrono::milliseconds(50)));
  }

  void end(std::uint32_t i, End why) {
    Tap& t = taps_[i];
    ::epoll_ctl(epfd_, EPOLL_CTL_DEL, t.fd, nullptr);
    if (why != End::Gone) ::shutdown(t.fd, SHUT_RDWR);
    ::close(t.fd);
    t.fd = -1;
    t.place.reset();
    ++t.gen;
    t.stopHook.reset();
    t.stop.reset();
    t.lastBlock.reset();
    t.partBlock.reset();
    std::string listenerId = std::move(t.id);
    t.id = std::string();
    free_.push_back(i);
    relay_->leaveAudio(listenerId);
    onEnd_(listenerId);
  }

  Relay* relay_ = nullptr;
  std::chrono::milliseconds writeStall_{};
  StreamEnd onEnd_;
  Executor ex_;
  int epfd_ = -1;
  std::optional<asio::posix::stream_descriptor> watch_;
  std::optional<asio::steady_timer> stallTimer_;
  bool stallArmed_ = false;
  SteadyClock::time_point stallDue_{};
  std::optional<asio::steady_timer> trimTimer_;
  bool trimArmed_ = false;

  std::deque<Tap> taps_;  // stable slots; free ones are reused
  std::vector<std::uint32_t> free_;
  std::deque<Piece> history_;  // chunks front_ .. head_-1
  std::uint64_t front_ = 0;
  std::uint64_t head_ = 0;

  struct Arrival {
    std::uint64_t seq;
    Bytes chunk;
    Bytes titleBlock;
  };
  std::mutex inboxMu_;  // guards the three below; taken under the audio lock
  std::vector<Arrival> inbox_;
  bool drainPosted_ = false;
  bool closed_ = false;
};

asio::execution_context::id StreamSender::id;

}  // namespace

void sendStream(const StreamSenderSetup& setup, const http::HandedOver& conn, std::string listenerId,
                std::shared_ptr<Signal> stop, bool icy) {
  asio::execution_context& ctx = asio::query(conn.ex, asio::execution::context);
  asio::use_service<StreamSender>(ctx).add(setup, conn, std::move(listenerId), std::move(stop), icy);
}

}  // namespace tvl
