#pragma once
// Carries one handshake of one secure connection over the connection's
// handshake transport: it makes the state machine of its side (the client on
// the connecting side, the server on the accepting side), feeds it the
// handshake commands received, sends what it produces and reports the end.
//
// Request and answer: every message a side sends as a new packet is answered
// inside that packet's acknowledgement. The connecting side sends ClientHello
// and ClientHandshake as packets and gets ServerHello and ServerHandshake in
// their acknowledgements; the accepting side never sends a packet, it answers
// only through acknowledgements.
//
//   state 0 created -> Start -> 1 running -> 2 finished (success or failure)
//
// Every failure (of the state machine, a receive error, a second Start, Stop)
// ends in invalid settings; the finished signal is emitted exactly once, with
// Ended. Results that arrive after the end are ignored.
//
// Everything runs on the strand, so the driver has no lock. Callbacks from
// the transport and the state machine hold it weakly; Start, Stop and
// RequestEncryptionSettings hold it until their posted step has run. It must
// be owned by a shared pointer.

#include "core/runtime/CByteArrayWrapper.h"
#include "encryption/handshake/HandshakeData.h"
#include "encryption/handshake/IHandshake.h"
#include "encryption/handshake/IHandshakeHandler.h"
#include "encryption/securenetwork/ISecureNetworkConnection.h"
#include "encryption/securenetwork/ISecureNetworkTransport.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace oxencrypt {

class IStrand;

class SecureNetworkHandshake : public IHandshake, public std::enable_shared_from_this<SecureNetworkHandshake> {
 public:
  enum State { kCreated = 0, kRunning = 1, kFinished = 2 };
  using ServerFactory = std::function<std::shared_ptr<IHandshakeHandler>(const HandshakeIdentifiers&)>;
  using ClientFactory = std::function<std::shared_ptr<IHandshakeConnectHandler>(const HandshakeIdentifiers&)>;

  // The accepting side registers for the transport's packets at once.
  static std::shared_ptr<SecureNetworkHandshake> Create(ISecureNetworkConnection::Role role,
                                                        std::shared_ptr<IStrand> strand,
                                                        std::shared_ptr<ISecureNetworkTransport> transport,
                                                        const HandshakeIdentifiers& identifiers,
                                                        ServerFactory serverFactory, ClientFactory clientFactory);

  SecureNetworkHandshake(ISecureNetworkConnection::Role role, std::shared_ptr<IStrand> strand,
                         std::shared_ptr<ISecureNetworkTransport> transport, const HandshakeIdentifiers& identifiers,
                         ServerFactory serverFactory, ClientFactory clientFactory);
  SecureNetworkHandshake(const SecureNetworkHandshake&) = delete;
  SecureNetworkHandshake& operator=(const SecureNetworkHandshake&) = delete;
  ~SecureNetworkHandshake() override;

  void RequestEncryptionSettings(SettingsCallback callback) override;
  boost::signals2::connection RegisterFinished(FinishedCallback callback) override;
  void Start(const Context& context) override;
  void Stop() override;

  // The state as of the last step that ran on the strand.
  State GetState() const { return m_state.load(); }

 private:
  // Sends the bytes of a result: a new packet, or the answer of a received one.
  using SendFunction = std::function<void(std::uint32_t, const oxhelper::CByteArrayWrapper&, const Context&)>;

  void StartInternal(const Context& context);
  IHandshakeHandler::HandlerFunction Continuation(SendFunction send);
  void HandlerResult(const SendFunction& send, IHandshakeHandler::Result result, const Context& context,
                     std::uint32_t peerID, const std::optional<oxhelper::CByteArrayWrapper>& bytes);
  void SendHandshakeData(std::uint32_t peerID, const oxhelper::CByteArrayWrapper& bytes, const Context& context);
  void ReceivePacketCallback(const boost::system::error_code& error, const PayloadPtr& payload,
                             const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement, const Context& context);
  void ReceiveAckCallback(const boost::system::error_code& error, const PayloadPtr& payload, const Context& context);
  // Steps 1 to 4 of both receive callbacks; `name` is the callback's log name.
  void HandleReceived(const wchar_t* name, const boost::system::error_code& error, const PayloadPtr& payload,
                      SendFunction send, const Context& context);
  void FailHandshake();
  void Finish(std::shared_ptr<const IEncryptionSettings> settings);

  const ISecureNetworkConnection::Role m_role;
  const std::shared_ptr<IStrand> m_strand;
  const std::shared_ptr<ISecureNetworkTransport> m_transport;
  const HandshakeIdentifiers m_identifiers;
  const ServerFactory m_serverFactory;
  const ClientFactory m_clientFactory;
  std::atomic<State> m_state{kCreated};
  std::shared_ptr<IHandshakeHandler> m_handler;
  std::shared_ptr<const IEncryptionSettings> m_settings;
  boost::signals2::scoped_connection m_receiveRegistration;
  boost::signals2::signal<void(RenegotiationState)> m_finishedSignal;
};

}  // namespace oxencrypt
