#pragma once
// The creator of an instant-support session: a support session found by its
// session code instead of a partner's device ID. It reaches the device on
// two roads:
// - outgoing: the GUI side asks for a connection with a session code
//   (parameter 30; parameter 31 the flags); the creator asks the master for a
//   route ("RequestInstantSupport") and connects to the granted router;
// - incoming: the backend's connection request for a code a GUI process
//   registered (InstantSupportCommandHandler): the request names the router
//   and carries the meta data; the creator answers itself as if the master
//   had granted that route (status 1, flags 2: the session starts as an
//   incoming one once the partner identifies).
// Then, on both roads: the session enters the connection guard as a joined
// support session, takes the route's session-mode record, stream limits and
// meta data (the password verifier and salt unless the flags' bit 0 is set),
// connects to the router, introduces the device and asks for the partner
// (request kind 5, partner 0). Exactly one status command answers every
// attempt: "InvalidParameter", the master's reason, "ConnectFailed" or
// "Success" (with parameter 32, the answer's text 203); a GUI request for a
// code that the connection guard refuses (joined already) is answered
// "ConnectAlreadyJoined", the backend's none (the session ends with 11).
//
// Threads: as its base, the creator needs no lock: each step starts the next
// only at its end and the bound completions hold the creator.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/commands/BCommand.h"
#include "core/runtime/GenericSessionIdentifier.h"
#include "network/master/RouteResponses.h"
#include "network/routing/CCreateOutgoingGatewaySession.h"

namespace oxnetwork {

class CCreateInstantSupportSession final : public CCreateOutgoingGatewaySession {
 public:
  // Bit 0 of the flags: extended (no verifier and salt; the session mode is
  // sent and its time-out kept). The incoming road's flags.
  static constexpr std::uint32_t kFlagExtended = 0x1;
  static constexpr std::uint32_t kIncomingFlags = 0x2;
  static constexpr std::int32_t kIncomingConnectionKind = 1;
  // The end reason of a session the connection guard refuses.
  static constexpr std::int32_t kGuardRefusedEndReason = 11;

  // Outgoing road: the GUI's connection request (30 the code's text, 31 the flags).
  CCreateInstantSupportSession(CommandPtr request, ConnectorPtr connection);
  // Incoming road: the backend's connection request (1 the code, 2 the route
  // value, 3 the router, 6 its DNS name), its meta data, the registered GUI
  // process and the request's optional number (its parameter 5).
  CCreateInstantSupportSession(const oxhelper::BCommand& connectionRequest, std::shared_ptr<oxhelper::BCommand> metaData,
                               ConnectorPtr process, std::optional<std::int32_t> requestNumber);

  void Start(const std::shared_ptr<CCreateOutgoingGatewaySession>& self) override;
  // Parameter 32: the answer's text 203.
  void AddStatusParams(oxhelper::BCommand& status) override;

  // The route (the master's or the synthesised one).
  static void ConnectToRemote(const std::shared_ptr<CCreateInstantSupportSession>& self,
                              const RequestInstantSupportResponse& answer);
  static void HandleRouterConnected(const std::shared_ptr<CCreateInstantSupportSession>& self,
                                    CommandHandlerRouting* handler, oxasiolib::ConnectResult result);

  const oxhelper::SupportSessionIdentifier& GetSessionCode() const { return m_sessionCode; }
  std::uint32_t GetFlags() const { return m_flags; }

 private:
  // Takes the meta data's values into the record; false without a verifier
  // or salt where they are needed.
  bool TakeMetaData(const oxhelper::BCommand* metaData);

  RequestInstantSupportResponse m_answer;
  oxhelper::SupportSessionIdentifier m_sessionCode;
  std::uint32_t m_flags = 0;
  std::wstring m_ownText;
  std::shared_ptr<oxhelper::BCommand> m_metaData;
  std::optional<std::int32_t> m_requestNumber;
  std::wstring m_routerHost;
};

}  // namespace oxnetwork
