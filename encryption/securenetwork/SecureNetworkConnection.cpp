/*
 * Runs one encrypted channel from set-up to close. The constructor only stores its arguments;
 * Initialize then wires the transport chain, and Connect or the first ReceiveCommand starts a
 * handshake on it. A valid handshake result installs the encryption on top of the chain and then
 * releases the packet queue. Failed sends, unusable packets and the time-out meet in Reset, which
 * closes the connection and tells the state listener. State changes are made under m_mutex, while
 * callbacks run after it is released, because they may call back into the connection and the mutex
 * is not recursive.
 */
#include "encryption/securenetwork/SecureNetworkConnection.h"

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "encryption/securenetwork/AsioStrand.h"
#include "encryption/securenetwork/ConnectionReset.h"
#include "encryption/handshake/HandshakeClient.h"
#include "encryption/handshake/HandshakeServer.h"
#include "encryption/securenetwork/ISecureNetworkPlattform.h"
#include "encryption/handshake/KeepAliveEncryptionSettings.h"
#include "encryption/securenetwork/PacketQueueTransport.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkCommandMux.h"
#include "encryption/securenetwork/SecureNetworkErrorCategory.h"
#include "encryption/securenetwork/SecureNetworkHandshake.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"
#include "encryption/securenetwork/SecureNetworkTransportErrorCategory.h"
#include "encryption/securenetwork/SendQueueTransport.h"
#include "encryption/securenetwork/TransportAdapter.h"
#include "encryption/crypto/HandshakeSupportedCiphers.h"
#include "encryption/crypto/HandshakeSupportedHashes.h"
#include "encryption/crypto/RandomSource.h"

#include <boost/format.hpp>

#include <algorithm>
#include <utility>

namespace oxencrypt {

namespace {

// A guarded message is written when GetLogLevel() is at or below its level: with the level at 100,
// info and error messages pass the test (100 <= 100, 100 <= 300) and verbose ones do not (100 >
// 70).
constexpr int kConnectionLevelVerbose = 70;
constexpr int kConnectionLevelInfo = 100;
constexpr int kConnectionLevelError = 300;

std::shared_ptr<IStrand> NewIOServiceStrand() { return AsioStrand::Create(); }


// A context without the key gives null instead of reaching Get. The callers must expect that:
// SendReset then does nothing, and SendRawPacket completes the send with FailedToSend.
std::shared_ptr<ISecureNetwork> SecureNetworkOf(const Context& context) {
  return context.Has(SecureNetworkKey()) ? context.Get(SecureNetworkKey()) : nullptr;
}

std::wstring ConnectionErrorName(const boost::system::error_code& error) {
  return oxhelper::StringToWString(error.category().name());
}

std::wstring ConnectionErrorMessage(const boost::system::error_code& error) {
  return oxhelper::Utf82WString(error.message(), true);
}

}  // namespace

std::shared_ptr<SecureNetworkConnection> SecureNetworkConnection::Create(
    std::uint32_t remoteID, std::uint32_t connectionID, Role role,
    const boost::posix_time::time_duration& connectionTimeout, Options options) {
  // Construction and Initialize are separate steps because weak_from_this() is still empty inside
  // a constructor. Handlers registered there would hold a pointer that can never be locked, and
  // would drop every packet.
  auto connection =
      std::make_shared<SecureNetworkConnection>(remoteID, connectionID, role, connectionTimeout, std::move(options));
  connection->Initialize();
  return connection;
}

std::shared_ptr<SecureNetworkConnection> SecureNetworkConnection::Create(std::uint32_t peerID, std::uint32_t mode,
                                                                         bool server,
                                                                         const std::shared_ptr<IStrand>& /*strand*/) {
  return Create(peerID, mode, server ? kRoleAccepting : kRoleConnecting,
                boost::posix_time::seconds(kNegotiationTimeoutSeconds));
}

// Fills each empty option on its own, so a caller may supply just a poster and still get the
// default strands. It has to happen here because m_options is const, and later code calls both
// members without testing them.
SecureNetworkConnection::SecureNetworkConnection(std::uint32_t remoteID, std::uint32_t connectionID, Role role,
                                                 const boost::posix_time::time_duration& connectionTimeout,
                                                 Options options)
    : m_remoteID(remoteID),
      m_connectionID(connectionID),
      m_role(role),
      m_connectionTimeout(connectionTimeout),
      m_options{options.strands ? std::move(options.strands) : std::function<std::shared_ptr<IStrand>()>(
                                                                   &NewIOServiceStrand),
                options.poster ? std::move(options.poster)
                               : SecureNetworkEncryption::CompletionPoster(AsioStrand::OrderedPoster())} {}

// No shared owner is left at this point, so m_cancelTimeout is used without the lock. Handlers
// that still arrive fail to lock their weak pointer and do nothing with the connection.
SecureNetworkConnection::~SecureNetworkConnection() {
  if (m_cancelTimeout) m_cancelTimeout();
  m_handshakeFinishedRegistration.disconnect();
  m_securePacketRegistration.disconnect();
  m_unknownPacketRegistration.disconnect();
}

// Builds the chain from the bottom up: adapter, then mux, then packet queue on the mux. The send
// queue is the top end and stays unconnected until InitializeEncryption puts the encryption
// between it and the packet queue.
void SecureNetworkConnection::Initialize() {
  std::weak_ptr<SecureNetworkConnection> weak = weak_from_this();
  // The poster is copied into the send function because it is needed exactly when the connection,
  // and m_options with it, no longer exists.
  m_adapter = std::make_shared<TransportAdapter>(
      nullptr,
      [weak, poster = m_options.poster](std::uint32_t targetID, std::uint32_t senderID, const PayloadPtr& payload,
                                        ISecureNetworkTransport::SendCallback sendCallback, const Context& context) {
        if (const auto self = weak.lock()) {
          self->SendRawPacket(targetID, senderID, payload, std::move(sendCallback), context);
        } else if (sendCallback) {
          // Nothing is left to send with; the caller still hears of it, later.
          poster([sendCallback = std::move(sendCallback), context] {
            sendCallback(MakeSecureNetworkError(SecureNetworkErrorCategory::ConnectionReset), nullptr, context);
          });
        }
      },
      nullptr);
  m_mux = SecureNetworkCommandMux::Create(m_adapter);
  m_sendQueue = SendQueueTransport::Create();
  // Sits on the encryption side of the mux, so handshake messages pass it by.
  // EncryptionSettingsReceived calls Release on it once the encryption is in place above it.
  m_packetQueue = PacketQueueTransport::Create(m_mux->GetEncryptionTransport(), true);
  // Registered on the send queue because the packet encryption does not exist yet. The
  // registration is made once and needs no change when the encryption is installed.
  m_securePacketRegistration = m_sendQueue->RegisterForPackets(
      [weak](const boost::system::error_code& error, const PayloadPtr& payload, std::uint32_t packetID,
             std::uint32_t senderID, const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
             const Context& context) {
        if (const auto self = weak.lock())
          self->HandleSecurePacket(error, payload, packetID, senderID, acknowledgement, context);
      });
  // Packet ID, sender ID and acknowledgement are left out because HandleUnknownPacket answers
  // trouble with a reset to the remote ID, not with a reply to the single packet.
  m_unknownPacketRegistration = m_mux->RegisterForUnhandledPackets(
      [weak](const boost::system::error_code& error, const PayloadPtr& payload, std::uint32_t, std::uint32_t,
             const std::shared_ptr<oxhelper::CRCmdAck>&, const Context& context) {
        if (const auto self = weak.lock()) self->HandleUnknownPacket(error, payload, context);
      });
}

std::uint32_t SecureNetworkConnection::GetConnectionID() const {
  std::lock_guard lock(m_mutex);
  return m_connectionID;
}

// Returns a copy, since Close clears the list and AdoptSettingsLocked replaces it, possibly on
// another thread. The list is empty before the connection is established and after it is closed.
std::vector<std::uint32_t> SecureNetworkConnection::GetPeerIDs() const {
  std::lock_guard lock(m_mutex);
  return m_peerIDs;
}

std::uint32_t SecureNetworkConnection::GetRemoteID() const {
  std::lock_guard lock(m_mutex);
  return m_remoteID;
}

std::uint32_t SecureNetworkConnection::GetRemoteConnectionID() const {
  std::lock_guard lock(m_mutex);
  return m_remoteConnectionID;
}

oxhelper::CByteArrayWrapper SecureNetworkConnection::GetKeyMaterial() const {
  std::lock_guard lock(m_mutex);
  return m_keyMaterial;
}

std::wstring SecureNetworkConnection::Describe() const {
  std::lock_guard lock(m_mutex);
  return DescribeLocked();
}

// For callers that already hold m_mutex, where Describe would lock it a second time. With remote
// ID 7 and connection ID 1 it gives "[ remoteID: 7 connection: 1 remoteConnection: 0 ]" until the
// settings supply the remote connection ID.
std::wstring SecureNetworkConnection::DescribeLocked() const {
  return (boost::wformat(L"[ remoteID: %1% connection: %2% remoteConnection: %3% ]") % m_remoteID % m_connectionID %
          m_remoteConnectionID)
      .str();
}

// Replaces the previous callback. A notification that has already copied the old one may still
// call it after this returns.
void SecureNetworkConnection::SetStateChangedCallback(StateChangedCallback callback) {
  std::lock_guard lock(m_mutex);
  m_stateChanged = std::move(callback);
}

boost::signals2::connection SecureNetworkConnection::RegisterReceiver(ReceiveCallback callback) {
  return m_receiveSignal.connect(std::move(callback));
}

void SecureNetworkConnection::Connect(const std::shared_ptr<ISecureNetwork>& secureNetwork) {
  std::lock_guard lock(m_mutex);
  // Set before the handshake starts, so that the first packet it sends finds Connecting and
  // SendRawPacket can move the state on to Handshaking.
  m_state = Connecting;
  InitializeHandshake(secureNetwork);
}

// Needs a secure network for the own ID and the platform; with null it creates nothing. It runs
// with m_mutex held, so the handshake must not send from within Start: SendRawPacket takes the
// same mutex.
void SecureNetworkConnection::InitializeHandshake(const std::shared_ptr<ISecureNetwork>& secureNetwork) {
  if (!secureNetwork) return;
  std::shared_ptr<ISecureNetworkPlattform> plattform = secureNetwork->GetPlattform();
  const HandshakeIdentifiers identifiers{secureNetwork->GetOwnID(), m_remoteID, m_connectionID};
  const auto strands = m_options.strands;
  // The factories capture the platform and the strand maker by value, not the connection. The
  // connection owns the handshake, so a shared pointer back to it here would keep both alive for
  // good.
  auto serverFactory = [plattform, strands](const HandshakeIdentifiers& ids) -> std::shared_ptr<IHandshakeHandler> {
    return std::make_shared<HandshakeServer>(ids, strands(), plattform, GetSupportedHashes(), GetSupportedCiphers(),
                                             CreateRandomSource());
  };
  auto clientFactory = [plattform,
                        strands](const HandshakeIdentifiers& ids) -> std::shared_ptr<IHandshakeConnectHandler> {
    return std::make_shared<HandshakeClient>(ids, strands(), plattform, GetSupportedHashes(), GetSupportedCiphers(),
                                             CreateRandomSource());
  };
  // An earlier handshake must not report its end once m_handshake points to a new one, so its
  // registration goes first.
  m_handshakeFinishedRegistration.disconnect();
  m_handshake = SecureNetworkHandshake::Create(m_role, strands(), m_mux->GetHandshakeTransport(), identifiers,
                                               std::move(serverFactory), std::move(clientFactory));
  // The secure network is held weakly: it holds, through its multiplexer and
  // map, this connection, which holds the handshake.
  std::weak_ptr<SecureNetworkConnection> weak = weak_from_this();
  std::weak_ptr<ISecureNetwork> weakNetwork = secureNetwork;
  m_handshakeFinishedRegistration = m_handshake->RegisterFinished([weak, weakNetwork](IHandshake::RenegotiationState) {
    if (const auto self = weak.lock()) self->HandshakeFinished(weakNetwork);
  });
  // Comes after RegisterFinished, so that a handshake that ends quickly still finds its listener.
  m_handshake->Start(MakeSecureNetworkContext(secureNetwork));
}

void SecureNetworkConnection::ReceiveCommand(const oxhelper::BCommand& command,
                                             const std::shared_ptr<ISecureNetwork>& secureNetwork,
                                             const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement) {
  std::shared_ptr<TransportAdapter> adapter;
  {
    std::lock_guard lock(m_mutex);
    // Test and change happen under one lock, so two first commands arriving together start one
    // handshake and arm one time-out. The handshake is made before Deliver below, so that it is
    // there to receive this very command.
    if (m_state == New && secureNetwork) {
      m_state = Handshaking;
      InitializeHandshake(secureNetwork);
      if (const auto plattform = secureNetwork->GetPlattform()) {
        std::weak_ptr<SecureNetworkConnection> weak = weak_from_this();
        // Called with m_mutex held, which CheckForConnectionTimeout also takes, so the platform
        // must run the call later and not from within CallAfter.
        m_cancelTimeout = plattform->CallAfter(
            [weak] {
              if (const auto self = weak.lock()) self->CheckForConnectionTimeout();
            },
            m_connectionTimeout);
      }
    }
    adapter = m_adapter;
  }
  // Delivered after the lock is released, because the command may lead through HandleUnknownPacket
  // to Reset, which locks m_mutex. The empty error code marks a good receipt; a set one would make
  // the packet handlers fail the connection.
  adapter->Deliver(boost::system::error_code(), CreateBCommandPayload(command), 0, 0, acknowledgement,
                   MakeSecureNetworkContext(secureNetwork));
}

// Does not look at the state, so it may be called before the handshake is done. Without a secure
// network the sender ID is 0 and the context carries no network for SendRawPacket to send on.
void SecureNetworkConnection::SendPayload(std::uint32_t targetID, const PayloadPtr& payload,
                                          const std::shared_ptr<ISecureNetwork>& secureNetwork,
                                          ISecureNetwork::CommandCompletion completion) {
  const std::uint32_t ownID = secureNetwork ? secureNetwork->GetOwnID() : 0;
  m_sendQueue->SendPacket(targetID, ownID, payload,
                          SecureNetworkHelper::RCommandToTransportAckCallback(std::move(completion)),
                          MakeSecureNetworkContext(secureNetwork));
}

// The completion holds a copy of the whole record, so the caller's record may go away as soon as
// this returns.
void SecureNetworkConnection::SendToOxbrindleID(const SendData& sendData) {
  SendPayload(sendData.targetID, sendData.payload, SecureNetworkOf(sendData.context),
              [sendData](const boost::system::error_code& error, const oxhelper::BCommand& reply) {
                if (sendData.sendCallback) sendData.sendCallback(error, CreateBCommandPayload(reply), sendData.context);
              });
}

void SecureNetworkConnection::SendRawPacket(std::uint32_t targetID, std::uint32_t senderID, const PayloadPtr& payload,
                                            ISecureNetworkTransport::SendCallback sendCallback,
                                            const Context& context) {
  {
    std::lock_guard lock(m_mutex);
    // The first outgoing packet ends Connecting. Other states stay as they are, so a late packet
    // cannot bring a Closed connection back into its handshake.
    if (m_state == Connecting) m_state = Handshaking;
  }
  const std::shared_ptr<ISecureNetwork> secureNetwork = SecureNetworkOf(context);
  std::shared_ptr<ISecureNetworkTransport> transport = secureNetwork ? secureNetwork->GetTransport() : nullptr;
  std::weak_ptr<SecureNetworkConnection> weak = weak_from_this();
  // The callback is converted twice: the transport's answer becomes a BCommand that
  // SendCallbackHandler can check for a reset, and the result then goes back to the caller in the
  // transport's own form.
  auto converted = SecureNetworkHelper::RCommandToTransportAckCallback(
      [weak, callers = SecureNetworkHelper::TransportToRCommandAckCallback(std::move(sendCallback), context)](
          const boost::system::error_code& error, const oxhelper::BCommand& reply) {
        SendCallbackHandler(weak, callers, error, reply);
      });
  if (!transport) {
    // Never completed inside the call: the layers above hold their mutex.
    oxhelper::LogText(L"SecureNetworkConnection::SendRawPacket: no transport to send on", kConnectionLevelError);
    // Takes the same path as a real outcome, so SendCallbackHandler also resets the connection
    // before the caller hears of the failure.
    m_options.poster([converted, context] {
      converted(MakeSecureNetworkTransportError(SecureNetworkTransportErrorCategory::FailedToSend), nullptr, context);
    });
    return;
  }
  transport->SendPacket(targetID, senderID, payload, std::move(converted), context);
}

// Sorts the outcome of a send. A transport error resets the connection and is passed on as it is.
// A critical reset in the reply also resets it, although the send itself succeeded, and its code
// becomes the result: code 6 gives error 6, a missing code gives ConnectionError. Other replies
// reach the caller with no error.
void SecureNetworkConnection::SendCallbackHandler(const std::weak_ptr<SecureNetworkConnection>& connection,
                                                  const RCommandCallback& callersFunction,
                                                  const boost::system::error_code& error,
                                                  const oxhelper::BCommand& reply) {
  // The caller's completion is passed on whether or not the connection is
  // still there; only the reset needs it.
  const std::shared_ptr<SecureNetworkConnection> self = connection.lock();
  boost::system::error_code result = error;
  bool reset = false;
  if (error) {
    reset = true;
  } else if (const auto connectionReset = ConnectionReset::FromBCommand(reply)) {
    // A reset without the critical flag counts as not critical: the connection stays up and the
    // reply goes to the caller as a success.
    if (connectionReset->GetIsCritical().value_or(false)) {
      result = MakeSecureNetworkError(
          connectionReset->GetErrorCode().value_or(SecureNetworkErrorCategory::ConnectionError));
      reset = true;
    }
  }
  if (reset && self) {
    const std::wstring description = self->Describe();
    if (oxhelper::GetLogLevel() <= kConnectionLevelInfo)
      oxhelper::LogFormatted(boost::wformat(L"SecureNetworkConnection::SendCallbackHandler(): %1%, Error: %2% (%3%)") %
                       description % ConnectionErrorName(result) % ConnectionErrorMessage(result),
                   kConnectionLevelInfo);
    if (error && oxhelper::GetLogLevel() <= kConnectionLevelInfo)
      oxhelper::LogFormatted(boost::wformat(L"SecureNetworkConnection::SendCallbackHandler(): %1% Resetting connection due to "
                                  L"error %2% (%3%)") %
                       description % ConnectionErrorName(result) % ConnectionErrorMessage(result),
                   kConnectionLevelInfo);
    // Done before the caller's completion, so that a caller who looks at the state there finds the
    // connection already closed.
    self->Reset();
  }
  if (callersFunction) callersFunction(result, reply);
}

// Gets packets that have come up through the encryption. An error on this path costs the whole
// connection, not just the one packet, because Fail resets both ends.
void SecureNetworkConnection::HandleSecurePacket(const boost::system::error_code& error, const PayloadPtr& payload,
                                                 std::uint32_t packetID, std::uint32_t senderID,
                                                 const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
                                                 const Context& context) {
  const std::shared_ptr<ISecureNetwork> secureNetwork = SecureNetworkOf(context);
  if (error) {
    oxhelper::LogErrorCode(L"SecureNetworkConnection::HandleSecurePacket", error);
    Fail(oxhelper::BCommand(), secureNetwork);
    return;
  }
  ReceiveCallbackData data;
  data.senderID = senderID;
  // The target ID is not among the arguments and comes from the context; 0 means that the context
  // did not name one.
  data.targetID = context.Has(TargetIDKey()) ? context.Get(TargetIDKey()) : 0;
  data.payload = payload;
  data.packetID = packetID;
  data.acknowledgement = acknowledgement;
  data.context = context;
  // Emitted without m_mutex, so receivers may call back into the connection. With no receiver
  // registered the packet goes nowhere.
  m_receiveSignal(data);
}

// Checks from the least usable packet to the most usable: error, no payload, payload without a
// command, reset, other command. Each case but the reset ends in Fail, so one unexpected command
// is enough to end the connection.
void SecureNetworkConnection::HandleUnknownPacket(const boost::system::error_code& error, const PayloadPtr& payload,
                                                  const Context& context) {
  const std::shared_ptr<ISecureNetwork> secureNetwork = SecureNetworkOf(context);
  if (error) {
    oxhelper::LogErrorCode(L"SecureNetworkConnection::HandleUnknownPacket", error);
    Fail(oxhelper::BCommand(), secureNetwork);
    return;
  }
  if (!payload) {
    oxhelper::LogText(L"SecureNetworkConnection::HandleUnknownPacket empty payload", kConnectionLevelError);
    Fail(oxhelper::BCommand(), secureNetwork);
    return;
  }
  const std::optional<oxhelper::BCommand> command = GetBCommandFromPayload(payload);
  if (!command) {
    oxhelper::LogFormatted(boost::wformat(L"SecureNetworkConnection::HandleUnknownPacket %1%") % PayloadToString(payload),
                 kConnectionLevelError);
    Fail(oxhelper::BCommand(), secureNetwork);
    return;
  }
  // A reset from the peer is not answered with another one: this calls Reset and not Fail, or two
  // failing sides could keep sending resets to each other. A reset that is not critical is
  // ignored.
  if (const auto connectionReset = ConnectionReset::FromBCommand(*command)) {
    if (connectionReset->GetIsCritical().value_or(false)) {
      oxhelper::LogFormatted(boost::wformat(L"SecureNetworkConnection::HandleUnknownPacket: %1% received critical error (%2%)") %
                       Describe() % connectionReset->GetErrorCode().value_or(0),
                   kConnectionLevelError);
      Reset();
    }
    return;
  }
  oxhelper::LogFormatted(boost::wformat(L"SecureNetworkConnection::HandleUnknownPacket: %1% received unhandled command (%2%)") %
                   Describe() % PayloadToString(payload),
               kConnectionLevelError);
  Fail(*command, secureNetwork);
}

// Tells the peer first and then closes this side. The command serves the log line alone, which is
// why callers without one pass an empty BCommand.
void SecureNetworkConnection::Fail(const oxhelper::BCommand& command,
                                   const std::shared_ptr<ISecureNetwork>& secureNetwork) {
  if (oxhelper::GetLogLevel() <= kConnectionLevelVerbose)
    oxhelper::LogFormatted(boost::wformat(L"SecureNetworkConnection::Fail(): Resetting connection %1% due to Command %2%") %
                     Describe() % command.ToString(),
                 kConnectionLevelVerbose);
  SendReset(secureNetwork);
  Reset();
}

// Sends straight on the network's transport, past the chain and SendCallbackHandler, so a reset
// that cannot be delivered does not set off a further Reset. It must be called without m_mutex,
// since GetRemoteID locks it.
void SecureNetworkConnection::SendReset(const std::shared_ptr<ISecureNetwork>& secureNetwork) {
  if (!secureNetwork) return;
  const std::shared_ptr<ISecureNetworkTransport> transport = secureNetwork->GetTransport();
  if (!transport) return;
  const oxhelper::BCommand reset = ConnectionReset::Builder()
                                       .SetIsCritical(true)
                                       .SetErrorCode(ConnectionReset::kConnectionResetCode)
                                       .Build();
  transport->SendPacket(GetRemoteID(), secureNetwork->GetOwnID(), CreateBCommandPayload(reset), nullptr,
                        MakeSecureNetworkContext(secureNetwork));
}

void SecureNetworkConnection::CheckForConnectionTimeout() {
  {
    std::lock_guard lock(m_mutex);
    const State state = m_state;
    // The call may already be under way when CancelTimeout runs, so the state is tested again
    // here. A connection in state 3 is reset, one in state 4 or 0 is left alone.
    if (state == Closed || state == Established) return;
    oxhelper::LogFormatted(boost::wformat(L"SecureNetworkConnection::CheckForConnectionTimeout timeout state=%1% %2%") %
                     static_cast<int>(state) % DescribeLocked(),
                 kConnectionLevelInfo);
  }
  // Outside the block above because Close locks m_mutex again. The peer is sent nothing in this
  // case.
  Reset();
}

// Copies the handshake under the lock and asks it for the settings after releasing it, because the
// answer goes to EncryptionSettingsReceived, which locks m_mutex itself.
void SecureNetworkConnection::HandshakeFinished(const std::weak_ptr<ISecureNetwork>& secureNetwork) {
  std::shared_ptr<SecureNetworkHandshake> handshake;
  {
    std::lock_guard lock(m_mutex);
    handshake = m_handshake;
  }
  if (!handshake) return;
  std::weak_ptr<SecureNetworkConnection> weak = weak_from_this();
  handshake->RequestEncryptionSettings(
      [weak, secureNetwork](const std::shared_ptr<const IEncryptionSettings>& settings, bool) {
        if (const auto self = weak.lock()) self->EncryptionSettingsReceived(secureNetwork.lock(), settings);
      });
}

// Decides how the handshake ended. Valid settings in state 2 or 3 establish the connection, and
// valid settings in another state are dropped. Without valid settings the state becomes Closed,
// and the peer is sent a reset if the old state was 3.
void SecureNetworkConnection::EncryptionSettingsReceived(const std::shared_ptr<ISecureNetwork>& secureNetwork,
                                                         const std::shared_ptr<const IEncryptionSettings>& settings) {
  std::shared_ptr<SecureNetworkHandshake> handshake;
  std::shared_ptr<const KeepAliveEncryptionSettings> established;
  State oldState = Closed;
  std::optional<std::wstring> late;
  {
    std::lock_guard lock(m_mutex);
    m_handshakeFinishedRegistration.disconnect();
    // The local variable takes over the member's reference, so if it is the last one the handshake
    // is destroyed when this method returns, after m_mutex has been released.
    handshake = std::move(m_handshake);
    m_handshake.reset();
    if (settings && settings->IsValid())
      established = std::dynamic_pointer_cast<const KeepAliveEncryptionSettings>(settings);
    oldState = m_state;
    // Only a connection still in its handshake becomes established: one that
    // was closed meanwhile (timeout, reset, its map's stop) stays closed and
    // gets no encryption.
    if (established && oldState != Connecting && oldState != Handshaking) {
      late = DescribeLocked();
    } else {
      m_state = established ? Established : Closed;
      // With the state, so that a Close after this point clears them for good.
      if (established) AdoptSettingsLocked(*established);
    }
  }
  if (late) {
    oxhelper::LogFormatted(
        boost::wformat(L"SecureNetworkConnection::EncryptionSettingsReceived: %1% no longer in its handshake (state %2%), "
                       L"the result is dropped") %
            *late % static_cast<int>(oldState),
        kConnectionLevelInfo);
    return;
  }
  if (established) {
    CancelTimeout();
    // The order matters. The encryption must be in place before Release lets the held packets
    // through, and the listener and the pending calls run before it, so receivers they register
    // are there for the first of those packets.
    InitializeEncryption(established);
    NotifyStateChanged();
    RunPendingCalls();
    m_packetQueue->Release();
    return;
  }
  // In Handshaking, packets have already passed between the two sides, so the peer has a handshake
  // of its own to give up and is told.
  if (oldState == Handshaking) {
    SendReset(secureNetwork);
    Close();
    NotifyStateChanged();
    return;
  }
  // Reached without valid settings from a state other than Handshaking, such as Connecting, where
  // no packet has left yet and the peer has nothing to reset.
  NotifyStateChanged();
  RunPendingCalls();
}

// The settings replace the remote ID given at construction, so later descriptions and resets use
// the new one. The peer IDs are sorted for a fixed order: 9, 3, 5 becomes 3, 5, 9.
void SecureNetworkConnection::AdoptSettingsLocked(const KeepAliveEncryptionSettings& settings) {
  m_remoteID = settings.GetRemoteID();
  m_remoteConnectionID = settings.GetRemoteConnectionID();
  m_peerIDs = settings.GetAllowedPeerIDs();
  std::sort(m_peerIDs.begin(), m_peerIDs.end());
  m_keyMaterial = settings.GetKeyMaterial();
}

// Closes the gap in the chain: the encryption sends and receives through the packet queue, and the
// send queue takes it as its transport. It shares the connection's poster, so completions known at
// once go through the same place.
void SecureNetworkConnection::InitializeEncryption(const std::shared_ptr<const KeepAliveEncryptionSettings>& settings) {
  auto encryption =
      SecureNetworkEncryption::Create(m_packetQueue, *settings, CreateRandomSource(), {}, {}, m_options.poster);
  m_sendQueue->SetTransport(std::move(encryption));
}

// Close alone does not call the state listener; this does. It notifies on each call, even when the
// connection is already closed, so two failed sends give two notifications and the listener must
// cope with that.
void SecureNetworkConnection::Reset() {
  Close();
  NotifyStateChanged();
}

// May be called repeatedly: a second call finds no time-out to cancel and no pending calls. The
// state must be Closed before RunPendingCalls, which otherwise returns without running them.
void SecureNetworkConnection::Close() {
  {
    std::lock_guard lock(m_mutex);
    m_state = Closed;
    m_remoteConnectionID = 0;
    m_peerIDs.clear();
  }
  CancelTimeout();
  RunPendingCalls();
}

// Moves the function out under the lock, so of several callers just one gets to run it. The member
// is set to null explicitly because a moved-from std::function has no guaranteed content. The
// cancel itself runs unlocked, as CheckForConnectionTimeout may be waiting for m_mutex.
void SecureNetworkConnection::CancelTimeout() {
  std::function<void()> cancel;
  {
    std::lock_guard lock(m_mutex);
    cancel = std::move(m_cancelTimeout);
    m_cancelTimeout = nullptr;
  }
  if (cancel) cancel();
}

// The optional doubles as a flag: while it has a value, calls are queued; once it is reset, the
// final state has been handled. Whoever resets it owns the list, so each call runs once. With
// three calls waiting, state 3 returns here, and state 4 runs the three in order.
void SecureNetworkConnection::RunPendingCalls() {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard lock(m_mutex);
    const State state = m_state;
    if ((state != Closed && state != Established) || !m_pendingCalls) return;
    calls = std::move(*m_pendingCalls);
    m_pendingCalls.reset();
  }
  for (const auto& call : calls) call();
}

void SecureNetworkConnection::CallWhenReady(std::function<void()> call) {
  if (!call) return;
  {
    std::unique_lock lock(m_mutex);
    if (m_pendingCalls) {
      m_pendingCalls->push_back(std::move(call));
    } else {
      // Released before the call, which may use methods of this connection that lock m_mutex.
      lock.unlock();
      call();
    }
  }
  // Does nothing while the handshake is still open. If the state is already final but the queue
  // has not been taken yet, it runs the queue now.
  RunPendingCalls();
}

// Calls a copy made under the lock, so the listener may replace the callback or query the
// connection from inside it. shared_from_this() needs a living shared owner, so this must not be
// called from the destructor.
void SecureNetworkConnection::NotifyStateChanged() {
  StateChangedCallback callback;
  {
    std::lock_guard lock(m_mutex);
    callback = m_stateChanged;
  }
  if (callback) callback(shared_from_this());
}

}  // namespace oxencrypt
