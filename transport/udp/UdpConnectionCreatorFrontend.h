#pragma once
// What the UDP carrier producer sees of the two makers of UDP paths (the hole
// puncher and the UDP-to-router connector): create the connection, its
// emerging connection and the state machine, start, shut down (the
// connection is closed unless a carrier took it), feed it the signalling
// commands, and the legacy-switch flag for the legacy-client activator.

#include "transport/connection/IConnection.h"

#include <functional>
#include <memory>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

class CUdpConnection;
class IRemoteSession;

class UdpConnectionCreatorFrontend {
 public:
  // (outcome, the partner announced the carrier switch, the connection).
  using ResultCallback = std::function<void(ConnectResult, bool, const std::shared_ptr<CUdpConnection>&)>;
  using FinishedCallback = std::function<void()>;

  UdpConnectionCreatorFrontend() = default;
  UdpConnectionCreatorFrontend(const UdpConnectionCreatorFrontend&) = delete;
  UdpConnectionCreatorFrontend& operator=(const UdpConnectionCreatorFrontend&) = delete;
  virtual ~UdpConnectionCreatorFrontend();

  virtual void Create(const std::shared_ptr<IRemoteSession>& session, std::uint8_t flag, ResultCallback result,
                      FinishedCallback finished) = 0;
  virtual void Start() = 0;
  virtual void Shutdown() = 0;
  // A carrier command from the signalling session, into the state machine on the connection's strand.
  virtual void ProcessCommand(const oxhelper::CCommand& command) = 0;
  virtual bool GetLegacySwitchFlag() const = 0;
};

}  // namespace oxasiolib
