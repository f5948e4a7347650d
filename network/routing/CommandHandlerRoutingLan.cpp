/*
 * Runs a routed session directly between two devices on the local network, without a router, for
 * both the dialling and the accepting end. An outgoing session has its record attached before the
 * TCP connect starts, and the result comes back on the remote session's strand. An accepted
 * connection gets its record when its handler is made, is bound to the remote session when the
 * partner identifies, and starts the session on the first valid CMD_REQUESTCONNECT. Until that
 * request it holds a place in a shared, limited count. Both ends key their cipher from the same
 * fixed block instead of negotiating one.
 */
#include "network/routing/CommandHandlerRoutingLan.h"

#include "core/commands/CCommand.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/StringConversion.h"
#include "encryption/crypto/CAESEncryption.h"
#include "encryption/crypto/LegacyBuiltInKeys.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "network/session/ISessionControl.h"
#include "network/session/SessionMemberInterfaces.h"
#include "network/session/OXSessionInformation.h"
#include "network/routing/RouteRecords.h"
#include "network/session/OXSessionInformationManager.h"
#include "network/streams/CarrierProducerContainerClient.h"
#include "transport/connection/CTcpConnectionBase.h"
#include "transport/connection/IConnection.h"
#include "transport/session/IRemoteSender.h"
#include "transport/session/IRemoteSession.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <optional>
#include <utility>

namespace oxnetwork {
namespace {

// Lower levels are more detailed: with the configured level at 300, messages of level 300 and 400
// are written and one of level 100 is dropped.
void LanRoutingLog(const boost::wformat& format, int level) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

// Reads four bytes as a little-endian number, whatever the byte order of the machine: 01 02 00 00
// gives 0x0201, which is 513. It does no bounds check, so the caller must have checked the
// record's length first.
std::uint32_t LanRecordWord(const std::uint8_t* data, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(data[offset + i]) << (8 * i);
  return value;
}

// The last 16 bytes of the LAN key block, made once for this program.
constexpr std::array<std::uint8_t, 16> kLanKeyBlockIV = {0x86, 0x18, 0x50, 0xe0, 0x14, 0x01, 0x61, 0xcf,
                                                         0x1b, 0x29, 0xc9, 0xf2, 0x4d, 0x13, 0x02, 0x1a};

}  // namespace

CommandHandlerRoutingLan::CommandHandlerRoutingLan(oxasiolib::IRemoteSession& session, RoutingHandlerParts parts,
                                                   Direction direction)
    : CommandHandlerRouting(session, std::move(parts)), m_direction(direction) {
  // Only the dialling end is active and so requests the encryption; the accepting end waits for
  // that.
  SetActive(direction == Direction::Outgoing);
}

// A connection that ends before its request was taken still holds a place in the count; giving it
// back here keeps dead connections from using up the limit.
CommandHandlerRoutingLan::~CommandHandlerRoutingLan() { LeaveWithoutSession(); }

// Takes a place in the count of accepted connections that have no session yet. The place is
// remembered in m_withoutSession only on success, so a refused handler gives nothing back later.
// Without a count there is no limit and the answer is true.
bool CommandHandlerRoutingLan::CountWithoutSession(const std::shared_ptr<WithoutSession>& count) {
  if (!count) return true;
  // fetch_add returns the value before the addition, so with kMaxWithoutSession already counted
  // the new connection is one too many and its addition is undone. Adding first and checking
  // afterwards keeps two simultaneous accepts from both taking the last place.
  if (count->fetch_add(1) >= kMaxWithoutSession) {
    count->fetch_sub(1);
    return false;
  }
  m_withoutSession = count;
  return true;
}

void CommandHandlerRoutingLan::LeaveWithoutSession() {
  // The exchange empties the member before the count goes down, so a place is given back once even
  // though both the accepted request and the destructor come through here.
  if (const std::shared_ptr<WithoutSession> count = std::exchange(m_withoutSession, nullptr)) count->fetch_sub(1);
}

void CommandHandlerRoutingLan::RefuseAtStart() {
  LanRoutingLog(boost::wformat(L"CommandHandlerRoutingLan::RefuseAtStart(): %1% accepted connections have not started "
                               L"a session, connection refused") %
                    kMaxWithoutSession,
                300);
  // The handler is made while its remote session is being made: the close
  // runs on the session's strand once the session is whole (and not after
  // the handler, which goes with the session, is gone).
  oxasiolib::IRemoteSession* remote = &GetRemoteSession();
  // The raw pointer is used only after the lifetime check: the handler goes with its session, so
  // an expired m_lifetime means that remote may be gone too. The lock then keeps the session alive
  // while its carriers are ended.
  boost::asio::post(remote->GetStrand(), [remote, lifetime = std::weak_ptr<const char>(m_lifetime)]() {
    if (lifetime.expired()) return;
    if (const std::shared_ptr<oxasiolib::IRemoteSession> held = remote->weak_from_this().lock()) {
      held->EndLiveCarriers(false);
    }
  });
}

const std::array<std::uint8_t, CommandHandlerRoutingLan::kLanKeyBlockSize>& CommandHandlerRoutingLan::LanKeyBlock() {
  // A function-local static is built on the first call, and the language makes that safe when
  // several threads arrive together; later calls return the same block.
  static const std::array<std::uint8_t, kLanKeyBlockSize> block = [] {
    std::array<std::uint8_t, kLanKeyBlockSize> bytes{};
    // Each copy continues where the previous one ended, so the block is the key, then the IV, then
    // the 16 bytes above. Both ends must build it in this order, or they cannot read each other's
    // data.
    auto out = std::copy(oxhelper::legacykeys::kBuiltInAESKey.begin(), oxhelper::legacykeys::kBuiltInAESKey.end(), bytes.begin());
    out = std::copy(oxhelper::legacykeys::kBuiltInAESIV.begin(), oxhelper::legacykeys::kBuiltInAESIV.end(), out);
    std::copy(kLanKeyBlockIV.begin(), kLanKeyBlockIV.end(), out);
    return bytes;
  }();
  return block;
}

oxasiolib::ConnectCallbacks CommandHandlerRoutingLan::MakeIncomingCallbacks(
    std::weak_ptr<OXSessionInformationManager> manager) {
  oxasiolib::ConnectCallbacks callbacks;
  // One count is shared by every handler these callbacks make, so the limit applies to all their
  // connections together; another call of this function starts a separate count.
  auto withoutSession = std::make_shared<WithoutSession>(0);
  callbacks.commandHandlerFactory = [manager = std::move(manager), withoutSession](
                                        oxasiolib::IRemoteSession& remote) -> std::unique_ptr<oxasiolib::IProcessCommandHandler> {
    auto handler = std::make_unique<CommandHandlerRoutingLan>(remote, GetParts(), Direction::Accepted);
    // A refused handler is still returned, because the remote session being made needs one, but it
    // gets no session record. CmdRequestConnect does nothing without a record, so no session can
    // start before the posted close runs.
    if (!handler->CountWithoutSession(withoutSession)) {
      handler->RefuseAtStart();
      return handler;
    }
    // The callbacks hold the manager weakly and do not keep it alive. Once it is gone, a new
    // handler is left without a record.
    if (const std::shared_ptr<OXSessionInformationManager> owner = manager.lock()) {
      std::shared_ptr<OXSessionInformation> session = owner->CreateSessionInformation(0, 0, false);
      // A session on the local network is direct: the GUI side's session
      // information says so (and the device's own participant in it is
      // named by its local address, not by an ID from the master).
      if (session) {
        session->localNetwork = 1;
        session->direct = true;
      }
      handler->AttachSessionInformation(std::move(session));
    }
    return handler;
  };
  callbacks.carrierProducerFactory = &CarrierProducerContainerClient::Create;
  return callbacks;
}

// Unlike the incoming callbacks, these neither count the connection nor create a record:
// CreateOutgoing attaches the caller's own record once the connection exists.
oxasiolib::ConnectCallbacks CommandHandlerRoutingLan::MakeOutgoingCallbacks() {
  oxasiolib::ConnectCallbacks callbacks;
  callbacks.commandHandlerFactory = [](oxasiolib::IRemoteSession& remote) {
    return std::unique_ptr<oxasiolib::IProcessCommandHandler>(new CommandHandlerRoutingLan(remote, GetParts(), Direction::Outgoing));
  };
  callbacks.carrierProducerFactory = &CarrierProducerContainerClient::Create;
  return callbacks;
}

std::shared_ptr<oxasiolib::IRemoteSession> CommandHandlerRoutingLan::CreateOutgoing(
    const std::wstring& address, const std::shared_ptr<OXSessionInformation>& session, Completion completion) {
  // Posts the failure instead of calling the completion directly, so the caller never gets it from
  // inside CreateOutgoing. It moves the completion out, so it may be used only once and only
  // before the handler takes the completion over.
  const auto fail = [&completion]() -> std::shared_ptr<oxasiolib::IRemoteSession> {
    if (completion) {
      boost::asio::post(oxhelper::GetIOService(), [completion = std::move(completion)]() {
        completion(nullptr, oxasiolib::ConnectResult::Failed);
      });
    }
    return nullptr;
  };
  if (!GetCurrentProxyConfiguration()) {
    LanRoutingLog(boost::wformat(L"CommandHandlerRoutingLan::CreateOutgoing: Oxbrindle is offline"), 400);
    return fail();
  }
  if (!session) return fail();
  std::shared_ptr<oxasiolib::IConnection> connection;
  try {
    connection = oxasiolib::CTcpConnectionBase::CreateConnectionOutgoing(
        oxasiolib::IConnection::Tcp, oxasiolib::IRemoteSession::SessionType_RoutingSession, MakeOutgoingCallbacks());
  } catch (const std::exception& error) {
    LanRoutingLog(boost::wformat(L"CommandHandlerRoutingLan::CreateOutgoing: %1%") % error.what(), 300);
  }
  const std::shared_ptr<oxasiolib::IRemoteSession> remote = connection ? connection->GetRemoteSession() : nullptr;
  auto* handler = remote ? dynamic_cast<CommandHandlerRoutingLan*>(remote->GetCommandHandler()) : nullptr;
  auto* tcp = dynamic_cast<oxasiolib::CTcpConnectionBase*>(connection.get());
  // Both casts also give null when there was nothing to cast, so this one check covers a thrown
  // exception, a missing remote session and a handler or connection of another type.
  if (!handler || !tcp) {
    LanRoutingLog(boost::wformat(L"CommandHandlerRoutingLan::CreateOutgoing: no connection"), 300);
    if (connection) connection->Close(false);
    return fail();
  }
  // Nothing runs on the new session's strand before the connect starts.
  session->remoteSession = remote;
  // The record is filled, attached and given its completion before Connect, because the result may
  // arrive at once and the handler needs all of this by then.
  session->remoteSessionId = remote->GetID();
  session->SetCurrentRemoteSender(std::dynamic_pointer_cast<oxasiolib::IRemoteSender>(remote));
  handler->AttachSessionInformation(session);
  handler->SetCompletion(std::move(completion));
  if (session->networkMetricsCollector) session->networkMetricsCollector->SubscribeRemoteSession(remote);
  const oxasiolib::IRemoteSession::Strand strand = remote->GetStrand();
  tcp->Connect(
      oxhelper::WString2Utf8(oxhelper::NormalizeIPv6Address(address), true),
      oxasiolib::IConnection::GetPortFromPortIndex(oxasiolib::IConnection::Tcp), GetCurrentProxyOptions(),
      [weak = std::weak_ptr<oxasiolib::IRemoteSession>(remote), strand](oxasiolib::ConnectResult result) {
        // The result moves to the strand before the handler is touched. The session is held
        // weakly, so a pending connect does not keep it alive, and the handler is looked up again
        // through it; if the session has gone, the result is dropped.
        boost::asio::post(strand, [weak, result]() {
          const std::shared_ptr<oxasiolib::IRemoteSession> owner = weak.lock();
          if (auto* lan = owner ? dynamic_cast<CommandHandlerRoutingLan*>(owner->GetCommandHandler()) : nullptr) {
            lan->HandleConnectActive(result);
          }
        });
      },
      kConnectTimeoutSeconds);
  return remote;
}

void CommandHandlerRoutingLan::CloseConnection() { GetRemoteSession().EndLiveCarriers(false); }

// The accepting end binds the record to the remote session and answers with its own identify
// before the base class handles the partner's. The dialling end did that binding in CreateOutgoing
// and goes straight to the base.
void CommandHandlerRoutingLan::ReceiveCmdIdentify(const oxhelper::CCommand& cmd, oxhelper::CarrierType role) {
  const std::shared_ptr<OXSessionInformation> session = GetSessionInformation();
  if (m_direction == Direction::Accepted && session) {
    std::shared_ptr<oxasiolib::IRemoteSession> remote = GetRemoteSession().weak_from_this().lock();
    if (!remote) {
      // The remote session is going: nothing is keyed to it.
      LanRoutingLog(boost::wformat(L"CommandHandlerRoutingLan[%1%]::ReceiveCmdIdentify(): remote session gone") %
                        session->remoteSessionId,
                    300);
      return;
    }
    session->remoteSession = remote;
    session->remoteSessionId = remote->GetID();
    session->SetCurrentRemoteSender(std::dynamic_pointer_cast<oxasiolib::IRemoteSender>(remote));
    // Must come before SendIdentify, which sends the record's own ID: a record still at 0
    // identifies itself with kLanClientId, while an ID already set is kept.
    if (session->ownDeviceId == 0) session->ownDeviceId = kLanClientId;
    SendIdentify();
  }
  CommandHandlerRouting::ReceiveCmdIdentify(cmd, role);
}

// Starts the session on the accepting end. A request on an outgoing connection, a short one or one
// for another ID closes the connection; a repeated one is only ignored, so the running session
// goes on.
void CommandHandlerRoutingLan::CmdRequestConnect(const oxhelper::CCommand& cmd) {
  const std::shared_ptr<OXSessionInformation> session = GetSessionInformation();
  if (!session) return;
  if (m_direction != Direction::Accepted) {
    LanRoutingLog(boost::wformat(L"CommandHandlerRoutingLan[%1%]::CmdRequestConnect(): CMD_REQUESTCONNECT on an "
                                 L"outgoing connection refused") %
                      session->remoteSessionId,
                  300);
    CloseConnection();
    return;
  }
  if (m_requestTaken) {
    LanRoutingLog(boost::wformat(L"CommandHandlerRoutingLan[%1%]::CmdRequestConnect(): CMD_REQUESTCONNECT after the "
                                 L"first refused") %
                      session->remoteSessionId,
                  300);
    return;
  }
  // Has to stay ahead of the word reads below, which trust the length.
  if (cmd.GetLength() < oxhelper::tRequestConnect::kSize || !cmd.GetData()) {
    LanRoutingLog(boost::wformat(L"CommandHandlerRoutingLan[%1%]::CmdRequestConnect(): CMD_REQUESTCONNECT invalid "
                                 L"length") %
                      session->remoteSessionId,
                  400);
    CloseConnection();
    return;
  }
  const std::uint8_t* data = cmd.GetData();
  const std::uint32_t source = LanRecordWord(data, 0);
  const std::uint32_t requested = LanRecordWord(data, 4);
  if (requested != kLanClientId) {
    LanRoutingLog(boost::wformat(L"CommandHandlerRoutingLan[%1%]::CmdRequestConnect(): unexpected SourceClientID=%2% "
                                 L"RemoteClientID=%3%") %
                      session->remoteSessionId % source % requested,
                  300);
    CloseConnection();
    return;
  }
  // Set only after all checks have passed, and before the session starts, so a later request
  // cannot start it a second time.
  m_requestTaken = true;
  // The connection now has its session, so its place becomes free for another accepted connection.
  LeaveWithoutSession();
  session->routeConnectionNumber = LanRecordWord(data, 44);
  session->partnerClientId = {source, source};
  session->localClientId = requested;
  if (session->sessionControl) {
    session->sessionControl->StartIncomingSession(oxhelper::IBuddy::tSmartAccess{}, oxhelper::CByteArrayWrapper(),
                                                  std::nullopt);
  }
}

// Takes the place of a negotiation: no key is exchanged, and the result is reported before the
// method returns. Without a record it returns and reports nothing.
void CommandHandlerRoutingLan::EncryptLANConnection() {
  const std::shared_ptr<OXSessionInformation> session = GetSessionInformation();
  if (!session) return;
  bool established = false;
  if (session->partnerIdentifyWords[0] < kMinimumPartnerVersion) {
    LanRoutingLog(boost::wformat(L"CommandHandlerRoutingLan[%1%]::EncryptLANConnection(): EncryptLANConnection: "
                                 L"remote version too low") %
                      session->remoteSessionId,
                  300);
  } else {
    auto cipher = std::make_shared<oxhelper::CAESEncryption>();
    const auto& block = LanKeyBlock();
    // The same block keys both directions. The cipher goes into the record only when both reads
    // succeed, so a half-keyed one is never used.
    established = cipher->ReadDecryptionSessionKey(block.data(), static_cast<std::uint32_t>(block.size())) &&
                  cipher->ReadEncryptionSessionKey(block.data(), static_cast<std::uint32_t>(block.size()));
    if (established) {
      session->sessionEncryption = std::move(cipher);
      session->encryptionStatus = OXSessionInformation::kEncryptionActive;
      LanRoutingLog(boost::wformat(L"CommandHandlerRoutingLan[%1%]::EncryptLANConnection(): Encryption started") %
                        session->remoteSessionId,
                    100);
    }
  }
  // Reached on failure as well, including a partner version that is too low, so the base class
  // always learns the outcome. On success the cipher and status are already in the record by now.
  HandleEncryptionDone(established, GetRemoteSession().weak_from_this().lock());
}

}  // namespace oxnetwork
