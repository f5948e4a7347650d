/*
 * Drives one handshake from its start to its settings. Start gets a handler from the factory of
 * the role; then data moves in a loop: a received payload passes through HandleReceived to the
 * handler, whose result returns through Continuation to HandlerResult, which sends the bytes and
 * either waits for more or ends in Finish. The send function carried round the loop decides
 * whether bytes leave as a new packet or as acknowledgement data. State, handler and settings
 * belong together and change only in steps run through the strand.
 */
#include "encryption/securenetwork/SecureNetworkHandshake.h"

#include "core/runtime/Logging.h"
#include "encryption/securenetwork/IStrand.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"

#include <boost/format.hpp>

#include <stdexcept>
#include <utility>

namespace oxencrypt {

std::shared_ptr<SecureNetworkHandshake> SecureNetworkHandshake::Create(
    ISecureNetworkConnection::Role role, std::shared_ptr<IStrand> strand,
    std::shared_ptr<ISecureNetworkTransport> transport, const HandshakeIdentifiers& identifiers,
    ServerFactory serverFactory, ClientFactory clientFactory) {
  auto handshake = std::make_shared<SecureNetworkHandshake>(role, std::move(strand), std::move(transport), identifiers,
                                                            std::move(serverFactory), std::move(clientFactory));
  // The connecting side registers nothing, since its input arrives in the callbacks of its own
  // sends. This cannot move into the constructor, where no shared pointer owns the object yet. A
  // packet that comes before the start is dropped by the kRunning check in HandleReceived.
  if (role == ISecureNetworkConnection::kRoleAccepting) {
    handshake->m_receiveRegistration = handshake->m_transport->RegisterForPackets(handshake->m_strand->PostWrapper(
        [weak = std::weak_ptr<SecureNetworkHandshake>(handshake)](
            const boost::system::error_code& error, const PayloadPtr& payload, std::uint32_t, std::uint32_t,
            const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement, const Context& context) {
          if (const auto self = weak.lock()) self->ReceivePacketCallback(error, payload, acknowledgement, context);
        }));
  }
  return handshake;
}

SecureNetworkHandshake::SecureNetworkHandshake(ISecureNetworkConnection::Role role, std::shared_ptr<IStrand> strand,
                                               std::shared_ptr<ISecureNetworkTransport> transport,
                                               const HandshakeIdentifiers& identifiers, ServerFactory serverFactory,
                                               ClientFactory clientFactory)
    : m_role(role),
      m_strand(std::move(strand)),
      m_transport(std::move(transport)),
      m_identifiers(identifiers),
      m_serverFactory(std::move(serverFactory)),
      m_clientFactory(std::move(clientFactory)),
      m_settings(std::make_shared<InvalidEncryptionSettings>()) {
  // The members are tested because the parameters have been moved from. Later steps use both
  // pointers without a check.
  if (!m_strand || !m_transport) throw std::invalid_argument("SecureNetworkHandshake: strand and transport are required");
}

SecureNetworkHandshake::~SecureNetworkHandshake() = default;

void SecureNetworkHandshake::RequestEncryptionSettings(SettingsCallback callback) {
  if (!callback) return;
  // Read in one strand step, so that the two values fit together. The second is true only while a
  // handler exists; until a successful end the settings are the invalid ones from the constructor.
  m_strand->Post([self = shared_from_this(), callback = std::move(callback)] {
    callback(self->m_settings, self->m_handler != nullptr);
  });
}

boost::signals2::connection SecureNetworkHandshake::RegisterFinished(FinishedCallback callback) {
  return m_finishedSignal.connect(std::move(callback));
}

void SecureNetworkHandshake::Start(const Context& context) {
  m_strand->Post([self = shared_from_this(), context] { self->StartInternal(context); });
}

void SecureNetworkHandshake::Stop() {
  m_strand->Post([self = shared_from_this()] {
    if (self->m_state == kRunning) self->FailHandshake();
    // This also closes a handshake that was never started: a Start that runs later finds kFinished
    // and makes no handler.
    self->m_state = kFinished;
  });
}

void SecureNetworkHandshake::StartInternal(const Context& context) {
  if (m_state != kCreated) {
    oxhelper::LogFormatted(boost::wformat(L"SecureNetworkHandshake::StartInternal: %1% invalid state (%2%)") %
                               m_identifiers.Describe() % static_cast<int>(m_state.load()),
                           300);
    // A second Start during a run therefore ends that run as failed, while one after the end is
    // ignored by Finish.
    return FailHandshake();
  }
  if (m_role == ISecureNetworkConnection::kRoleAccepting) {
    // The server waits for the peer's ClientHello.
    m_handler = m_serverFactory ? m_serverFactory(m_identifiers) : nullptr;
    // Without a handler the state stays kCreated. Finish accepts that state, so the failure below
    // is still reported.
    if (m_handler) m_state = kRunning;
  } else {
    const auto client = m_clientFactory ? m_clientFactory(m_identifiers) : nullptr;
    m_handler = client;
    if (client) {
      // Set before Connect, because HandlerResult drops any result that it meets in another state.
      m_state = kRunning;
      client->Connect(Continuation([weak = weak_from_this()](std::uint32_t peerID, const oxhelper::CByteArrayWrapper& bytes,
                                                             const Context& sendContext) {
                        if (const auto self = weak.lock()) self->SendHandshakeData(peerID, bytes, sendContext);
                      }),
                      context);
    }
  }
  if (!m_handler) {
    oxhelper::LogFormatted(boost::wformat(L"SecureNetworkHandshake::StartInternal: %1% no handshake handler") %
                               m_identifiers.Describe(),
                           300);
    FailHandshake();
  }
}

IHandshakeHandler::HandlerFunction SecureNetworkHandshake::Continuation(SendFunction send) {
  // The returned function touches only its captured values, so it does not matter on which thread
  // the handler calls it. The strand is captured itself, so posting works even when the driver is
  // gone; the driver is looked up only inside the posted step.
  return [weak = weak_from_this(), strand = m_strand, send = std::move(send)](
             IHandshakeHandler::Result result, const Context& context, std::uint32_t peerID,
             const std::optional<oxhelper::CByteArrayWrapper>& bytes) {
    strand->Post([weak, send, result, context, peerID, bytes] {
      if (const auto self = weak.lock()) self->HandlerResult(send, result, context, peerID, bytes);
    });
  };
}

void SecureNetworkHandshake::HandlerResult(const SendFunction& send, IHandshakeHandler::Result result,
                                           const Context& context, std::uint32_t peerID,
                                           const std::optional<oxhelper::CByteArrayWrapper>& bytes) {
  // A result posted before the end can run after it. The handler has been reset by then, and the
  // Finished case would call through a null pointer.
  if (m_state != kRunning) return;
  // Bytes go out before the result is acted on, so a last message is sent even when the same
  // result finishes or fails the handshake.
  if (bytes) send(peerID, *bytes, context);
  switch (result) {
    case IHandshakeHandler::Finished: return Finish(m_handler->GetEncryptionSettings());
    case IHandshakeHandler::Failed: return FailHandshake();
    case IHandshakeHandler::Continue: return;
  }
}

void SecureNetworkHandshake::SendHandshakeData(std::uint32_t peerID, const oxhelper::CByteArrayWrapper& bytes,
                                               const Context& context) {
  m_transport->SendPacket(peerID, m_identifiers.ownID, CreatePayloadFromByteArray(PayloadKind::BCommand, bytes),
                          m_strand->PostWrapper([weak = weak_from_this()](const boost::system::error_code& error,
                                                                          const PayloadPtr& payload,
                                                                          const Context& answerContext) {
                            if (const auto self = weak.lock()) self->ReceiveAckCallback(error, payload, answerContext);
                          }),
                          context);
}

void SecureNetworkHandshake::ReceivePacketCallback(const boost::system::error_code& error, const PayloadPtr& payload,
                                                   const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
                                                   const Context& context) {
  // Answers travel back in the received packet's acknowledgement.
  HandleReceived(L"ReceivePacketCallback", error, payload,
                 [acknowledgement](std::uint32_t, const oxhelper::CByteArrayWrapper& bytes, const Context&) {
                   // The lambda owns the acknowledgement, so it stays alive until the handler has
                   // produced its answer.
                   SecureNetworkHelper::AnswerRCmdAck(acknowledgement, bytes);
                 },
                 context);
}

void SecureNetworkHandshake::ReceiveAckCallback(const boost::system::error_code& error, const PayloadPtr& payload,
                                                const Context& context) {
  // The data of an acknowledgement cannot be answered in turn, so the next message leaves as a new
  // packet, whose own callback leads back here.
  HandleReceived(L"ReceiveAckCallback", error, payload,
                 [weak = weak_from_this()](std::uint32_t peerID, const oxhelper::CByteArrayWrapper& bytes,
                                           const Context& sendContext) {
                   if (const auto self = weak.lock()) self->SendHandshakeData(peerID, bytes, sendContext);
                 },
                 context);
}

void SecureNetworkHandshake::HandleReceived(const wchar_t* name, const boost::system::error_code& error,
                                            const PayloadPtr& payload, SendFunction send, const Context& context) {
  // While the state is kRunning the handler is set, which the call at the end relies on.
  if (m_state != kRunning) return;
  const std::wstring prefix = std::wstring(L"SecureNetworkHandshake::") + name + L": ";
  // The error is tested before the payload because a failed send can still bring one:
  // CreateTransportRCmdAck passes a payload object whatever the result.
  if (error) {
    oxhelper::LogErrorCode(prefix + m_identifiers.Describe(), error);
    return FailHandshake();
  }
  if (!payload) {
    oxhelper::LogText(prefix + L"received empty payload", 300);
    return FailHandshake();
  }
  const auto command = GetBCommandFromPayload(payload);
  if (!command) {
    oxhelper::LogText(prefix + m_identifiers.Describe() + L" received packet is not a BCommand. " +
                          PayloadToString(payload),
                      300);
    return FailHandshake();
  }
  m_handler->HandleCommand(*command, Continuation(std::move(send)), context);
}

// Null settings mean failure, and Finish treats a handler that finished without settings alike.
// Listeners get the same Ended either way and must look at the settings to tell success from
// failure.
void SecureNetworkHandshake::FailHandshake() { Finish(nullptr); }

void SecureNetworkHandshake::Finish(std::shared_ptr<const IEncryptionSettings> settings) {
  // The end is reported once; a late failure changes nothing.
  if (m_state == kFinished) return;
  // State, settings and handler are all final before the signal is emitted, so a listener that
  // asks for the settings gets the result, and one that causes another failure is stopped by the
  // check above.
  m_state = kFinished;
  m_settings = settings ? std::move(settings) : std::make_shared<InvalidEncryptionSettings>();
  m_handler.reset();
  m_finishedSignal(Ended);
}

}  // namespace oxencrypt
