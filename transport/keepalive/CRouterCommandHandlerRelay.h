#pragma once
// The router command relay of a protocol command handler: it takes every
// CMD_ROUTERCMD piece that arrives on the handler's remote session, checks
// that the sender may talk on this connection, and either reassembles a
// command meant for this device and hands it to the handler (carrier
// commands to ProcessRouterCmdCCmd, parameter commands to
// ProcessRouterCmdBCmd), answering with an acknowledgement when the sender
// asked for one, or passes a piece for another ID on unchanged: up the
// keep-alive channel when it came on another session, or refused with a
// no-route answer when it came on this device's own keep-alive connection.
//
// Reserved IDs: 41 is the router at the other end of the connection (always
// an allowed sender; its acknowledgements are answered on this session); 5
// as a target means the party directly at the other end of the sender's
// connection. A command that asked for an acknowledgement and that no
// handler completes is answered with result 6 when the last holder of its
// acknowledgement lets it go.
//
// Runs on the remote session's strand (the handler's dispatch).

#include "core/commands/CRCmdAck.h"
#include "transport/keepalive/CRouterCommandHandlerBase.h"
#include "transport/keepalive/IRouterCommandHandlerRelay.h"
#include "transport/session/RoutedBCommand.h"

#include <cstdint>
#include <memory>

namespace oxasiolib {

class IProcessCommandHandler;
class IRemoteSession;

class CRouterCommandHandlerRelay : public CRouterCommandHandlerBase, public IRouterCommandHandlerRelay {
 public:
  static constexpr std::uint32_t kRouterID = 41;
  static constexpr std::uint32_t kDirectPeerID = 5;
  // Acknowledgement time-out of the answers (unused without a handler).
  static constexpr int kAnswerTimeoutSeconds = 12;
  // Every this many refused pieces (process-wide) are logged once.
  static constexpr std::uint64_t kOfflineLogEvery = 10;

  explicit CRouterCommandHandlerRelay(IProcessCommandHandler& owner);
  ~CRouterCommandHandlerRelay() override;

  // ---- CRouterCommandHandlerBase ----
  Routes GetRoutes(std::int32_t target) override;
  // On this device's own keep-alive connection: the no-route answer; else up the keep-alive channel.
  void HandleNoRoutes(const oxhelper::tRouterCmd& header, const std::vector<oxhelper::CCommand>& chunks,
                      const SendHelperPtr& sendHelper) override;
  void HandleResult(const oxhelper::tRouterCmd& header, std::int32_t result,
                    const SendHelperPtr& sendHelper) override;

  // ---- the relay ----
  void ReceivedRouterCmd(const oxhelper::CCommand& chunk, oxhelper::CarrierType role,
                         const oxhelper::tRouterCmd& header) override;
  virtual bool IsAllowedSender(std::uint32_t sender);
  virtual void DeliverRouterCmdBCmd(const RoutedBCommand& command);
  virtual bool IsForMe(std::uint32_t target, std::uint32_t sender);
  // 0: none.
  virtual std::uint32_t GetSecondaryOwnID();
  virtual bool IsRouteNotViaSession(const Route& route);
  virtual void HandleRelayRCmdNoRoutesSendNoRoute(const oxhelper::tRouterCmd& header,
                                                  const std::vector<oxhelper::CCommand>& chunks,
                                                  const SendHelperPtr& sendHelper);
  virtual void ForwardToKeepAliveChannel(const oxhelper::tRouterCmd& header,
                                         const std::vector<oxhelper::CCommand>& chunks);
  virtual bool IsOutgoingKeepAliveSession();
  // Empty here.
  virtual SendHelperPtr GetSendHelper();

  // A piece for this device.
  void ProcessRouterCmd(const oxhelper::CCommand& chunk, oxhelper::CarrierType role,
                        const oxhelper::tRouterCmd& header, const SendHelperPtr& sendHelper);
  // A piece for another ID.
  void RelayRouterCmd(const oxhelper::CCommand& chunk, const oxhelper::tRouterCmd& header,
                      const SendHelperPtr& sendHelper);

  // The RCmd Ack (class 11, type 1) for the acknowledged command to its
  // sender, through a send handler of the process-wide send factory.
  static void SendRCmdAck(const oxhelper::CRCmdAck::TContent& content, const oxhelper::tRouterCmd& header,
                          const SendHelperPtr& sendHelper);
  // The RCmd NoRoute (class 11, type 2) to the sender, when its flags ask for one.
  static void SendRCmdNoRoute(const oxhelper::tRouterCmd& header, const SendHelperPtr& sendHelper);
  // The RCmd Ack parameter command.
  static oxhelper::BCommand MakeRCmdAck(const oxhelper::CRCmdAck::TContent& content,
                                        const oxhelper::tRouterCmd& header);

 private:
  // The acknowledgement to the router (41), sent on the session it came on.
  static void AnswerRouter(const oxhelper::CRCmdAck::TContent& content, const oxhelper::tRouterCmd& header,
                           const std::weak_ptr<IRemoteSession>& session);
  // Sends `command` to `target` through a new send handler (no acknowledgement).
  static void SendAnswer(std::uint32_t target, const oxhelper::BCommand& command, const SendHelperPtr& sendHelper);
  std::uint64_t SessionID() const;

  IProcessCommandHandler* const m_owner;
  IRemoteSession* const m_session;
};

// Installs, as the process-wide relay factory, one that makes a
// CRouterCommandHandlerRelay for every protocol command handler.
void InstallRouterCommandHandlerRelayFactory();

}  // namespace oxasiolib
