#pragma once
// The protocol command handler of a session over a direct TCP connection on
// the local network: no master and no router take part. The accepted side
// answers the partner's CMD_IDENTIFY with its own (under the reserved client
// ID 77 when the record has none), takes the partner's CMD_REQUESTCONNECT
// (48 bytes, addressed to 77) and starts the incoming session; the channel is
// encrypted with the LAN key block, the same on every copy of the program,
// without a negotiation (partners from version 33 on).
//
// A request that is too short or addressed to another ID closes the
// connection after its log line: an accepted connection that asks for
// nothing holds no socket and no record. An identify that arrives when the
// connection's remote session is gone closes nothing and throws nothing.
//
// The direction is a type: only an accepted connection takes a request, and
// only its first well-formed one. On a connection this device made the far
// end is the host the user connected to: a request from it would turn the
// user's outgoing session into an incoming one under a partner ID it chose;
// it is refused with a level-300 line and the connection closed. A second
// request on an accepted connection (it would start the session again and
// rename the partner) is refused with a level-300 line.
//
// Threads: the replaced handlers run on the remote session's strand.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "network/routing/CCreateOutgoingGatewaySession.h"
#include "network/routing/CommandHandlerRouting.h"
#include "transport/connection/ConnectCallbacks.h"

namespace oxnetwork {

class OXSessionInformationManager;

class CommandHandlerRoutingLan : public CommandHandlerRouting {
 public:
  // The client ID of the device on the local network.
  static constexpr std::uint32_t kLanClientId = 77;
  // The oldest partner version that encrypts with the LAN key block.
  static constexpr std::uint32_t kMinimumPartnerVersion = 33;
  static constexpr std::uint16_t kCmdRequestConnect = 11;
  static constexpr std::size_t kLanKeyBlockSize = 48;

  // Which end of the connection this device is.
  enum class Direction {
    Outgoing,  // this device made the connection
    Accepted,  // a LAN accept server took it
  };

  CommandHandlerRoutingLan(oxasiolib::IRemoteSession& session, RoutingHandlerParts parts, Direction direction);
  ~CommandHandlerRoutingLan() override;

  // The 48 bytes: the AES-256 key (the legacy built-in key and IV) and the IV.
  static const std::array<std::uint8_t, kLanKeyBlockSize>& LanKeyBlock();

  // The local-network road of the classic-session creator: CreateOutgoing.
  class Road : public ILanRouting {
   public:
    void Connect(const std::wstring& partner, const std::shared_ptr<OXSessionInformation>& session,
                 Completion completion) override {
      CreateOutgoing(partner, session, std::move(completion));
    }
  };

  // An outgoing session over a direct TCP connection to the partner's
  // address (port 5938, 5 s to connect, the current proxy options kept): the
  // new remote session, with the record attached; the completion gets the
  // connect's result once. While the network side is not started, or when
  // no connection could be made, nothing is made and the completion is
  // posted with result 2.
  static std::shared_ptr<oxasiolib::IRemoteSession> CreateOutgoing(const std::wstring& address,
                                                                   const std::shared_ptr<OXSessionInformation>& session,
                                                                   Completion completion);
  // The outgoing handler factory: a handler with the outgoing flag.
  static oxasiolib::ConnectCallbacks MakeOutgoingCallbacks();

  // The incoming handler factory of the LAN accept servers: each accepted
  // connection gets a handler with a new record of the manager (its
  // direct-connection flag set); the carrier producers are those of every
  // routed session. At most kMaxWithoutSession accepted connections of the
  // factory have not started a session at once (each holds a descriptor and
  // a record until its request comes): one past them gets no record and is
  // closed at once, with a level-300 line.
  static constexpr std::size_t kMaxWithoutSession = 32;
  static oxasiolib::ConnectCallbacks MakeIncomingCallbacks(std::weak_ptr<OXSessionInformationManager> manager);

  Direction GetDirection() const { return m_direction; }
  bool IsOutgoing() const { return m_direction == Direction::Outgoing; }

  // ---- IProcessCommandHandler ----
  void ReceiveCmdIdentify(const oxhelper::CCommand& cmd, oxhelper::CarrierType role) override;
  void CmdRequestConnect(const oxhelper::CCommand& cmd) override;

 protected:
  void EncryptConnection() override { EncryptLANConnection(); }
  void EncryptLANConnection();

 private:
  void CloseConnection();

  using WithoutSession = std::atomic<std::size_t>;
  // Counts this accepted connection among those without a session; false
  // (nothing counted) when they are at the cap.
  bool CountWithoutSession(const std::shared_ptr<WithoutSession>& count);
  void LeaveWithoutSession();
  // Closes the connection once its remote session runs (on its strand).
  void RefuseAtStart();

  const Direction m_direction;
  // Accepted connections: a well-formed request was taken (on the strand).
  bool m_requestTaken = false;
  // Accepted connections: the factory's count while no session was started.
  std::shared_ptr<WithoutSession> m_withoutSession;
  // Expires with the handler (and so with its remote session).
  const std::shared_ptr<const char> m_lifetime = std::make_shared<const char>(0);
};

}  // namespace oxnetwork
