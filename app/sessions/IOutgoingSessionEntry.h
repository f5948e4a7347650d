#pragma once
// A session this device connects to (or the group of such sessions), as the
// session manager registers it: the incoming entry's operations, and a close
// signal through which the entry asks the manager to leave it.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>

#include "app/sessions/SessionState.h"
#include "core/commands/BCommand.h"

namespace oxbasesession {
class ISessionEndpointServer;
}

namespace oxsessionoutgoing {
class LoginGroupNotifier;
}

namespace oxshared {
class CConnectParam;
}

namespace oxsessionmanagement {

class IOutgoingSessionEntry {
 public:
  using ClosedSignal = boost::signals2::signal<void(bool flag)>;

  virtual ~IOutgoingSessionEntry();
  virtual std::int32_t GetSessionType() const = 0;
  // May be empty.
  virtual std::shared_ptr<oxshared::CConnectParam> GetConnectParam() const = 0;
  virtual std::int32_t GetSessionID() const = 0;
  // A per-session command of the command channel; true when taken.
  virtual bool HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  // Reason 1 (the user's, IIncomingSessionEntry::kEndByUser) or 0.
  virtual void End(std::int32_t reason) = 0;
  // Empty while no session object runs.
  virtual std::shared_ptr<oxbasesession::ISessionEndpointServer> GetSession() const = 0;
  virtual SessionState GetState() const = 0;
  // Takes over from the entry registered under the same ID before it.
  virtual void TakeOver(const std::shared_ptr<IOutgoingSessionEntry>& previous) = 0;
  // Fires the close signal.
  virtual void NotifyClosed(bool flag) = 0;
  virtual boost::signals2::connection ConnectClosed(const ClosedSignal::slot_type& slot) = 0;
  virtual bool IsSpecialEntry() const = 0;
  // Empty except for a group of sessions.
  virtual std::shared_ptr<oxsessionoutgoing::LoginGroupNotifier> GetLoginObject() const = 0;
};

// A session object of an outgoing session takes the number of outgoing
// sessions when it is registered (none is made in this program).
class IOutgoingSession {
 public:
  virtual ~IOutgoingSession();
  virtual void SetOutgoingSessionCount(std::uint8_t count) = 0;
};

}  // namespace oxsessionmanagement
