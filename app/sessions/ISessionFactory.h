#pragma once
// Makes the sessions of one session type: given an admitted connection's
// parameters, its pseudo socket and the channel to the network side (held
// weakly), it builds the session and hands it to its owner (the session
// manager); nothing is returned.

#include <cstdint>
#include <memory>

namespace oxshared {
class CConnectParam;
class CPseudoSocket;
class INetworkSideChannel;
}  // namespace oxshared

namespace oxbasesession {

class ISessionFactory {
 public:
  virtual ~ISessionFactory() = default;
  // The session type this factory builds.
  virtual std::uint32_t GetSessionType() const = 0;
  virtual void CreateSession(const std::shared_ptr<oxshared::CConnectParam>& parameters,
                             const std::shared_ptr<oxshared::CPseudoSocket>& socket,
                             const std::weak_ptr<oxshared::INetworkSideChannel>& channel) = 0;
};

}  // namespace oxbasesession
