#pragma once
// The base through which the GUI side's session objects (session endpoints,
// remote-support sessions) reach their connection parameters and start their
// participant manager.

#include <cstdint>
#include <memory>

#include "core/runtime/ParticipantIdentifier.h"

namespace oxshared {

class CConnectParam;
class ICommonParticipantManager;

class IConnectionHandler {
 public:
  virtual ~IConnectionHandler() = default;

  virtual std::int32_t GetSessionID() const = 0;
  virtual oxhelper::ParticipantIdentifier GetMyParticipantIdentifier() const = 0;
  virtual std::shared_ptr<ICommonParticipantManager> GetParticipantManager() const = 0;
  virtual std::shared_ptr<CConnectParam> GetConnectParam() const = 0;
  virtual void StartParticipantManager() = 0;
};

class CConnectionHandler : public IConnectionHandler {
 public:
  explicit CConnectionHandler(std::shared_ptr<CConnectParam> connectParam);
  ~CConnectionHandler() override;

  // 0 without parameters.
  std::int32_t GetSessionID() const override;
  // (0, 0) without parameters or participant manager.
  oxhelper::ParticipantIdentifier GetMyParticipantIdentifier() const override;
  // Empty without parameters (or for the kinds whose manager is not built).
  std::shared_ptr<ICommonParticipantManager> GetParticipantManager() const override;
  std::shared_ptr<CConnectParam> GetConnectParam() const override { return m_connectParam; }
  // Gives the manager its own identifier (the session ID and the own client
  // number: the local IPv4 address of a direct session, else the client
  // setting "ClientIdOfSession") and starts its synchronisation; a meeting
  // (type 9) also gets its options preset from the option flags (bits 3 and
  // 4) or the connection kind (3, 4). Later calls only set the identifier again.
  void StartParticipantManager() override;

 private:
  const std::shared_ptr<CConnectParam> m_connectParam;
};

}  // namespace oxshared
