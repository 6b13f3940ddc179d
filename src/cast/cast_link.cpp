#include "cast/cast_link.h"

#include <shout/shout.h>

#include <string_view>

namespace tvl {
namespace {

constexpr std::size_t kQueueChunks = 96;  // as far behind as a listener may fall

// The text of a metadata block ("StreamTitle='...';" after its length byte,
// padded with zero bytes).
std::string titleOfBlock(const std::string& block) {
  std::string_view b(block);
  constexpr std::string_view open = "StreamTitle='";
  std::size_t at = b.find(open);
  if (at == std::string_view::npos) return "";
  b.remove_prefix(at + open.size());
  std::size_t end = b.rfind("';");
  return std::string(end == std::string_view::npos ? b : b.substr(0, end));
}

int tlsMode(const std::string& tls) {
  if (tls == "off") return SHOUT_TLS_DISABLED;
  if (tls == "on") return SHOUT_TLS_AUTO_NO_PLAIN;
  return SHOUT_TLS_AUTO;
}

// The console's name for a libshout failure.
const char* errName(int code, bool opening) {
  switch (code) {
    case SHOUTERR_NOLOGIN: return "login";
    case SHOUTERR_NOCONNECT: return "connect";
    case SHOUTERR_NOTLS: return "notls";
    case SHOUTERR_TLSBADCERT: return "cert";
    case SHOUTERR_SOCKET: return opening ? "connect" : "lost";
    default: return opening ? "other" : "lost";
  }
}

struct ShoutInit {
  ShoutInit() { shout_init(); }
};

// One libshout connection, closed and freed on every way out.
struct Shout {
  shout_t* sh = shout_new();
  ~Shout() {
    if (!sh) return;
    shout_close(sh);
    shout_free(sh);
  }
};

}  // namespace

CastLink::CastLink(CastTarget target, CastNames names, CastPace pace, std::string airTitle)
    : target_(std::move(target)), pace_(pace), title_(std::move(airTitle)), names_(std::move(names)) {
  static ShoutInit once;
  titleNew_ = !title_.empty();
}

CastLink::~CastLink() {
  if (thread_.joinable()) thread_.detach();
}

void CastLink::start() {
  auto self = shared_from_this();
  thread_ = std::thread([self] { self->run(); });
  thread_.detach();  // it owns the link; stop() and waitEnded() reach it
}

void CastLink::stop() {
  std::lock_guard lk(mu_);
  stop_ = true;
  cv_.notify_all();
}

bool CastLink::waitEnded(std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, d, [this] { return ended_; });
}

void CastLink::setNames(CastNames n) {
  std::lock_guard lk(mu_);
  names_ = std::move(n);
}

CastView CastLink::view() {
  std::lock_guard lk(mu_);
  return view_;
}

void CastLink::takeChunk(std::uint64_t, const Bytes& chunk, const Bytes& titleBlock) {
  // The title's text is read only when its block changes (one shared block
  // per title), so most chunks cost a pointer comparison and a push.
  std::string title;
  bool newTitle = titleBlock && titleBlock.get() != lastBlock_;
  if (newTitle) {
    lastBlock_ = titleBlock.get();
    title = titleOfBlock(*titleBlock);
  }
  std::lock_guard lk(mu_);
  if (newTitle && title != title_) {
    title_ = std::move(title);
    titleNew_ = true;
  }
  if (stop_) return;
  if (queue_.size() >= kQueueChunks) {
    // The server takes less than real time: the stream has a gap now, so
    // the link starts again.
    queue_.clear();
    overflow_ = true;
  }
  queue_.push_back(chunk);
  cv_.notify_all();
}

bool CastLink::pause(std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, d, [this] { return stop_; });
  return !stop_;
}

void CastLink::setState(const char* state) {
  std::lock_guard lk(mu_);
  view_.state = state;
}

void CastLink::fail(const char* err, const std::string& detail) {
  std::lock_guard lk(mu_);
  view_.state = "error";
  view_.err = err;
  view_.detail = detail;
  ++view_.errors;
}

void CastLink::run() {
  auto wait = pace_.retry;
  for (;;) {
    // Nothing on the air: no connection (the server would drop a silent
    // source anyway).
    {
      std::unique_lock lk(mu_);
      if (view_.state != "error") view_.state = "idle";
      cv_.wait(lk, [this] { return stop_ || !queue_.empty(); });
      if (stop_) break;
      view_.state = view_.state == "error" ? "error" : "connecting";
    }
    CastNames names;
    {
      std::lock_guard lk(mu_);
      names = names_;
      if (view_.state == "error") view_.state = "connecting";
    }
    Shout c;
    if (!c.sh) break;
    shout_set_host(c.sh, target_.Host.c_str());
    shout_set_port(c.sh, static_cast<unsigned short>(target_.Port));
    shout_set_mount(c.sh, target_.Mount.c_str());
    shout_set_user(c.sh, target_.User.c_str());
    shout_set_password(c.sh, target_.Password.c_str());
    shout_set_protocol(c.sh, SHOUT_PROTOCOL_HTTP);
    shout_set_content_format(c.sh, SHOUT_FORMAT_MP3, SHOUT_USAGE_AUDIO, nullptr);
    shout_set_tls(c.sh, tlsMode(target_.Tls));
    shout_set_agent(c.sh, "Tavrilo Pro");
    shout_set_public(c.sh, 0);
    if (!names.name.empty()) shout_set_meta(c.sh, SHOUT_META_NAME, names.name.c_str());
    if (!names.description.empty()) shout_set_meta(c.sh, SHOUT_META_DESCRIPTION, names.description.c_str());
    if (!names.url.empty()) shout_set_meta(c.sh, SHOUT_META_URL, names.url.c_str());
    // Blocking calls: this thread is the link's own, and a stop is seen
    // when the current call returns (a server that never answers costs the
    // system's connect timeout).
    int rc = shout_open(c.sh);
    {
      std::lock_guard lk(mu_);
      if (stop_) break;
    }
    if (rc != SHOUTERR_SUCCESS && rc != SHOUTERR_CONNECTED) {
      fail(errName(rc, true), shout_get_error(c.sh));
      if (!pause(wait)) break;
      wait = std::min(wait * 2, pace_.retryCap);
      continue;
    }
    auto onAirSince = std::chrono::steady_clock::now();
    {
      std::lock_guard lk(mu_);
      view_.state = "on";
      queue_.clear();  // a fresh start: what came while connecting is old
      overflow_ = false;
      titleNew_ = !title_.empty();
    }
    const char* lost = nullptr;
    std::string detail;
    for (;;) {
      Bytes chunk;
      std::string title;
      bool sendTitle = false;
      {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, std::chrono::seconds(1), [this] { return stop_ || overflow_ || titleNew_ || !queue_.empty(); });
        if (stop_) break;
        if (overflow_) { lost = "slow"; break; }
        if (titleNew_) {
          titleNew_ = false;
          sendTitle = true;
          title = title_;
        }
        if (!queue_.empty()) {
          chunk = std::move(queue_.front());
          queue_.pop_front();
        }
      }
      if (sendTitle) {
        // A request of its own to the server's admin interface; a refusal
        // leaves the audio going.
        shout_metadata_t* md = shout_metadata_new();
        if (md && shout_metadata_add(md, "song", title.c_str()) == SHOUTERR_SUCCESS) {
          int mrc = shout_set_metadata_utf8(c.sh, md);
          (void)mrc;
        }
        if (md) shout_metadata_free(md);
      }
      if (!chunk) continue;
      int src = shout_send(c.sh, reinterpret_cast<const unsigned char*>(chunk->data()), chunk->size());
      if (src != SHOUTERR_SUCCESS) {
        lost = errName(src, false);
        detail = shout_get_error(c.sh);
        break;
      }
      if (std::chrono::steady_clock::now() - onAirSince > pace_.steady) wait = pace_.retry;
    }
    {
      std::lock_guard lk(mu_);
      if (stop_) break;
    }
    fail(lost ? lost : "lost", detail);
    if (!pause(wait)) break;
    wait = std::min(wait * 2, pace_.retryCap);
  }
  std::lock_guard lk(mu_);
  view_.state = "idle";
  ended_ = true;
  cv_.notify_all();
}

}  // namespace tvl
