#pragma once
// The access controls of the supported side's session: the local profile,
// the partner's profile, the partner's two flags and whether the session is
// blocked, as observable properties (read-only views).

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <memory>

#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "core/runtime/ObservableProperty.h"

namespace oxbasesession {

class ISessionFeatureAccessControlsServer {
 public:
  using ChangedSignal = boost::signals2::signal<void()>;

  virtual ~ISessionFeatureAccessControlsServer() = default;

  virtual const oxhelper::ReadOnlyObservableProperty<bool>& GetBlockedProperty() const = 0;
  virtual const oxhelper::ReadOnlyObservableProperty<bool>& GetPartnerFlag15Property() const = 0;
  virtual const oxhelper::ReadOnlyObservableProperty<bool>& GetPartnerFlag20Property() const = 0;
  virtual const oxhelper::ReadOnlyObservableProperty<oxclientbase::RCAccessControl>& GetLocalAccessControlProperty()
      const = 0;
  virtual const oxhelper::ReadOnlyObservableProperty<oxclientbase::RCAccessControl>& GetPartnerAccessControlProperty()
      const = 0;
  // Tells the network side whether the session may go on.
  virtual void SetAllowed(bool allowed) = 0;
  // The partner's information command (its flags 15 and 20).
  virtual void UpdateFromPartnerInfo(const oxhelper::BCommand& command) = 0;
  // The partner's access-control profile (class 4, type 23).
  virtual void ReceivedAccessControlSettings(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  // The local input switch of the command channel (class 2, type 15).
  virtual bool HandleLocalInputCommand(const oxhelper::BCommand& command) = 0;
  virtual boost::signals2::connection ConnectChanged(const ChangedSignal::slot_type& slot) = 0;
};

}  // namespace oxbasesession
