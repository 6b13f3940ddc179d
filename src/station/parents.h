// The station's side of the parent interfaces its components ask: each
// adapter answers one component's few questions from the station record,
// taking the record's locks as the interface says. And the components'
// routes and actions, bound to the station's own instances of them.
#pragma once
#include "cast/cast.h"
#include "core/actions.h"
#include "core/settings_access.h"
#include "http/exchange.h"
#include "identity/station_icon.h"
#include "reach/duckdns.h"
#include "reach/portmap.h"
#include "reach/tunnel.h"

namespace tvl {
struct Server;

// The settings under mu, with the session checked for a change.
class StationSettings : public SettingsAccess {
 public:
  explicit StationSettings(Server& s) : s_(s) {}
  void readSettings(const std::function<void(const Config*)>& look) override;
  void editSettings(const std::string& token, const std::function<bool(Config*)>& edit,
                    const std::function<void(const Config*)>& then) override;

 private:
  Server& s_;
};

// DuckDNS, the quick tunnel and the router port mapping.
class StationReach : public DuckParent, public TunnelParent, public PortMapParent {
 public:
  explicit StationReach(Server& s) : s_(s) {}
  DuckKeys duckKeys() override;
  StationAddress address() const override;
  int port() const override;
  void mapped(const UpnpOutcome& outcome) override;

 private:
  Server& s_;
};

// The station icon and its manifests.
class StationIdentity : public IdentityParent {
 public:
  explicit StationIdentity(Server& s) : s_(s) {}
  StationNames names() override;
  nlohmann::json changeSettings(const std::string& token, const std::function<void(Config&)>& apply) override;
  void statusChanged() override;

 private:
  Server& s_;
};

// The Icecast links.
class StationCast : public CastParent {
 public:
  explicit StationCast(Server& s) : s_(s), settings_(s) {}
  void readSettings(const std::function<void(const Config*)>& look) override { settings_.readSettings(look); }
  void editSettings(const std::string& token, const std::function<bool(Config*)>& edit,
                    const std::function<void(const Config*)>& then) override {
    settings_.editSettings(token, edit, then);
  }
  std::string airTitle() override;
  void attach(ChunkSink* sink) override;
  void detach(ChunkSink* sink) override;

 private:
  Server& s_;
  StationSettings settings_;
};

void registerIdentityActions(ActionTable& t);  // "iconset", "relaykey"
void registerCastAction(ActionTable& t);       // "icecast"

namespace http {

// "/api/icon" and the two install manifests.
Task<void> handleIcon(Server& s, Request& req, Response& res);
Task<void> handleManifest(Server& s, Request& req, Response& res);

}  // namespace http
}  // namespace tvl
