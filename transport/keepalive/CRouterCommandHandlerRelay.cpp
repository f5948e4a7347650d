/*
 * Handles router command pieces arriving on one remote session. ReceivedRouterCmd checks the
 * sender, then either feeds the piece to the shared reassembly, which hands a completed command to
 * the owning handler, or passes the single piece to the base's SendRCmd. Answers leave by two
 * ways: those for the router go straight back on the same session, and those for other senders go
 * through a send handler made by the process-wide factory. The acknowledgement object is created
 * only once a command is complete and travels with it, so its answer can be sent long after the
 * call has returned.
 */
#include "transport/keepalive/CRouterCommandHandlerRelay.h"

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/keepalive/CKeepAliveChannel.h"
#include "transport/keepalive/CRouterCommandHandlerSend.h"
#include "transport/session/IProcessCommandHandler.h"
#include "transport/session/IRemoteSession.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>

#include <atomic>
#include <exception>
#include <list>
#include <string>

namespace oxasiolib {
namespace {

// Pieces refused from senders not allowed on their connection, process-wide.
std::atomic<std::uint64_t> g_relayOfflineSenderCount{0};

constexpr std::uint8_t kRelayRCmdClass = 11;
constexpr std::uint8_t kRelayRCmdAckType = 1;
constexpr std::uint8_t kRelayRCmdNoRouteType = 2;

// Counting is optional: while no statistics object is installed, the event is simply not counted.
void RelayCount(std::uint32_t counter) {
  if (std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics()) statistics->AddToCounter(counter, 1);
}

}  // namespace

// Both pointers are non-owning and the session is looked up once, here. The handler and its
// session must therefore outlive the relay, and a session the handler switched to later would not
// be noticed.
CRouterCommandHandlerRelay::CRouterCommandHandlerRelay(IProcessCommandHandler& owner)
    : m_owner(&owner), m_session(&owner.GetRemoteSession()) {}

CRouterCommandHandlerRelay::~CRouterCommandHandlerRelay() = default;

std::uint64_t CRouterCommandHandlerRelay::SessionID() const { return m_session->GetID(); }

// The list starts empty and the base's CollectRoutes only sorts and thins it, so the result stays
// empty unless a subclass overrides CollectRoutes to add routes. SendRCmd then ends in
// HandleNoRoutes.
CRouterCommandHandlerBase::Routes CRouterCommandHandlerRelay::GetRoutes(std::int32_t target) {
  Routes routes;
  CollectRoutes(target, routes);
  return routes;
}

void CRouterCommandHandlerRelay::ReceivedRouterCmd(const oxhelper::CCommand& chunk, oxhelper::CarrierType role,
                                                   const oxhelper::tRouterCmd& header) {
  RelayCount(AsioCounter::ReceivedRouterCommand);
  // The router's ID is tested before IsAllowedSender, so its pieces pass whatever the direction or
  // type of the session.
  if (header.senderId == kRouterID || IsAllowedSender(header.senderId)) {
    const SendHelperPtr sendHelper = GetSendHelper();
    if (IsForMe(header.targetId, header.senderId)) {
      ProcessRouterCmd(chunk, role, header, sendHelper);
    } else {
      RelayRouterCmd(chunk, header, sendHelper);
    }
    return;
  }
  RelayCount(AsioCounter::ReceivedCmdByOfflineClient);
  // fetch_add returns the value before the addition, so adding 1 gives this piece its own number
  // even when several sessions count at once. Numbers 10, 20, 30 and so on are logged. The count
  // goes on when the log level suppresses the line.
  const std::uint64_t count = g_relayOfflineSenderCount.fetch_add(1) + 1;
  if (count % kOfflineLogEvery == 0 && oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"CRouterCommandHandlerRelay[%1%]::ReceivedRouterCmd(): Received Cmd from "
                                          L"Offline-Client %2% via RemoteSession %3% (ClientID %4%), Discard %5% "
                                          L"Bytes") %
                               SessionID() % header.senderId % SessionID() % m_session->GetClientID() %
                               chunk.GetLength(),
                           300);
  }
}

// Incoming sessions allow nobody here. An outgoing session of either keep-alive type allows any
// sender, because it carries commands of many clients; an outgoing session of another type allows
// only the router.
bool CRouterCommandHandlerRelay::IsAllowedSender(std::uint32_t sender) {
  if (m_session->GetDirection() != IRemoteSession::Direction_Outgoing) return false;
  const int type = m_session->GetSessionType();
  if (type == IRemoteSession::SessionType_MainKeepAliveConnection) return true;
  return sender == kRouterID || type == IRemoteSession::SessionType_KeepAliveConnection;
}

bool CRouterCommandHandlerRelay::IsForMe(std::uint32_t target, std::uint32_t sender) {
  if (target == GetOwnClientID()) return true;
  // 0 means that there is no second ID, so it is excluded before the comparison; otherwise a piece
  // addressed to 0 would match it.
  const std::uint32_t secondary = GetSecondaryOwnID();
  if (secondary != 0 && target == secondary) return true;
  // ID 5 is relative to the sender, so it means this device only when the sender is the client at
  // the other end of this session. With session client 1234, target 5 from 1234 is for this
  // device, while target 5 from 41 is passed on.
  if (target == kDirectPeerID) return sender == m_session->GetClientID();
  return false;
}

std::uint32_t CRouterCommandHandlerRelay::GetSecondaryOwnID() { return 0; }

bool CRouterCommandHandlerRelay::IsRouteNotViaSession(const Route& route) { return route.key != SessionID(); }

CRouterCommandHandlerBase::SendHelperPtr CRouterCommandHandlerRelay::GetSendHelper() { return nullptr; }

bool CRouterCommandHandlerRelay::IsOutgoingKeepAliveSession() {
  const int type = m_session->GetSessionType();
  return m_session->GetDirection() == IRemoteSession::Direction_Outgoing &&
         (type == IRemoteSession::SessionType_MainKeepAliveConnection ||
          type == IRemoteSession::SessionType_KeepAliveConnection);
}

void CRouterCommandHandlerRelay::RelayRouterCmd(const oxhelper::CCommand& chunk, const oxhelper::tRouterCmd& header,
                                                const SendHelperPtr& sendHelper) {
  RelayCount(AsioCounter::RelayRouterCommand);
  // Each piece is relayed alone, as a list of one, without waiting for the rest of its command. As
  // SendRCmd decides by the last piece's header, every relayed piece is judged by its own header.
  SendRCmd(static_cast<std::int32_t>(header.targetId), std::vector<oxhelper::CCommand>{chunk}, sendHelper);
}

void CRouterCommandHandlerRelay::ProcessRouterCmd(const oxhelper::CCommand& chunk, oxhelper::CarrierType role,
                                                  const oxhelper::tRouterCmd& header,
                                                  const SendHelperPtr& sendHelper) {
  bool complete = false;
  try {
    // A piece that cannot be parsed throws; catching it here costs this piece and a log line and
    // keeps the exception away from the caller.
    complete = GetRouterCmd().AddCCommand(chunk);
  } catch (const std::exception& e) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogFormatted(boost::wformat(L"CRouterCommandHandlerRelay[%1%]::ProcessRouterCmd(): Exception while "
                                            L"parsing RouterCmd: %2%, ClientID: %3%, SenderID: %4%") %
                                 SessionID() % oxhelper::Utf82WString(e.what(), true) % m_session->GetClientID() %
                                 header.senderId,
                             300);
    }
    return;
  }
  // Everything below runs once per command, not once per piece, and uses the header of the piece
  // that completed it.
  if (!complete) return;
  RelayCount(AsioCounter::ProcessRouterCommand);

  // Stays null when the sender asked for no acknowledgement, so the handler must accept a null
  // one.
  std::shared_ptr<oxhelper::CRCmdAck> ack;
  if ((header.flags & oxhelper::RouterCmdFlag_AckRequested) != 0) {
    if (header.senderId == kRouterID) {
      // The acknowledgement may be held longer than the session lives. A weak pointer neither
      // prolongs the session nor dangles, and the header is captured by value because the
      // reference ends with this call.
      std::weak_ptr<IRemoteSession> session = m_session->weak_from_this();
      ack = oxhelper::CRCmdAck::Create(
          [header, session](const oxhelper::CRCmdAck::TContent& content) { AnswerRouter(content, header, session); });
    } else {
      // SendRCmdAck is static and the lambda copies what it needs, so this answer can still go out
      // after the relay is destroyed.
      ack = oxhelper::CRCmdAck::Create([header, sendHelper](const oxhelper::CRCmdAck::TContent& content) {
        SendRCmdAck(content, header, sendHelper);
      });
    }
  }

  // Captures by reference, so it must not be kept beyond this call.
  auto logFailure = [&](const wchar_t* what) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogFormatted(boost::wformat(L"CRouterCommandHandlerRelay[%1%]::ProcessRouterCmd(): %2% failed, "
                                            L"ClientID: %3%, SenderID: %4%") %
                                 SessionID() % what % m_session->GetClientID() % header.senderId,
                             300);
    }
  };
  // The failing branches leave with break rather than an answer of their own: they come to the end
  // of the function, where the acknowledgement is released.
  switch (header.payloadKind) {
    case oxhelper::RouterCmdPayload_CCommands: {
      std::vector<oxhelper::CCommand> commands;
      if (!GetRouterCmd().DeserializeCCmds(commands)) {
        logFailure(L"Deserialize CCommands");
        break;
      }
      // All commands of the bundle share one acknowledgement object, since the sender asked for
      // one answer to the router command as a whole.
      for (const oxhelper::CCommand& command : commands) m_owner->ProcessRouterCmdCCmd(command, role, header, ack);
      break;
    }
    case oxhelper::RouterCmdPayload_CCommand: {
      oxhelper::CCommand command;
      if (!GetRouterCmd().DeserializeCCmd(command)) {
        logFailure(L"Deserialize CCommand");
        break;
      }
      m_owner->ProcessRouterCmdCCmd(command, role, header, ack);
      break;
    }
    case oxhelper::RouterCmdPayload_BCommand: {
      RoutedBCommand routed;
      routed.senderId = static_cast<std::int32_t>(header.senderId);
      routed.targetId = static_cast<std::int32_t>(header.targetId);
      // The routed command holds its own reference, so a receiver that keeps a copy of it also
      // keeps the acknowledgement open after this function ends.
      routed.ack = ack;
      if (!GetRouterCmd().DeserializeBCmd(routed.command)) {
        logFailure(L"Deserialize BCommand");
        break;
      }
      DeliverRouterCmdBCmd(routed);
      break;
    }
    default:
      // Dropped, so that the next command of any sender can complete.
      GetRouterCmd().DiscardFinished();
      if (oxhelper::GetLogLevel() <= 300) {
        oxhelper::LogFormatted(boost::wformat(L"CRouterCommandHandlerRelay[%1%]::ProcessRouterCmd(): Unknown Type "
                                              L"%2%, ClientID: %3%, SenderID: %4%") %
                                   SessionID() % header.payloadKind % m_session->GetClientID() % header.senderId,
                               300);
      }
      break;
  }
  // The acknowledgement, if nobody else holds it, goes out as `ack` is released here.
}

void CRouterCommandHandlerRelay::DeliverRouterCmdBCmd(const RoutedBCommand& command) {
  m_owner->ProcessRouterCmdBCmd(command);
}

// Parameters 1 and 2 repeat the number and target of the acknowledged command, so that the sender
// can match the answer to it. Result 6 for command 77 sent to 1234 gives 3=6, 1=77, 2=1234.
// Parameter 4 is added only when the payload has both a length and a buffer.
oxhelper::BCommand CRouterCommandHandlerRelay::MakeRCmdAck(const oxhelper::CRCmdAck::TContent& content,
                                                           const oxhelper::tRouterCmd& header) {
  oxhelper::BCommand ack(kRelayRCmdAckType, kRelayRCmdClass, nullptr);
  ack.AddParamInt(3, content.ackResult);
  ack.AddParamUInt(1, header.commandNumber);
  ack.AddParamUInt(2, header.targetId);
  if (content.payload.first != 0 && content.payload.second)
    ack.AddParam(4, content.payload.second.get(), content.payload.first);
  return ack;
}

void CRouterCommandHandlerRelay::AnswerRouter(const oxhelper::CRCmdAck::TContent& content,
                                              const oxhelper::tRouterCmd& header,
                                              const std::weak_ptr<IRemoteSession>& session) {
  // If the session is gone, there is nowhere left to answer and the acknowledgement is dropped
  // without a log line. The locked pointer keeps the session alive until the last piece is handed
  // over.
  std::shared_ptr<IRemoteSession> live = session.lock();
  if (!live) return;
  std::vector<oxhelper::CCommand> chunks;
  // The answer turns the direction round: it is addressed to 41 and names the original target as
  // its sender. A command from 41 to 5 is thus answered as coming from 5, not from this device's
  // client ID. The empty handler means that no acknowledgement is wanted for the acknowledgement.
  oxhelper::RouterCmd::CreateCCommands(chunks, MakeRCmdAck(content, header), kRouterID, header.targetId, {},
                                       boost::posix_time::seconds(kAnswerTimeoutSeconds));
  // Sends directly instead of through SendRCmd, which would choose a route or the keep-alive
  // channel rather than this session.
  for (const oxhelper::CCommand& chunk : chunks) live->SendCmd(chunk, {}, {}, oxhelper::CarrierType::BestCarrier);
}

void CRouterCommandHandlerRelay::SendAnswer(std::uint32_t target, const oxhelper::BCommand& command,
                                            const SendHelperPtr& sendHelper) {
  std::shared_ptr<CRouterCommandHandlerSendFactory> factory = GetRouterCommandHandlerSendFactory();
  if (!factory) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogFormatted(boost::wformat(L"CRouterCommandHandlerRelay::SendAnswer(): no send factory, answer "
                                            L"%1% to %2% dropped") %
                                 command.ToString() % target,
                             300);
    }
    return;
  }
  // The send handler lives only for this call. It puts this device's own client ID in as sender,
  // whatever ID the answered command was addressed to.
  std::unique_ptr<CRouterCommandHandlerSend> send = factory->Create(sendHelper);
  send->SendRouterCommand(static_cast<std::int32_t>(target), command, {},
                          boost::posix_time::seconds(kAnswerTimeoutSeconds));
}

void CRouterCommandHandlerRelay::SendRCmdAck(const oxhelper::CRCmdAck::TContent& content,
                                             const oxhelper::tRouterCmd& header, const SendHelperPtr& sendHelper) {
  RelayCount(AsioCounter::SendRCmdAck);
  SendAnswer(header.senderId, MakeRCmdAck(content, header), sendHelper);
}

void CRouterCommandHandlerRelay::SendRCmdNoRoute(const oxhelper::tRouterCmd& header,
                                                 const SendHelperPtr& sendHelper) {
  // This is a different flag from the one that asks for an acknowledgement, so a sender can ask
  // for either answer without the other.
  if ((header.flags & oxhelper::RouterCmdFlag_AckRequested2) == 0) return;
  // Carries the same two identifying parameters as the acknowledgement, but no result: the type
  // itself tells the sender what happened.
  oxhelper::BCommand noRoute(kRelayRCmdNoRouteType, kRelayRCmdClass, nullptr);
  noRoute.AddParamUInt(1, header.commandNumber);
  noRoute.AddParamUInt(2, header.targetId);
  SendAnswer(header.senderId, noRoute, sendHelper);
}

void CRouterCommandHandlerRelay::HandleNoRoutes(const oxhelper::tRouterCmd& header,
                                                const std::vector<oxhelper::CCommand>& chunks,
                                                const SendHelperPtr& sendHelper) {
  // A piece that came down an own keep-alive connection must not go up the keep-alive channel
  // again, as it would return to where it came from; it is refused instead. With IsAllowedSender
  // as defined here, only pieces from the router on other sessions come to the forwarding branch.
  if (IsOutgoingKeepAliveSession()) {
    HandleRelayRCmdNoRoutesSendNoRoute(header, chunks, sendHelper);
  } else {
    ForwardToKeepAliveChannel(header, chunks);
  }
}

void CRouterCommandHandlerRelay::ForwardToKeepAliveChannel(const oxhelper::tRouterCmd& header,
                                                           const std::vector<oxhelper::CCommand>& chunks) {
  CKeepAliveChannel::Send(chunks, KeepsOverReconnect(header));
}

void CRouterCommandHandlerRelay::HandleRelayRCmdNoRoutesSendNoRoute(const oxhelper::tRouterCmd& header,
                                                                    const std::vector<oxhelper::CCommand>& /*chunks*/,
                                                                    const SendHelperPtr& sendHelper) {
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"CRouterCommandHandlerRelay[%1%]::HandleRelayRCmdNoRoutesSendNoRoute(): "
                                          L"TargetID %2% not found, SenderID: %3%") %
                               SessionID() % header.targetId % header.senderId,
                           70);
  }
  RelayCount(AsioCounter::RelayRouterCommandFailed);
  SendRCmdNoRoute(header, sendHelper);
}

// Called by SendRCmd when routes exist, with 1 for sent and 3 for not sent. The result belongs to
// a remote sender, so it is sent out as an acknowledgement instead of being settled locally.
void CRouterCommandHandlerRelay::HandleResult(const oxhelper::tRouterCmd& header, std::int32_t result,
                                              const SendHelperPtr& sendHelper) {
  if ((header.flags & oxhelper::RouterCmdFlag_AckRequested) == 0) return;
  oxhelper::CRCmdAck::TContent content;
  content.ackResult = result;
  SendRCmdAck(content, header, sendHelper);
}

void InstallRouterCommandHandlerRelayFactory() {
  CRouterCommandHandlerRelayFactory::SetFactory(
      [](IProcessCommandHandler& handler) -> std::unique_ptr<IRouterCommandHandlerRelay> {
        return std::make_unique<CRouterCommandHandlerRelay>(handler);
      });
}

}  // namespace oxasiolib
