#pragma once
// The incoming register's entry of a session that runs: it wraps the
// session's server endpoint and reaches the session through it. Its state is
// always running. Ending it ends the session with the reason and announces
// the end on the event hub (reason 1, endpoint kind 1, the partner's display
// text and the name of the session's type).

#include <cstdint>
#include <memory>

#include "app/sessions/ISessionManager.h"

namespace oxbasesession {
class ISessionEndpoint;
}

namespace oxsessionmanagement {

// A pending entry that holds a command for the session that will run in its
// place; the running entry takes it over.
class IHeldCommandSource {
 public:
  virtual ~IHeldCommandSource() = default;
  // The held command, taken out (empty when there is none).
  virtual std::shared_ptr<oxhelper::BCommand> TakeHeldCommand() = 0;
};

class RunningIncomingSession : public IIncomingSessionEntry {
 public:
  explicit RunningIncomingSession(std::shared_ptr<oxbasesession::ISessionEndpointServer> session);

  oxbasesession::SessionType GetSessionType() const override;
  std::int32_t GetSessionID() const override;
  std::shared_ptr<oxshared::CConnectParam> GetConnectParam() const override;
  bool HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void End(std::int32_t reason) override;
  std::shared_ptr<oxbasesession::ISessionEndpointServer> GetSession() const override { return m_session; }
  SessionState GetState() const override { return SessionState::Running; }
  // From a pending predecessor that holds a command: the command goes to the session.
  void TakeOver(const std::shared_ptr<IIncomingSessionEntry>& previous) override;

 private:
  std::shared_ptr<oxbasesession::ISessionEndpoint> Endpoint() const;

  const std::shared_ptr<oxbasesession::ISessionEndpointServer> m_session;
};

}  // namespace oxsessionmanagement
