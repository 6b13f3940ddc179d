/*
 * Keeps the running Icecast links equal to the targets in the settings. Start-up and the console's
 * action both end in matchLocked, which lets diff swap the link list under the cast lock, then
 * attaches or detaches the links at the audio relay with that lock released. The links' states
 * flow back to the console through rows. On shutdown, stop takes the whole list away and gives the
 * threads a limited time to end.
 */
#include "cast/cast.h"

#include <algorithm>

#include "core/ids.h"
#include "core/text.h"

namespace tvl {
namespace {

constexpr std::size_t kMaxTargets = 8;

CastPace paceOf(const Timing& t) {
  return CastPace{t.castRetry, t.castRetryCap, t.castSteady};
}

// Links to start and stop so that they match the settings' targets.
struct Changes {
  // Gone links still run and are attached; fresh ones are built but not yet started. The caller
  // finishes both.
  std::vector<std::shared_ptr<CastLink>> gone, fresh;
};

// The audio lock (for the title) is let go before the cast lock is taken.
Changes diff(CastState& cast, const Config* settings, const CastPace& pace, const std::string& title) {
  Changes ch;
  // Without settings nothing is wanted, so every running link ends up in gone.
  std::vector<CastTarget> want = settings ? settings->Casts : std::vector<CastTarget>{};
  std::lock_guard lk(cast.mu);
  std::vector<std::shared_ptr<CastLink>> keep;
  for (auto& l : cast.links) {
    if (std::find(want.begin(), want.end(), l->target()) != want.end()) keep.push_back(l);
    else ch.gone.push_back(l);
  }
  for (const CastTarget& t : want) {
    // Links made earlier in this loop are in keep too, so a target equal to an earlier one gets no
    // second link.
    bool running = std::any_of(keep.begin(), keep.end(), [&](const auto& l) { return l->target() == t; });
    if (running) continue;
    auto l = std::make_shared<CastLink>(t, cast.names, pace, title);
    keep.push_back(l);
    ch.fresh.push_back(l);
  }
  // In the settings' order, for the console.
  std::vector<std::shared_ptr<CastLink>> ordered;
  for (const CastTarget& t : want)
    for (auto& l : keep)
      if (l->target() == t) ordered.push_back(l);
  // From here on, rows and setNames see the new list, although its fresh links start only after
  // the lock is released.
  cast.links = std::move(ordered);
  return ch;
}

}  // namespace

IcecastPush::IcecastPush(const Timing& timing, CastParent& parent) : pace_(paceOf(timing)), parent_(parent) {}

void IcecastPush::matchLocked(const Config* settings) {
  Changes ch = diff(state_, settings, pace_, parent_.airTitle());
  // The audio lock is taken after the cast lock is let go.
  for (auto& l : ch.gone) {
    // The relay holds a bare pointer, so the link is detached while ch.gone still keeps it alive.
    parent_.detach(l.get());
    l->stop();
  }
  for (auto& l : ch.fresh) {
    l->start();
    parent_.attach(l.get());
  }
}

void IcecastPush::start() {
  parent_.readSettings([this](const Config* c) {
    if (c) {
      // The names go in before matchLocked, because new links copy them when built. The inner
      // scope matters: diff locks the same mutex, which is not recursive.
      std::lock_guard ck(state_.mu);
      state_.names = CastNames{c->Station, c->Tagline, ""};
    }
    matchLocked(c);
  });
}

void IcecastPush::stop() {
  std::vector<std::shared_ptr<CastLink>> links;
  {
    std::lock_guard lk(state_.mu);
    // Taking the list out lets the detaching and waiting below run without the cast lock.
    links.swap(state_.links);
  }
  // Every link is told to stop before any is waited for, so they wind down side by side. The waits
  // themselves add up: three stuck links hold this call for up to 6 seconds.
  for (auto& l : links) {
    parent_.detach(l.get());
    l->stop();
  }
  // A thread inside a blocking call (a server that stopped reading) is let
  // go: it owns its link and touches nothing else.
  for (auto& l : links) l->waitEnded(std::chrono::milliseconds(2000));
}

void IcecastPush::setNames(const std::string& name, const std::string& description) {
  std::lock_guard lk(state_.mu);
  if (state_.names.name == name && state_.names.description == description) return;
  state_.names.name = name;
  state_.names.description = description;
  for (auto& l : state_.links) l->setNames(state_.names);
}

nlohmann::json IcecastPush::rows(const Config* settings) {
  nlohmann::json rows = nlohmann::json::array();
  if (!settings) return rows;
  std::lock_guard lk(state_.mu);
  for (const CastTarget& t : settings->Casts) {
    // A target with no running link keeps the default view, "idle" with no errors.
    CastView v;
    for (auto& l : state_.links)
      if (l->target() == t) v = l->view();
    rows.push_back({{"id", t.Id},
                    {"host", t.Host},
                    {"port", t.Port},
                    {"mount", t.Mount},
                    {"user", t.User},
                    {"tls", t.Tls},
                    {"pwSet", !t.Password.empty()},
                    {"state", v.state},
                    {"err", v.err},
                    {"detail", v.detail},
                    {"errors", v.errors}});
  }
  return rows;
}

namespace {

// The index counts from 0 but the console's number from 1: the second target, i = 1, is reported
// as n = 2.
ApiErr bad(const char* code, const char* msg, std::size_t i) {
  return ApiErr(400, msg, code, nlohmann::json{{"n", i + 1}});
}

bool hostOk(const std::string& h) {
  if (h.empty() || h.size() > 253) return false;
  // A name, an IPv4 address or an IPv6 address (without brackets).
  return std::all_of(h.begin(), h.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
           ch == '-' || ch == ':' || ch == '_';
  });
}

bool mountOk(const std::string& m) {
  if (m.size() < 2 || m.size() > 200 || m[0] != '/') return false;
  return std::all_of(m.begin(), m.end(), [](char ch) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test against 0x20;
    // the cast lets UTF-8 names through.
    auto u = static_cast<unsigned char>(ch);
    return u > 0x20 && u != 0x7f && ch != '?' && ch != '#' && ch != '%' && ch != '"' && ch != '\\';
  });
}

// One target of the request, checked; a target named by the id of a stored
// one keeps its password when the request leaves it empty.
CastTarget readTarget(const nlohmann::json& e, std::size_t i, const std::vector<CastTarget>& old) {
  if (!e.is_object()) throw bad("ic_host", "Check the Icecast server's address.", i);
  // A missing field or one that is not a string reads as empty, and the checks below decide what
  // that means.
  auto text = [&](const char* k) { return e.contains(k) && e[k].is_string() ? e[k].get<std::string>() : ""; };
  CastTarget t;
  t.Id = text("id");
  const CastTarget* before = nullptr;
  for (const CastTarget& o : old)
    if (!t.Id.empty() && o.Id == t.Id) before = &o;
  // An id that matches no stored target is replaced, so a caller cannot choose its own.
  if (!before) t.Id = rid(6);
  t.Host = trimSpace(text("host"));
  if (!hostOk(t.Host)) throw bad("ic_host", "Check the Icecast server's address.", i);
  // A missing or non-numeric port becomes 0 and fails the range check below.
  std::int64_t port = e.contains("port") && e["port"].is_number() ? jsonToInt64(e["port"]) : 0;
  if (port < 1 || port > 65535) throw bad("ic_port", "The port must be a number from 1 to 65535.", i);
  t.Port = port;
  t.Mount = trimSpace(text("mount"));
  // "live" becomes "/live", while an empty mount stays empty and is refused.
  if (!t.Mount.empty() && t.Mount[0] != '/') t.Mount = "/" + t.Mount;
  if (!mountOk(t.Mount)) throw bad("ic_mount", "The mount point must start with / and contain no spaces.", i);
  t.User = cleanText(text("user"), 64);
  if (t.User.empty()) t.User = "source";
  t.Password = text("password");
  if (t.Password.size() > 256) throw bad("ic_pw", "Enter the Icecast server's source password.", i);
  // This comes before the last check, so only a target with neither a new nor a stored password is
  // refused.
  if (t.Password.empty() && before) t.Password = before->Password;
  if (t.Password.empty()) throw bad("ic_pw", "Enter the Icecast server's source password.", i);
  std::string tls = text("tls");
  // Anything but "on" or "off", a missing value included, means "auto".
  t.Tls = tls == "on" || tls == "off" ? tls : "auto";
  return t;
}

}  // namespace

Task<nlohmann::json> IcecastPush::icecast(ActionCtx& c) {
  nlohmann::json out;
  bool replace = c.p.has("targets");
  parent_.editSettings(
      c.token(),
      [&](Config* cfg) {
        if (!cfg) throw errSession();
        if (!replace) return false;
        const nlohmann::json& list = c.p.obj["targets"];
        if (!list.is_array()) throw bad("ic_host", "Check the Icecast server's address.", 0);
        if (list.size() > kMaxTargets)
          throw ApiErr(400, "At most 8 Icecast servers can be set up.", "ic_many", nlohmann::json{{"n", kMaxTargets}});
        // The new list is built aside, so a bad entry throws before the stored targets are
        // touched.
        std::vector<CastTarget> next;
        for (std::size_t i = 0; i < list.size(); ++i) next.push_back(readTarget(list[i], i, cfg->Casts));
        cfg->Casts = std::move(next);
        return true;
      },
      [&](const Config* cfg) {
        // Matching comes before rows, so the reply already shows the state of the new links.
        if (replace) matchLocked(cfg);
        out = nlohmann::json{{"ok", true}, {"targets", rows(cfg)}};
      });
  co_return out;
}

}  // namespace tvl
