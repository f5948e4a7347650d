#pragma once
// One encrypted channel between this device and one peer device. It owns the
// chain of packet transports of the channel, runs the handshake, installs the
// packet encryption once the handshake has succeeded, delivers decrypted
// packets to its receivers, and resets itself (and, where it failed, the
// peer's side) on any failure.
//
//   send:    SendPayload -> send queue -> packet encryption -> packet queue
//            -> command mux (encryption side) -> adapter -> SendRawPacket
//            -> the secure network's transport
//   receive: ReceiveCommand -> adapter -> command mux: handshake messages to
//            the handshake, secure packets to the packet queue (held until
//            the encryption is ready) -> packet encryption -> send queue ->
//            HandleSecurePacket -> receivers; everything else to
//            HandleUnknownPacket
//
//   state: 1 New -> Connect -> 2 Connecting -> first packet sent -> 3 Handshaking
//          1 New -> first ReceiveCommand -> 3 Handshaking (timeout armed)
//          2, 3 -> valid handshake result -> 4 Established
//          any -> Close / reset / invalid result -> 0 Closed (for good: a
//          handshake that finishes after it is dropped)
//
// Only the accepting side times out by itself (from its first received
// command); the connecting side relies on the failure of its sends, each of
// which resets it. The time-out is cancelled once the connection is
// established or closed, and when it goes: no timer of a finished connection
// holds the I/O service.
//
// One mutex guards the state, the IDs, the pending calls and the handshake;
// it is held while the handshake is made and started (which only posts to its
// strand) and the timeout armed, never while calling the state-change
// callback, pending calls, receivers or transports. Every callback handed to
// another object holds the connection weakly; the completion of a send still
// reaches its caller when the connection is gone.

#include "core/runtime/CByteArrayWrapper.h"
#include "encryption/securenetwork/ISecureNetworkConnection.h"
#include "encryption/securenetwork/SecureNetworkEncryption.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oxencrypt {

class IEncryptionSettings;
class IStrand;
class KeepAliveEncryptionSettings;
class PacketQueueTransport;
class SecureNetworkCommandMux;
class SecureNetworkHandshake;
class SendQueueTransport;
class TransportAdapter;

class SecureNetworkConnection : public ISecureNetworkConnection,
                                public std::enable_shared_from_this<SecureNetworkConnection> {
 public:
  // A send as the transports describe it.
  struct SendData {
    std::uint32_t targetID = 0;
    PayloadPtr payload;
    ISecureNetworkTransport::SendCallback sendCallback;
    // Carries the secure network under SecureNetworkKey().
    Context context;
  };

  // What the connection makes for itself; empty members take the defaults.
  struct Options {
    // A new strand for each handshake and each handshake state machine
    // (default: a new strand of the process-wide I/O service).
    std::function<std::shared_ptr<IStrand>()> strands;
    // Where the packet encryption and the connection post completions that
    // are known at once (default: a strand of the connection's own on the
    // process-wide I/O service, so that they keep their order).
    SecureNetworkEncryption::CompletionPoster poster;
  };

  // The map's connections time out after this (accepting side only).
  static constexpr long kDefaultConnectionTimeoutSeconds = 12;

  // Made and initialised, as the factories do.
  static std::shared_ptr<SecureNetworkConnection> Create(std::uint32_t remoteID, std::uint32_t connectionID, Role role,
                                                         const boost::posix_time::time_duration& connectionTimeout,
                                                         Options options = {});

  // The session layer's encryption negotiation: its own connection to the
  // peer with the connection ID `mode` (1), role 1 when `server` is set and a
  // 30-second timeout. The connection makes its own strands; the strand
  // argument is not used.
  static std::shared_ptr<SecureNetworkConnection> Create(std::uint32_t peerID, std::uint32_t mode, bool server,
                                                         const std::shared_ptr<IStrand>& strand);
  static constexpr long kNegotiationTimeoutSeconds = 30;

  SecureNetworkConnection(std::uint32_t remoteID, std::uint32_t connectionID, Role role,
                          const boost::posix_time::time_duration& connectionTimeout, Options options = {});
  SecureNetworkConnection(const SecureNetworkConnection&) = delete;
  SecureNetworkConnection& operator=(const SecureNetworkConnection&) = delete;
  ~SecureNetworkConnection() override;

  // Builds the transport chain and registers the connection's handlers. The
  // connection must be owned by a shared pointer.
  void Initialize();

  // ISecureNetworkConnection
  State GetState() const override { return m_state.load(); }
  Role GetRole() const override { return m_role; }
  std::uint32_t GetConnectionID() const override;
  std::vector<std::uint32_t> GetPeerIDs() const override;
  void Connect(const std::shared_ptr<ISecureNetwork>& secureNetwork) override;
  void Reset() override;
  void Close() override;
  void SetStateChangedCallback(StateChangedCallback callback) override;
  void ReceiveCommand(const oxhelper::BCommand& command, const std::shared_ptr<ISecureNetwork>& secureNetwork,
                      const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement) override;
  void SendPayload(std::uint32_t targetID, const PayloadPtr& payload,
                   const std::shared_ptr<ISecureNetwork>& secureNetwork,
                   ISecureNetwork::CommandCompletion completion) override;
  boost::signals2::connection RegisterReceiver(ReceiveCallback callback) override;

  // SendPayload with the record's secure network; the record's send callback
  // gets the outcome, the answer as a BCommand payload and the record's Context.
  void SendToOxbrindleID(const SendData& sendData);
  // Runs the call at once once the connection has first become Established
  // or Closed; before that, queues it (calls run once, in order, after the
  // state-change callback of that transition). An empty call is ignored.
  void CallWhenReady(std::function<void()> call);
  // The names the session layer uses.
  void AddFinalStateCallback(std::function<void()> call) { CallWhenReady(std::move(call)); }
  void ProcessHandshakeCommand(const oxhelper::BCommand& command, const std::shared_ptr<ISecureNetwork>& secureNetwork,
                               const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement) {
    ReceiveCommand(command, secureNetwork, acknowledgement);
  }

  std::uint32_t GetRemoteID() const;
  std::uint32_t GetRemoteConnectionID() const;
  oxhelper::CByteArrayWrapper GetKeyMaterial() const;
  // "[ remoteID: %1% connection: %2% remoteConnection: %3% ]".
  std::wstring Describe() const;

 private:
  using RCommandCallback = std::function<void(const boost::system::error_code&, const oxhelper::BCommand&)>;

  // With the mutex held.
  void InitializeHandshake(const std::shared_ptr<ISecureNetwork>& secureNetwork);
  std::wstring DescribeLocked() const;
  // The only way the connection's packets leave it.
  void SendRawPacket(std::uint32_t targetID, std::uint32_t senderID, const PayloadPtr& payload,
                     ISecureNetworkTransport::SendCallback sendCallback, const Context& context);
  // The outcome of every packet sent; `connection` is empty when it is gone.
  static void SendCallbackHandler(const std::weak_ptr<SecureNetworkConnection>& connection,
                                  const RCommandCallback& callersFunction, const boost::system::error_code& error,
                                  const oxhelper::BCommand& reply);
  void HandleSecurePacket(const boost::system::error_code& error, const PayloadPtr& payload, std::uint32_t packetID,
                          std::uint32_t senderID, const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
                          const Context& context);
  void HandleUnknownPacket(const boost::system::error_code& error, const PayloadPtr& payload, const Context& context);
  void Fail(const oxhelper::BCommand& command, const std::shared_ptr<ISecureNetwork>& secureNetwork);
  // The critical reset (6) to the remote ID, unencrypted, on the secure network's transport.
  void SendReset(const std::shared_ptr<ISecureNetwork>& secureNetwork);
  void CheckForConnectionTimeout();
  // Cancels the time-out's call, when one waits.
  void CancelTimeout();
  void HandshakeFinished(const std::weak_ptr<ISecureNetwork>& secureNetwork);
  void EncryptionSettingsReceived(const std::shared_ptr<ISecureNetwork>& secureNetwork,
                                  const std::shared_ptr<const IEncryptionSettings>& settings);
  // Remote ID, remote connection ID, peer IDs and key material of the settings.
  void AdoptSettingsLocked(const KeepAliveEncryptionSettings& settings);
  // The packet encryption under the settings, handed to the send queue.
  void InitializeEncryption(const std::shared_ptr<const KeepAliveEncryptionSettings>& settings);
  void RunPendingCalls();
  void NotifyStateChanged();

  mutable std::mutex m_mutex;
  std::uint32_t m_remoteID;
  std::uint32_t m_remoteConnectionID = 0;
  StateChangedCallback m_stateChanged;
  std::optional<std::vector<std::function<void()>>> m_pendingCalls{std::in_place};
  std::vector<std::uint32_t> m_peerIDs;
  oxhelper::CByteArrayWrapper m_keyMaterial;
  // Cancels the waiting time-out (empty when none waits).
  std::function<void()> m_cancelTimeout;
  std::atomic<State> m_state{New};
  const std::uint32_t m_connectionID;
  const Role m_role;
  const boost::posix_time::time_duration m_connectionTimeout;
  const Options m_options;

  std::shared_ptr<TransportAdapter> m_adapter;
  std::shared_ptr<SecureNetworkCommandMux> m_mux;
  std::shared_ptr<PacketQueueTransport> m_packetQueue;
  std::shared_ptr<SendQueueTransport> m_sendQueue;
  std::shared_ptr<SecureNetworkHandshake> m_handshake;
  boost::signals2::connection m_handshakeFinishedRegistration;
  boost::signals2::connection m_securePacketRegistration;
  boost::signals2::connection m_unknownPacketRegistration;
  boost::signals2::signal<void(const ReceiveCallbackData&)> m_receiveSignal;
};

}  // namespace oxencrypt
