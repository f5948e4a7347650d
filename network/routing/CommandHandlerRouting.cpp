/*
 * Makes a session's connection to a router and handles the commands that arrive on it. The two
 * Create functions build a connection with this handler, tie it to the session record and start
 * the connect; the result comes back on the session's strand, where the passive side also
 * identifies itself and starts reading. The partner's identify leads to the encryption
 * negotiation, whose outcome starts the data sender or ends the session. Other commands are
 * offered to the record's receiver, with the base handler as the usual fallback, or go to the
 * remote session through the replaceable parts. Delayed callbacks find the handler through the
 * remote session and do not keep it alive.
 */
#include "network/routing/CommandHandlerRouting.h"

#include "core/commands/CCommand.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "ipc/CInterProcessNetwork.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "network/session/ISessionControl.h"
#include "network/session/CarrierControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionCarriersReport.h"
#include "network/session/SessionMemberInterfaces.h"
#include "network/streams/CCommandReceiver.h"
#include "network/streams/CCommandSender.h"
#include "network/streams/CarrierProducerContainerClient.h"
#include "transport/carrier/Carrier.h"
#include "transport/connection/CTcpConnectionBase.h"
#include "transport/session/IRemoteSender.h"
#include "transport/session/RemoteSession.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <atomic>
#include <cstring>
#include <exception>
#include <utility>

namespace oxnetwork {
namespace {

namespace MK = MachineSettingsKeys;
namespace ck = oxclientbase::ClientSettingsKeys;

// "ConnectionProtocol" holds the network's protocol flags.
constexpr std::int32_t kHttpFlag = 1;
constexpr std::int32_t kHttpFastFlag = 2;

void RoutingLog(const boost::wformat& format, int level) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

// The process's operations over a RemoteSession; other sessions take none.
class RemoteSessionRoutingOperations : public IRoutingRemoteOperations {
 public:
  void ProcessPartnerDeactivationState(oxasiolib::IRemoteSession& remote, const oxhelper::CCommand& command) override {
    if (auto* session = dynamic_cast<oxasiolib::RemoteSession*>(&remote)) {
      session->ProcessRemoteDeactivationState(command, oxhelper::CarrierType::UdpToPartner);
    }
  }
  void ForwardUdpCommand(oxasiolib::IRemoteSession& remote, const oxhelper::CCommand& command) override {
    if (auto* session = dynamic_cast<oxasiolib::RemoteSession*>(&remote)) session->ForwardToCarrierProducers(command);
  }
  void DisconnectSwitchToUdp(oxasiolib::IRemoteSession& remote) override {
    if (auto* session = dynamic_cast<oxasiolib::RemoteSession*>(&remote)) session->SendDisconnectSwitchedToUdp();
  }
  void ProcessCarrierSwitch(oxasiolib::IRemoteSession& remote, const oxhelper::CCommand& command) override {
    if (auto* session = dynamic_cast<oxasiolib::RemoteSession*>(&remote)) session->ProcessCarrierSwitch(command);
  }
  // Needs no RemoteSession, unlike the operations above: the request is part of the IRemoteSession
  // interface.
  void StartUdp(oxasiolib::IRemoteSession& remote) override {
    remote.RequestNewCarrier(oxhelper::CarrierType::UdpToPartner, true);
  }
};

// Guards the slot below; SetParts and GetParts hold it for the swap and the copy.
std::mutex g_routingPartsMutex;

// Allocated once and never deleted, so the slot can still be used while static objects are being
// destroyed. Callers hold g_routingPartsMutex.
RoutingHandlerParts& RoutingPartsSlot() {
  static auto* parts = new RoutingHandlerParts();
  return *parts;
}

// Only the remote operations get a default, which is why m_parts.remote is used without a null
// test. The negotiation factory may stay empty; EncryptConnection tests for it.
RoutingHandlerParts CompleteRoutingParts(RoutingHandlerParts parts) {
  if (!parts.remote) parts.remote = std::make_shared<RemoteSessionRoutingOperations>();
  return parts;
}

std::shared_ptr<MachineSettings> RoutingSettings() { return GetGlobalMachineSettings(); }

std::uint32_t RoutingRecordWord(const oxasiolib::IRemoteSession::IdentifyRecord& record, std::size_t offset) {
  return oxasiolib::IProcessCommandHandler::ReadIdentifyWord(record, offset);
}

// Null if the session has gone or if its handler is of another kind, so callers need a single test
// for both.
CommandHandlerRouting* RoutingHandlerOf(const std::shared_ptr<oxasiolib::IRemoteSession>& remote) {
  return remote ? dynamic_cast<CommandHandlerRouting*>(remote->GetCommandHandler()) : nullptr;
}


}  // namespace

CommandHandlerRouting::CommandHandlerRouting(oxasiolib::IRemoteSession& session, RoutingHandlerParts parts)
    : IProcessCommandHandler(session), m_parts(CompleteRoutingParts(std::move(parts))) {}

// The completion, a kept negotiation and the record go with the handler.
CommandHandlerRouting::~CommandHandlerRouting() = default;

void CommandHandlerRouting::AttachSessionInformation(std::shared_ptr<OXSessionInformation> session) {
  if (session) session->encryptionRequired = true;
  m_session = std::move(session);
  // Stored after m_session and with release order, paired with the acquire in OnCarriersChanged: a
  // thread that sees the flag also sees the record. Set earlier, it would let a carrier report
  // read m_session while it is being written.
  m_recordAttached.store(true, std::memory_order_release);
  // The carriers the connection made before the record came are reported now.
  GetRemoteSession().OnCarriersChanged();
}

void CommandHandlerRouting::SetParts(RoutingHandlerParts parts) {
  // Declared outside the locked block so that the old parts are destroyed after the mutex is free.
  // A part whose destructor came back to GetParts would otherwise lock the same mutex twice.
  RoutingHandlerParts previous;
  {
    std::lock_guard lock(g_routingPartsMutex);
    previous = std::exchange(RoutingPartsSlot(), std::move(parts));
  }
}

RoutingHandlerParts CommandHandlerRouting::GetParts() {
  std::lock_guard lock(g_routingPartsMutex);
  return RoutingPartsSlot();
}

oxasiolib::ConnectCallbacks CommandHandlerRouting::MakeConnectCallbacks() {
  oxasiolib::ConnectCallbacks callbacks;
  // The parts are copied into the factory now, so a later SetParts affects only callbacks made
  // after it.
  callbacks.commandHandlerFactory = [parts = GetParts()](oxasiolib::IRemoteSession& session) {
    return std::unique_ptr<oxasiolib::IProcessCommandHandler>(new CommandHandlerRouting(session, parts));
  };
  callbacks.carrierProducerFactory = &CarrierProducerContainerClient::Create;
  return callbacks;
}

// ---- making the connection ------------------------------------------------------------------

void CommandHandlerRouting::PostFailedCompletion(Completion completion) {
  if (!completion) return;
  // Posted so that the completion is not entered from inside the Create call that failed. It gets
  // a null handler, which each completion must expect.
  boost::asio::post(oxhelper::GetIOService(),
                    [completion = std::move(completion)]() { completion(nullptr, oxasiolib::ConnectResult::Failed); });
}

CommandHandlerRouting::Connection CommandHandlerRouting::CreateConnection(
    int protocol, const std::shared_ptr<OXSessionInformation>& session) {
  Connection made;
  // An exception leaves made.connection null, and the test below turns that into the empty result;
  // callers see one kind of failure.
  try {
    made.connection = oxasiolib::CTcpConnectionBase::CreateConnectionOutgoing(
        protocol, oxasiolib::IRemoteSession::SessionType_RoutingSession, MakeConnectCallbacks());
  } catch (const std::exception& error) {
    RoutingLog(
        boost::wformat(L"CommandHandlerRouting::CreateConnection(): protocol %1%: %2%") % protocol % error.what(), 300);
  }
  made.remote = made.connection ? made.connection->GetRemoteSession() : nullptr;
  made.handler = RoutingHandlerOf(made.remote);
  // The result is either complete or empty, so callers test only the remote session. The cast test
  // is what allows the static_cast in Connect, and since it comes before the record is written, a
  // failure leaves the record as it was.
  if (!made.handler || !dynamic_cast<oxasiolib::CTcpConnectionBase*>(made.connection.get())) {
    RoutingLog(boost::wformat(L"CommandHandlerRouting::CreateConnection(): no connection for protocol %1%") % protocol,
               300);
    return Connection();
  }
  // Nothing runs on the new session's strand before the connect starts.
  session->remoteSession = made.remote;
  session->remoteSessionId = made.remote->GetID();
  session->SetCurrentRemoteSender(std::dynamic_pointer_cast<oxasiolib::IRemoteSender>(made.remote));
  // Attaching reports the carriers at once, so the record has its remote session, id and sender
  // before this call.
  made.handler->AttachSessionInformation(session);
  if (session->networkMetricsCollector) session->networkMetricsCollector->SubscribeRemoteSession(made.remote);
  return made;
}

// onResult runs on the session's strand, whichever thread the connect ends on. The callback holds
// the session weakly, so a pending connect does not keep it alive; if it has gone by then, the
// result is dropped.
void CommandHandlerRouting::Connect(const Connection& made, const std::wstring& host, int protocol,
                                    std::function<void(CommandHandlerRouting&, oxasiolib::ConnectResult)> onResult) {
  auto* tcp = static_cast<oxasiolib::CTcpConnectionBase*>(made.connection.get());
  oxasiolib::IRemoteSession::Strand strand = made.remote->GetStrand();
  std::weak_ptr<oxasiolib::IRemoteSession> weak = made.remote;
  tcp->Connect(
      oxhelper::WString2Utf8(oxhelper::NormalizeIPv6Address(host), true),
      oxasiolib::IConnection::GetPortFromPortIndex(protocol), GetCurrentProxyOptions(),
      [weak, strand, onResult = std::move(onResult)](oxasiolib::ConnectResult result) {
        boost::asio::post(strand, [weak, onResult, result]() {
          if (CommandHandlerRouting* handler = RoutingHandlerOf(weak.lock())) onResult(*handler, result);
        });
      },
      kConnectTimeoutSeconds);
}

std::shared_ptr<oxasiolib::IRemoteSession> CommandHandlerRouting::CreateActiveSession(
    const std::wstring& routerHost, int protocol, const std::shared_ptr<OXSessionInformation>& session,
    Completion completion) {
  if (!session) {
    PostFailedCompletion(std::move(completion));
    return nullptr;
  }
  // Used for the log line only: kind 9 is named by its meeting identifier, the others by the
  // partner's client id.
  const std::wstring partner = session->connectionKind == 9 ? session->meetingIdentifier.ToString()
                                                            : std::to_wstring(session->partnerClientId[1]);
  // Tested before a connection is made, so being offline leaves the record untouched.
  if (!GetCurrentProxyConfiguration()) {
    RoutingLog(boost::wformat(L"CommandHandlerRouting::CreateActiveSession: Oxbrindle is offline"), 400);
    PostFailedCompletion(std::move(completion));
    return nullptr;
  }
  Connection made = CreateConnection(protocol, session);
  if (!made.remote) {
    PostFailedCompletion(std::move(completion));
    return nullptr;
  }
  // Role and completion are set before the connect starts, because its result may arrive on
  // another thread at once. HandleConnectActive takes the completion, and the active flag later
  // selects the requester's role in EncryptConnection.
  made.handler->SetActive(true);
  made.handler->m_completion = std::move(completion);
  RoutingLog(boost::wformat(L"CommandHandlerRouting[%1%]::CreateActiveSession(): outgoing session to %2% via %3%, "
                            L"protocol %4%") %
                 made.remote->GetID() % partner % routerHost % oxasiolib::IConnection::ProtocolToString(protocol),
             100);
  Connect(made, routerHost, protocol,
          [](CommandHandlerRouting& handler, oxasiolib::ConnectResult result) { handler.HandleConnectActive(result); });
  return made.remote;
}

std::shared_ptr<oxasiolib::IRemoteSession> CommandHandlerRouting::CreatePassiveSession(
    const oxhelper::tRequestConnect& record, int protocol, const std::shared_ptr<OXSessionInformation>& session,
    const std::string& routerDnsName, Completion completion) {
  if (!session) {
    PostFailedCompletion(std::move(completion));
    return nullptr;
  }
  if (!GetCurrentProxyConfiguration()) {
    RoutingLog(boost::wformat(L"CommandHandlerRouting[%1%]::CreatePassiveSession: Oxbrindle is offline") %
                   session->remoteSessionId,
               400);
    PostFailedCompletion(std::move(completion));
    return nullptr;
  }
  const std::shared_ptr<MachineSettings> settings = RoutingSettings();
  // The DNS name needs both a non-empty value and the setting; without settings, or with only one
  // of the two, the router name from the request is used.
  const bool useDnsName = !routerDnsName.empty() && settings && settings->GetBool(MK::ConnectToDNSNames);
  const std::wstring host = oxhelper::StringToWString(useDnsName ? routerDnsName : record.GetRouterName());
  Connection made = CreateConnection(protocol, session);
  if (!made.remote) {
    PostFailedCompletion(std::move(completion));
    return nullptr;
  }
  made.handler->m_completion = std::move(completion);
  RoutingLog(boost::wformat(L"CommandHandlerRouting[%1%]::CreatePassiveSession(): incoming session via %2%, protocol "
                            L"%3%") %
                 made.remote->GetID() % host % oxasiolib::IConnection::ProtocolToString(protocol),
             100);
  // The record is captured by value, as the caller's reference may be gone when the connect ends.
  Connect(made, host, protocol, [record](CommandHandlerRouting& handler, oxasiolib::ConnectResult result) {
    handler.HandleConnectPassive(record, result);
  });
  return made.remote;
}

// ---- the connect's result -------------------------------------------------------------------

void CommandHandlerRouting::HandleConnectActive(oxasiolib::ConnectResult result) {
  HandleHttpFastResult(result);
  InvokeCompletion(result);
}

void CommandHandlerRouting::HandleConnectPassive(const oxhelper::tRequestConnect& record,
                                                 oxasiolib::ConnectResult result) {
  HandleHttpFastResult(result);
  if (result == oxasiolib::ConnectResult::Connected) {
    SendIdentify();
    // The same condition as in SendIdentify, so the identify and the connect request are either
    // both handed over or both left out.
    if (m_session && m_session->carrierCommandSender) {
      const std::vector<std::uint8_t> bytes = oxhelper::RequestConnectBytes(record);
      m_session->carrierCommandSender->SendCCommand(
          oxhelper::CCommand(kCmdConnectToWaitingThread, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    }
    // Reading begins after both commands were handed to the sender, so no answer is handled ahead
    // of them.
    StartReading();
  } else {
    RoutingLog(boost::wformat(L"CommandHandlerRouting[%1%]::HandleConnectPassive(): connect failed!") %
                   GetRemoteSession().GetID(),
               300);
  }
  // Runs on success and on failure; on success the sends and the start of reading lie behind it.
  InvokeCompletion(result);
}

void CommandHandlerRouting::InvokeCompletion(oxasiolib::ConnectResult result) {
  // Taken out and cleared before the call, so it runs at most once even if it leads back here. The
  // explicit null is needed because a moved-from std::function is left in an unspecified state.
  Completion completion = std::move(m_completion);
  m_completion = nullptr;
  if (completion) completion(this, result);
}

// Turns the protocol setting from HTTPFast to HTTP when the router carrier came up as plain HTTP
// and HTTP is allowed. With ConnectionProtocol 2 and allowed protocols 3, 3 & 1 is 1 and the
// setting becomes 1; with allowed protocols 2, 2 & 1 is 0 and it stays 2. Once it is 1, later
// calls stop at the first setting test.
void CommandHandlerRouting::HandleHttpFastResult(oxasiolib::ConnectResult result) {
  if (result != oxasiolib::ConnectResult::Connected) return;
  const std::shared_ptr<MachineSettings> settings = RoutingSettings();
  // Compared as a whole value, not as a bit: a setting of 3, with both flags, is left alone.
  if (!settings || settings->GetInt(MK::ConnectionProtocol) != kHttpFastFlag) return;
  const auto router = std::dynamic_pointer_cast<oxasiolib::Carrier>(
      GetRemoteSession().GetCarrierByRole(static_cast<int>(oxhelper::CarrierType::Router)));
  if (!router || router->GetTransportKind() != static_cast<int>(oxhelper::CarrierTransport::Http)) return;
  if ((settings->GetInt(MK::AllowedConnectionProtocols) & 1) == 0) return;
  RoutingLog(boost::wformat(L"CommandHandlerRouting::HandleHttpFastResult: HTTPFast connection failed, fallback to "
                            L"HTTP"),
             200);
  settings->SetProperty(MK::ConnectionProtocol, SettingsValue(kHttpFlag), false, oxhelper::ChangedByLogic);
}

void CommandHandlerRouting::StartReading() {
  const auto carrier = std::dynamic_pointer_cast<oxasiolib::Carrier>(
      GetRemoteSession().GetCarrierNoThrow(oxhelper::CarrierType::PrimaryCarrier));
  if (carrier) carrier->StartRead();
}

void CommandHandlerRouting::SendIdentify() {
  if (!m_session || !m_session->carrierCommandSender) return;
  IdentifyRecord record = BuildIdentifyRecord();
  const std::uint32_t own = m_session->ownDeviceId;
  // Writes the id with its lowest byte first, whatever the host's byte order: 0x01020304 becomes
  // 04 03 02 01. This replaces the four bytes that the base's record holds there.
  for (std::size_t i = 0; i < 4; ++i) record[kIdentifyClientID + i] = static_cast<std::uint8_t>(own >> (8 * i));
  m_session->carrierCommandSender->SendCCommand(
      oxhelper::CCommand(kCmdIdentify, record.data(), static_cast<std::uint32_t>(record.size())));
}

// ---- the partner and the encryption ---------------------------------------------------------

void CommandHandlerRouting::HandleIdentified(const IdentifyRecord& record) {
  if (!m_session) return;
  // Set before the partner is checked, so that ProcessGatewayCommand drops a further identify even
  // after a refused one. Without a record the function has returned already and the flag stays
  // clear.
  m_identified = true;
  const std::uint32_t partner = RoutingRecordWord(record, kIdentifyClientID);
  // A wrong partner ends the session before its id is stored and before any negotiation is made.
  if (!m_session->AcceptsIdentifiedPartner(partner)) {
    RoutingLog(boost::wformat(L"CommandHandlerRouting[%1%]::HandleIdentify(): partner %2% is not the requested partner "
                              L"%3%, session ended") %
                   GetRemoteSession().GetID() % partner % m_session->requestedPartnerId,
               300);
    if (m_session->sessionControl) m_session->sessionControl->EndSession(kEncryptionFailedEndReason);
    return;
  }
  m_session->partnerClientId[0] = partner;
  // Has to precede EncryptConnection, which takes the negotiation version from the second word,
  // the flags.
  m_session->partnerIdentifyWords = {RoutingRecordWord(record, kIdentifyMinorVersion),
                                     RoutingRecordWord(record, kIdentifyFlags)};
  const bool instantStart = (m_session->instantSupportFlags & kInstantSupportStartFlag) != 0;
  // Cleared before EncryptConnection, since the role is chosen there: with instant start this side
  // is the responder even if it made the connection as the active one.
  if (instantStart) m_active = false;
  EncryptConnection();
  if (instantStart) {
    if (m_session->sessionControl) {
      m_session->sessionControl->StartIncomingSession(oxhelper::IBuddy::tSmartAccess{}, oxhelper::CByteArrayWrapper(),
                                                      std::nullopt);
    }
    return;
  }
  const std::shared_ptr<MachineSettings> settings = RoutingSettings();
  // UDP is asked for only by the active side of an outgoing session, with UDP switched on and no
  // custom server in use. Missing settings count as no.
  if (m_active && settings && settings->GetBool(ck::useUDP) &&
      GetRemoteSession().GetDirection() == oxasiolib::IRemoteSession::Direction_Outgoing &&
      !settings->GetBool(oxhelper::GlobalSettingsKeys::Uses_CustomServer)) {
    m_parts.remote->StartUdp(GetRemoteSession());
  }
}

void CommandHandlerRouting::EncryptConnection() {
  if (!m_session) return;
  // The partner's flags decide: with the version 2 bit set the negotiation is of version 2,
  // otherwise of version 1.
  const std::int32_t version = (m_session->partnerIdentifyWords[1] & kNegotiationV2Flag) != 0 ? 2 : 1;
  const std::int32_t role =
      m_active ? NegotiateEncryptionBase::kRoleRequester : NegotiateEncryptionBase::kRoleResponder;
  std::shared_ptr<oxasiolib::IRemoteSession> remote = GetRemoteSession().shared_from_this();
  // The completion finds the handler through the remote session: a released
  // negotiation that still holds it reaches nothing once the session has gone.
  auto done = std::make_shared<std::atomic<bool>>(false);
  NegotiateEncryptionBase::Completion completion = [weak = std::weak_ptr<oxasiolib::IRemoteSession>(remote),
                                                    done](bool established) {
    // The flag is shared by all copies of the completion, and the exchange lets only the first
    // call through. A negotiation that reports success and later a failure thus cannot end the
    // session by the second report.
    if (done->exchange(true)) return;
    const std::shared_ptr<oxasiolib::IRemoteSession> session = weak.lock();
    if (CommandHandlerRouting* handler = RoutingHandlerOf(session)) handler->HandleEncryptionDone(established, session);
  };
  if (m_parts.createNegotiation) {
    m_negotiation = m_parts.createNegotiation(std::move(completion), *m_session, version, role, remote->GetStrand());
  }
  // Reached without a factory and also when the factory returned null. Both count as failed
  // encryption, so the session is ended and does not go on unencrypted.
  if (!m_negotiation) {
    RoutingLog(boost::wformat(L"CommandHandlerRouting[%1%]::EncryptConnection(): no encryption negotiation of version "
                              L"%2%") %
                   remote->GetID() % version,
               300);
    HandleEncryptionDone(false, remote);
    return;
  }
  // Only the requester starts; the responder's negotiation is made but not started here.
  if (m_active) m_negotiation->Start();
}

void CommandHandlerRouting::HandleEncryptionDone(bool established,
                                                 const std::shared_ptr<oxasiolib::IRemoteSession>& remote) {
  // Called from inside the negotiation: it is released once that call returned.
  if (std::shared_ptr<NegotiateEncryptionBase> released = std::move(m_negotiation)) {
    m_negotiation = nullptr;
    // The posted function does nothing itself: its capture holds the last reference taken here
    // until the strand gets to it, when the negotiation's own call on that strand has returned.
    boost::asio::post(GetRemoteSession().GetStrand(), [released = std::move(released)]() {});
  }
  if (!remote || !m_session) return;
  // A late result for a session that is ending, stopping or without router carrier is dropped, so
  // it neither ends the session a second time nor starts the sender.
  if (!remote->GetCarrierByRole(static_cast<int>(oxhelper::CarrierType::Router)) || remote->IsEnding() ||
      remote->IsStopping()) {
    return;
  }
  if (!established) {
    if (m_session->sessionControl) m_session->sessionControl->EndSession(kEncryptionFailedEndReason);
    return;
  }
  // The one place in this class that starts the data sender, reached only with encryption
  // established.
  if (m_session->legacyDataCmdSender) m_session->legacyDataCmdSender->Start();
}

// ---- carrier commands -----------------------------------------------------------------------

bool CommandHandlerRouting::ToReceiver(const oxhelper::CCommand& cmd) {
  return m_session && m_session->carrierCommandReceiver && m_session->carrierCommandReceiver->ReceiveCCommand(cmd);
}

void CommandHandlerRouting::ProcessGatewayCommand(const oxhelper::CCommand& cmd, oxhelper::CarrierType role,
                                                  const AckPtr& ack) {
  // Filtered ahead of the receiver and the base handler: a repeated identify that reached
  // HandleIdentified would replace the partner's id and begin another negotiation.
  if (cmd.GetCommandType() == kCmdIdentify && m_identified) {
    RoutingLog(boost::wformat(L"CommandHandlerRouting[%1%]::ProcessGatewayCommand(): identify already received, "
                              L"ignored") %
                   GetRemoteSession().GetID(),
               300);
    return;
  }
  if (ToReceiver(cmd)) return;
  IProcessCommandHandler::ProcessGatewayCommand(cmd, role, ack);
}

void CommandHandlerRouting::ProcessRoutedData(const oxhelper::CCommand& cmd, oxhelper::CarrierType role) {
  // The two UDP commands go straight to the remote session's operations and are not offered to the
  // receiver.
  switch (cmd.GetCommandType()) {
    case kCmdUdpFlushSendBuffer: m_parts.remote->ProcessPartnerDeactivationState(GetRemoteSession(), cmd); return;
    case kCmdUdpFlowControl: m_parts.remote->ForwardUdpCommand(GetRemoteSession(), cmd); return;
    default:
      if (!ToReceiver(cmd)) IProcessCommandHandler::ProcessRoutedData(cmd, role);
      return;
  }
}

void CommandHandlerRouting::CmdDataStream(const oxhelper::CCommand& cmd) {
  if (!ToReceiver(cmd)) IProcessCommandHandler::CmdDataStream(cmd);
}

void CommandHandlerRouting::CmdDataBucketStream(const oxhelper::CCommand& cmd) {
  // Here both get the command, the base first, and the receiver's answer does not matter; in the
  // neighbouring stream handlers the base is only the fallback.
  IProcessCommandHandler::CmdDataBucketStream(cmd);
  ToReceiver(cmd);
}

void CommandHandlerRouting::CmdDataBucketStreamAck(const oxhelper::CCommand& cmd) {
  if (!ToReceiver(cmd)) IProcessCommandHandler::CmdDataBucketStreamAck(cmd);
}

void CommandHandlerRouting::CmdDataDirected(const oxhelper::CCommand& cmd) {
  if (!ToReceiver(cmd)) IProcessCommandHandler::CmdDataDirected(cmd);
}

// Neither argument matters: the session is finished the same way for any carrier. FinishSession
// takes no reason, unlike the EndSession used for a refused partner or failed encryption.
void CommandHandlerRouting::HandleRemoteSessionEnded(const std::shared_ptr<oxasiolib::ICarrier>&, bool) {
  if (m_session && m_session->sessionControl) m_session->sessionControl->FinishSession();
}

void CommandHandlerRouting::OnReconnectStarted() {
  if (!m_session) return;
  if (const std::shared_ptr<IPCHandler> ipc = m_session->GetIPCHandler()) {
    // Shown under a default-constructed identifier, the same that OnReconnectedAsClient passes to
    // hide it; the two have to change together.
    ipc->ShowReconnectMessage(oxhelper::ParticipantIdentifier());
  }
}

void CommandHandlerRouting::OnReconnectedAsClient() {
  if (!m_session) return;
  if (const std::shared_ptr<IPCHandler> ipc = m_session->GetIPCHandler()) {
    ipc->HideReconnectMessage(oxhelper::ParticipantIdentifier());
  }
}

void CommandHandlerRouting::CmdDisconnectSwitchToUDP() { m_parts.remote->DisconnectSwitchToUdp(GetRemoteSession()); }

void CommandHandlerRouting::CmdNoPartnerConnect() {
  // Only a session marked as outgoing shows the message, in the operating system session noted in
  // its record; for others the command has no effect.
  if (!m_session || m_session->outgoing == 0) return;
  if (const std::shared_ptr<CInterProcessNetwork> hub = GetInterProcessNetwork()) {
    hub->ShowMessageBox(L"IDS_STATUS_MSG_NOROUTE_NoRoutingPartner", L"IDS_ERROR_ERROR", m_session->osSessionId, 0);
  }
}

void CommandHandlerRouting::CmdCarrierSwitch(const oxhelper::CCommand& cmd) {
  // A null data pointer counts as length 0, so a command that names a length but has no bytes is
  // refused too. The length is a minimum: longer commands are passed on whole.
  const std::size_t length = cmd.GetData() ? cmd.GetLength() : 0;
  if (length < kCarrierSwitchMinLength) {
    RoutingLog(boost::wformat(L"CommandHandlerRouting[%1%]::ProcessCarrierSwitch(): length < sizeof(tCarrierSwitch)") %
                   GetRemoteSession().GetID(),
               300);
    return;
  }
  m_parts.remote->ProcessCarrierSwitch(GetRemoteSession(), cmd);
}

// There is no fallback: without a receiver, or if it declines, the command is dropped.
void CommandHandlerRouting::CmdPartnerReconnect(const oxhelper::CCommand& cmd) { ToReceiver(cmd); }

void CommandHandlerRouting::CmdBandwidthTest(const oxhelper::CCommand& cmd, oxhelper::CarrierType role) {
  const auto carrier =
      std::dynamic_pointer_cast<oxasiolib::Carrier>(GetRemoteSession().GetCarrierByRole(static_cast<int>(role)));
  if (!carrier) {
    RoutingLog(boost::wformat(L"CommandHandlerRouting[%1%]::CmdBandwidthTest: received CMD_BANDWIDTH_TEST for "
                              L"non-existing carrier %2%") %
                   GetRemoteSession().GetID() % static_cast<std::int32_t>(role),
               200);
    return;
  }
  // Done for each test packet and ahead of processing it, so the carrier has been offered the
  // estimator by the time it looks at the packet. Without a factory the packet is still processed.
  if (m_session && m_session->bandwidthEstimatorFactory) {
    carrier->StartBandwidthEstimator(m_session->bandwidthEstimatorFactory);
  }
  carrier->ProcessBandwidthTestPacket(cmd);
}

void CommandHandlerRouting::CmdRequestUdpToRouter(const oxhelper::CCommand& cmd) {
  m_parts.remote->ForwardUdpCommand(GetRemoteSession(), cmd);
}

void CommandHandlerRouting::OnCarriersChanged() {
  // Carriers may change before the record is attached. Returning here loses nothing, because
  // AttachSessionInformation sets the flag and then calls for the report again.
  if (!m_recordAttached.load(std::memory_order_acquire)) return;
  if (!m_session || !m_session->carrierControl) return;
  std::wstring description = m_session->carrierControl->GetCarrierDescription();
  // Only a changed text is reported: the descriptions A, A, B give two reports, A and B.
  if (description == m_carriersReported) return;
  // Copied before the text is moved into the report, and stored before the report goes out, so a
  // nested call with the same text ends at the test above.
  m_carriersReported = description;
  SessionCarriers carriers;
  carriers.session = GetRemoteSession().GetID();
  carriers.partner = GetRemoteSession().GetClientID();
  carriers.description = std::move(description);
  ReportSessionCarriers(carriers);
}

}  // namespace oxnetwork
