#pragma once
// The access controls of the supported side's session: the local profile
// (what this device grants), the partner's profile, the partner's flags 15
// and 20, and whether the session is blocked, which the network side is told
// (class 2, type 11).
//
// The local profile is the one the session set in its connection parameters,
// else the server side's profile from the settings (a meeting session of
// connection type 9 has its own). A partner's profile never widens what the
// connection parameters grant: it is combined into them item by item, the
// stricter value winning, and only where it is stricter; it unblocks the
// session only when both sides have full access.
//
// Threads: made by the server endpoint's Init and then used on the
// endpoint's strand.

#include <memory>

#include "app/sessions/ISessionFeatureAccessControlsServer.h"

namespace oxhelper {
class ISettings;
}

namespace oxshared {
class CConnectParam;
}

namespace oxbasesession {

class ISessionEndpointServer;

class SessionFeatureAccessControlsServer : public ISessionFeatureAccessControlsServer {
 public:
  // The command that tells the network side whether the session may go on,
  // its parameter and the process type it goes to.
  static constexpr std::uint8_t kAllowCommandType = 11;
  static constexpr std::uint8_t kAllowCommandClass = 2;
  static constexpr std::uint8_t kAllowParam = 1;
  static constexpr std::uint32_t kAllowProcessType = 4;
  static constexpr std::int32_t kAllowed = 0;
  static constexpr std::int32_t kAllowedAfterConfirmation = 1;
  static constexpr std::int32_t kDenied = 2;

  // Sets allowed (unless a meeting session without flag B), the local
  // profile (copied into the connection parameters) and the partner's
  // profile (type 9).
  SessionFeatureAccessControlsServer(std::weak_ptr<ISessionEndpointServer> endpoint,
                                     std::shared_ptr<oxshared::CConnectParam> connectParam,
                                     std::shared_ptr<oxhelper::ISettings> settings);
  SessionFeatureAccessControlsServer(const SessionFeatureAccessControlsServer&) = delete;
  SessionFeatureAccessControlsServer& operator=(const SessionFeatureAccessControlsServer&) = delete;
  ~SessionFeatureAccessControlsServer() override;

  const oxhelper::ReadOnlyObservableProperty<bool>& GetBlockedProperty() const override { return m_blocked; }
  const oxhelper::ReadOnlyObservableProperty<bool>& GetPartnerFlag15Property() const override {
    return m_partnerFlag15;
  }
  const oxhelper::ReadOnlyObservableProperty<bool>& GetPartnerFlag20Property() const override {
    return m_partnerFlag20;
  }
  const oxhelper::ReadOnlyObservableProperty<oxclientbase::RCAccessControl>& GetLocalAccessControlProperty()
      const override {
    return m_localAccessControl;
  }
  const oxhelper::ReadOnlyObservableProperty<oxclientbase::RCAccessControl>& GetPartnerAccessControlProperty()
      const override {
    return m_partnerAccessControl;
  }
  // With the larger profile type 1 and allowed: parameter 1 = 1, blocked
  // kept. Otherwise blocked = !allowed and parameter 1 = 0 or 2. Nothing
  // once the endpoint is gone.
  void SetAllowed(bool allowed) override;
  void UpdateFromPartnerInfo(const oxhelper::BCommand& command) override;
  void ReceivedAccessControlSettings(const std::shared_ptr<oxhelper::BCommand>& command) override;
  // Blocked = !parameter 1 when present (true); false without it.
  bool HandleLocalInputCommand(const oxhelper::BCommand& command) override;
  boost::signals2::connection ConnectChanged(const ChangedSignal::slot_type& slot) override;

  // Sets blocked (the server endpoint does when it goes).
  void SetBlocked(bool blocked) { m_blocked.Set(blocked); }

 private:
  oxclientbase::RCAccessControl MakeLocalProfile() const;

  const std::weak_ptr<ISessionEndpointServer> m_endpoint;
  oxhelper::ObservableProperty<bool> m_blocked{false};
  oxhelper::ObservableProperty<bool> m_partnerFlag15{false};
  oxhelper::ObservableProperty<bool> m_partnerFlag20{false};
  oxhelper::ObservableProperty<oxclientbase::RCAccessControl> m_localAccessControl{
      oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::FullAccess)};
  oxhelper::ObservableProperty<oxclientbase::RCAccessControl> m_partnerAccessControl{
      oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::FullAccess)};
  ChangedSignal m_changedSignal;
  const std::shared_ptr<oxshared::CConnectParam> m_connectParam;
  const std::shared_ptr<oxhelper::ISettings> m_settings;
};

}  // namespace oxbasesession
