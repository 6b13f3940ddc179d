#include "cast/cast.h"

#include <algorithm>
#include <shared_mutex>

#include "cast/cast_state.h"
#include "core/ids.h"
#include "core/server.h"
#include "core/text.h"
#include "relay/relay.h"

namespace tvl {
namespace {

constexpr std::size_t kMaxTargets = 8;

CastPace paceOf(const Timing& t) {
  return CastPace{t.castRetry, t.castRetryCap, t.castSteady};
}

std::string airTitleNow(Server& s) {
  std::shared_lock lk(s.audio.audioMu);
  return s.audio.airTitle;
}

// Links to start and stop so that they match the settings' targets.
struct Changes {
  std::vector<std::shared_ptr<CastLink>> gone, fresh;
};

Changes diffLocked(Server& s) {
  Changes ch;
  std::vector<CastTarget> want = s.cfg ? s.cfg->Casts : std::vector<CastTarget>{};
  std::string title = airTitleNow(s);
  std::lock_guard lk(s.cast.mu);
  std::vector<std::shared_ptr<CastLink>> keep;
  for (auto& l : s.cast.links) {
    if (std::find(want.begin(), want.end(), l->target()) != want.end()) keep.push_back(l);
    else ch.gone.push_back(l);
  }
  for (const CastTarget& t : want) {
    bool running = std::any_of(keep.begin(), keep.end(), [&](const auto& l) { return l->target() == t; });
    if (running) continue;
    auto l = std::make_shared<CastLink>(t, s.cast.names, paceOf(s.timing), title);
    keep.push_back(l);
    ch.fresh.push_back(l);
  }
  // In the settings' order, for the console.
  std::vector<std::shared_ptr<CastLink>> ordered;
  for (const CastTarget& t : want)
    for (auto& l : keep)
      if (l->target() == t) ordered.push_back(l);
  s.cast.links = std::move(ordered);
  return ch;
}

}  // namespace

void castApplyLocked(Server& s) {
  Changes ch = diffLocked(s);
  // The audio lock is taken after the cast lock is let go.
  for (auto& l : ch.gone) {
    s.relay.detachSink(l.get());
    l->stop();
  }
  for (auto& l : ch.fresh) {
    l->start();
    s.relay.attachSink(l.get());
  }
}

void castStart(Server& s) {
  std::lock_guard lk(s.mu);
  if (s.cfg) {
    std::lock_guard ck(s.cast.mu);
    s.cast.names = CastNames{s.cfg->Station, s.cfg->Tagline, ""};
  }
  castApplyLocked(s);
}

void castStop(Server& s) {
  std::vector<std::shared_ptr<CastLink>> links;
  {
    std::lock_guard lk(s.cast.mu);
    links.swap(s.cast.links);
  }
  for (auto& l : links) {
    s.relay.detachSink(l.get());
    l->stop();
  }
  // A thread inside a blocking call (a server that stopped reading) is let
  // go: it owns its link and touches nothing else.
  for (auto& l : links) l->waitEnded(std::chrono::milliseconds(2000));
}

void castNamesLocked(Server& s, const std::string& name, const std::string& description) {
  std::lock_guard lk(s.cast.mu);
  if (s.cast.names.name == name && s.cast.names.description == description) return;
  s.cast.names.name = name;
  s.cast.names.description = description;
  for (auto& l : s.cast.links) l->setNames(s.cast.names);
}

nlohmann::json castRowsLocked(Server& s) {
  nlohmann::json rows = nlohmann::json::array();
  if (!s.cfg) return rows;
  std::lock_guard lk(s.cast.mu);
  for (const CastTarget& t : s.cfg->Casts) {
    CastView v;
    for (auto& l : s.cast.links)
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
    auto u = static_cast<unsigned char>(ch);
    return u > 0x20 && u != 0x7f && ch != '?' && ch != '#' && ch != '%' && ch != '"' && ch != '\\';
  });
}

// One target of the request, checked; a target named by the id of a stored
// one keeps its password when the request leaves it empty.
CastTarget readTarget(const nlohmann::json& e, std::size_t i, const std::vector<CastTarget>& old) {
  if (!e.is_object()) throw bad("ic_host", "Check the Icecast server's address.", i);
  auto text = [&](const char* k) { return e.contains(k) && e[k].is_string() ? e[k].get<std::string>() : ""; };
  CastTarget t;
  t.Id = text("id");
  const CastTarget* before = nullptr;
  for (const CastTarget& o : old)
    if (!t.Id.empty() && o.Id == t.Id) before = &o;
  if (!before) t.Id = rid(6);
  t.Host = trimSpace(text("host"));
  if (!hostOk(t.Host)) throw bad("ic_host", "Check the Icecast server's address.", i);
  std::int64_t port = e.contains("port") && e["port"].is_number() ? jsonToInt64(e["port"]) : 0;
  if (port < 1 || port > 65535) throw bad("ic_port", "The port must be a number from 1 to 65535.", i);
  t.Port = port;
  t.Mount = trimSpace(text("mount"));
  if (!t.Mount.empty() && t.Mount[0] != '/') t.Mount = "/" + t.Mount;
  if (!mountOk(t.Mount)) throw bad("ic_mount", "The mount point must start with / and contain no spaces.", i);
  t.User = cleanText(text("user"), 64);
  if (t.User.empty()) t.User = "source";
  t.Password = text("password");
  if (t.Password.size() > 256) throw bad("ic_pw", "Enter the Icecast server's source password.", i);
  if (t.Password.empty() && before) t.Password = before->Password;
  if (t.Password.empty()) throw bad("ic_pw", "Enter the Icecast server's source password.", i);
  std::string tls = text("tls");
  t.Tls = tls == "on" || tls == "off" ? tls : "auto";
  return t;
}

// "icecast": without "targets" reads the list; with it, replaces the list
// (at most 8). Passwords are never sent back.
Task<nlohmann::json> icecast(ActionCtx& c) {
  Server& s = c.srv;
  std::lock_guard lk(s.mu);
  requireSessionLocked(c);
  if (!s.cfg) throw errSession();
  if (c.p.has("targets")) {
    const nlohmann::json& list = c.p.obj["targets"];
    if (!list.is_array()) throw bad("ic_host", "Check the Icecast server's address.", 0);
    if (list.size() > kMaxTargets)
      throw ApiErr(400, "At most 8 Icecast servers can be set up.", "ic_many", nlohmann::json{{"n", kMaxTargets}});
    std::vector<CastTarget> next;
    for (std::size_t i = 0; i < list.size(); ++i) next.push_back(readTarget(list[i], i, s.cfg->Casts));
    s.cfg->Casts = std::move(next);
    s.commitConfigLocked();
    castApplyLocked(s);
  }
  co_return nlohmann::json{{"ok", true}, {"targets", castRowsLocked(s)}};
}

}  // namespace

void registerCastAction(ActionTable& t) { t["icecast"] = icecast; }

}  // namespace tvl
