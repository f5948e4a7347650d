#pragma once
// The packet encryption of one secure connection, itself a transport over the
// one beneath it. On the way out it wraps a payload into a
// SecurePacketPayload with the next serial number, encrypts it into a
// SecurePacket for the peer's connection and sends that; the peer's
// acknowledgement is an encrypted SecurePacket again, which must repeat the
// serial. On the way in it decrypts SecurePackets, checks the sender and the
// serial window, delivers the payload upward and encrypts whatever the
// receiver answers into the acknowledgement.
//
// Serial window: the base is the last accepted serial (at first the own start
// serial, which is accepted itself); a packet up to kMaxSerialGap ahead
// (modulo 2^32) is accepted and becomes the base. Each serial is delivered at
// most once: a packet whose serial was accepted among the last kReplayWindow
// serials is a duplicate (a replay, or a copy the path resent) and is
// acknowledged again, with the answer the first copy got when it is known, but
// neither delivered nor reported as an error (it is no reason to reset). Any
// other serial is refused.
//
// Completions that are known at once (target refused, encryption failed) are
// posted, never run inside SendPacket (the send queue above holds its mutex),
// by default to a strand of their own so that they keep their order.
// Callbacks registered below hold the object weakly; an acknowledgement that
// arrives after the object is gone still completes its send: an error from
// below is passed on unchanged, any other answer becomes "Failed to Send"
// (4) without payload, since nothing is left to check it with.
//
// Sends are serialised by the caller (the send queue); received packets
// arrive one at a time from the packet queue; acknowledgements on the threads
// of the transports beneath. The cryptors run under a mutex each.

#include "encryption/securenetwork/ISecureNetworkTransport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace oxencrypt {

class CryptoKey;
class ICommandSymDecryptor;
class ICommandSymEncryptor;
class IRandomSource;
class KeepAliveEncryptionSettings;
class SecurePacketPayload;

class SecureNetworkEncryption : public ISecureNetworkTransport,
                                public std::enable_shared_from_this<SecureNetworkEncryption> {
 public:
  static constexpr std::uint32_t kMaxSerialGap = 10;
  // Accepted serials remembered behind the base, the base included.
  static constexpr std::uint32_t kReplayWindow = 64;
  // An answer up to this size is kept for duplicates of its packet; a
  // duplicate of a packet whose answer was larger is acknowledged without data.
  static constexpr std::uint32_t kMaxKeptAnswerBytes = 4096;
  // Duplicates that wait for the answer of their first copy; later ones are
  // dropped unanswered.
  static constexpr std::size_t kMaxWaitingDuplicates = 4;
  // A class-15 command of this type inside a packet is acknowledged at once and not delivered.
  static constexpr std::uint8_t kAcknowledgeOnlyType = 21;

  // Cryptors of the negotiated cipher under the session key.
  using DecryptorFactory =
      std::function<std::shared_ptr<ICommandSymDecryptor>(std::uint32_t, const std::shared_ptr<const CryptoKey>&)>;
  using EncryptorFactory =
      std::function<std::shared_ptr<ICommandSymEncryptor>(std::uint32_t, const std::shared_ptr<const CryptoKey>&)>;
  // Runs a completion later, never inside the call.
  using CompletionPoster = std::function<void(std::function<void()>)>;

  // CommandSymCryptors over the process-wide cipher registry (none for an unknown cipher).
  static DecryptorFactory DefaultDecryptorFactory();
  static EncryptorFactory DefaultEncryptorFactory();
  // Posts to a new strand of the process-wide I/O service.
  static CompletionPoster IOServicePoster();

  // From the settings: remote ID, remote connection ID, the own start serial
  // (the first expected serial), the peer's start serial (the first sent
  // serial), the allowed IDs, cipher and session key. The lower transport, the
  // random source and both cryptors are required (std::invalid_argument);
  // empty factories or poster take the defaults.
  static std::shared_ptr<SecureNetworkEncryption> Create(std::shared_ptr<ISecureNetworkTransport> lower,
                                                         const KeepAliveEncryptionSettings& settings,
                                                         std::shared_ptr<IRandomSource> random,
                                                         DecryptorFactory decryptorFactory = {},
                                                         EncryptorFactory encryptorFactory = {},
                                                         CompletionPoster poster = {});

  SecureNetworkEncryption(std::shared_ptr<ISecureNetworkTransport> lower, const KeepAliveEncryptionSettings& settings,
                          std::shared_ptr<IRandomSource> random, DecryptorFactory decryptorFactory,
                          EncryptorFactory encryptorFactory, CompletionPoster poster);
  SecureNetworkEncryption(const SecureNetworkEncryption&) = delete;
  SecureNetworkEncryption& operator=(const SecureNetworkEncryption&) = delete;
  ~SecureNetworkEncryption() override;

  // The serial of the next packet sent.
  std::uint32_t NextPacketID() override;
  void SendPacket(std::uint32_t targetID, std::uint32_t senderID, const PayloadPtr& payload, SendCallback sendCallback,
                  const Context& context) override;
  // The first call registers for the lower transport's packets (the object
  // must be owned by a shared pointer).
  boost::signals2::connection RegisterForPackets(PacketCallback callback) override;
  void SetFlag(bool flag) override {}

  // The base of the receive window.
  std::uint32_t GetExpectedSerial() const { return m_expectedSerial.load(); }

 private:
  struct ReplayMemory;
  enum class Arrival { New, Duplicate, Refused };

  // The encrypting half: shared with the acknowledgements of received
  // packets, which may be answered after this object is gone.
  struct Sealer {
    std::mutex mutex;
    std::shared_ptr<ICommandSymEncryptor> encryptor;
    std::shared_ptr<IRandomSource> random;
    std::uint32_t remoteConnectionID;
    // The encrypted payload command, given as its wire form, for a
    // SecurePacket; nothing after the two level-300 lines when encryption fails.
    std::optional<oxhelper::CByteArrayWrapper> Seal(const oxhelper::ByteArrayTuple& payloadWire);
    // The SecurePacket itself, as a command (to send) or as its wire form (to answer with).
    std::optional<oxhelper::BCommand> SealCommand(const oxhelper::ByteArrayTuple& payloadWire, std::uint32_t senderID);
    std::optional<oxhelper::ByteArrayTuple> SealWireForm(const oxhelper::ByteArrayTuple& payloadWire,
                                                         std::uint32_t senderID);
  };

  void PostFailure(SendCallback sendCallback, const Context& context);
  void ReceiveAckCallback(const SendCallback& sendCallback, std::uint32_t serial,
                          const boost::system::error_code& error, const PayloadPtr& payload, const Context& context);
  void ReceivePacket(const boost::system::error_code& error, const PayloadPtr& payload, std::uint32_t packetID,
                     std::uint32_t senderID, const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
                     const Context& context);
  std::optional<SecurePacketPayload> DecryptSecurePacket(const oxhelper::BCommand& packet);
  void HandleReceivedSecurePacketPayloadMessage(const SecurePacketPayload& received,
                                                const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement,
                                                const Context& context);
  // Error 3, no payload, a no-op acknowledgement.
  void EmitInvalidData(std::uint32_t packetID, std::uint32_t senderID, const Context& context);
  // The answer of a duplicate: the first copy's, once it is known.
  void AcknowledgeDuplicate(const SecurePacketPayload& received,
                            const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement);
  bool IsAllowed(std::uint32_t id) const;

  const std::shared_ptr<ISecureNetworkTransport> m_lower;
  const std::shared_ptr<IRandomSource> m_random;
  const std::uint32_t m_remoteID;
  const std::vector<std::uint32_t> m_allowedIDs;
  const CompletionPoster m_poster;
  std::mutex m_decryptMutex;
  std::shared_ptr<ICommandSymDecryptor> m_decryptor;
  const std::shared_ptr<Sealer> m_sealer;
  // Shared with the acknowledgements of received packets.
  const std::shared_ptr<ReplayMemory> m_replay;
  std::atomic<std::uint32_t> m_expectedSerial;
  std::atomic<std::uint32_t> m_sendSerial;
  std::once_flag m_registerOnce;
  boost::signals2::scoped_connection m_lowerRegistration;
  PacketSignal m_receiveSignal;
};

}  // namespace oxencrypt
