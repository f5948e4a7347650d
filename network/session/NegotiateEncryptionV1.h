#pragma once
// The first negotiation version: the requester makes the session keys,
// encrypts them to the partner's RSA public key and signs them, and sends
// them with a check value in carrier command 93 (532 bytes):
//
//   0   mode (1: AES)                 4 key length in bits (256)
//   8   length of the key block (128 to 512)
//   12  the encrypted-and-signed key block (512 bytes, zero behind its length);
//       its plaintext is 152 bytes: the requester's sending key material at
//       0, its receiving key material at 76 (48 bytes each: key, then IV)
//   524 "TEST" and a zero byte under the requester's sending key, then 3 zeros
//
// The responder verifies and decrypts the block with the partner's signature
// key, takes the keys mirrored, checks the check value and confirms with 94;
// any failure there answers 95. Partner keys come from the session record or
// from the master; master answers come back on the session's strand and are
// dropped once the session no longer runs.
//
// The responder takes one request, and neither side takes a request or a
// confirmation once the outcome is settled: later ones are logged and ignored.
// A request whose session keys this device accepted before (a recording
// offered again, in this session or any other, also before a restart:
// AcceptedSessionKeys) is refused with 95: it would encipher a second session
// under a key stream already used.
//
// Neither side waits for ever: 30 s after the requester's start, or after the
// responder's creation, a negotiation without outcome completes with false.
// Every failure completes with false, on both sides (a requester without the
// partner's key, or whose encryption fails, too). Every step runs on the
// session's strand.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/format.hpp>
#include <boost/signals2/connection.hpp>

#include "core/runtime/DeadlineTimer.h"
#include "network/routing/NegotiateEncryptionBase.h"
#include "network/session/NegotiationServices.h"

namespace oxnetwork {

class NegotiateEncryptionV1 : public NegotiateEncryptionBase,
                              public std::enable_shared_from_this<NegotiateEncryptionV1> {
 public:
  static constexpr std::size_t kRequestSize = 532;
  static constexpr std::size_t kMinRequestSize = 529;
  static constexpr std::size_t kBlockOffset = 12;
  static constexpr std::size_t kBlockCapacity = 512;
  static constexpr std::size_t kMinBlockLength = 128;
  static constexpr std::size_t kCheckOffset = 524;
  static constexpr std::size_t kCheckLength = 5;
  static constexpr std::size_t kKeyMaterialLength = 48;
  static constexpr std::size_t kPlainHalf = 76;
  static constexpr std::size_t kPlainLength = 152;
  static constexpr std::uint32_t kModeAES = 1;
  static constexpr std::uint32_t kKeyBits = 256;
  static constexpr long kTimeoutSeconds = 30;

  // Connected to the filter of the record's carrier-command receiver.
  static std::shared_ptr<NegotiateEncryptionV1> Create(Completion completion, OXSessionInformation& session,
                                                       std::int32_t role, oxasiolib::IRemoteSession::Strand strand,
                                                       const NegotiationEnvironment& environment);
  ~NegotiateEncryptionV1() override;

  // The requester's start (RequestEncryption).
  void Start() override;
  bool ReceivedEncryptCommand(const oxhelper::CCommand& command) override;

 private:
  NegotiateEncryptionV1(Completion completion, OXSessionInformation& session, std::int32_t role,
                        oxasiolib::IRemoteSession::Strand strand, const NegotiationEnvironment& environment);

  void Completed() override;
  void ArmTimeout();
  void OnTimeout(const boost::system::error_code& error);
  void RequestEncryptionHasKey(bool available);
  void CmdRequestEncryptionV1(const oxhelper::CCommand& command);
  bool ParseRequestEncryptionStruct(const oxhelper::CCommand& command);
  void CmdRequestEncryptionInternal(const std::uint8_t* signatureKey, std::uint32_t signatureKeyLength);
  void CmdConfirmEncryption();
  void SendEncryptionRequestFailed();
  void FailInternal(const wchar_t* what);
  void Send(std::uint16_t type, const std::uint8_t* data, std::uint32_t length);
  // Runs `step` on the session's strand while the session runs, holding the
  // record; nothing once the negotiator has gone.
  template <class Answer>
  std::function<void(const Answer&)> OnStrand(std::function<void(NegotiateEncryptionV1&, const Answer&)> step);
  void Log(const boost::wformat& format, int level) const;

  oxasiolib::IRemoteSession::Strand m_strand;
  const std::shared_ptr<INegotiationServices> m_services;
  const std::shared_ptr<AcceptedSessionKeys> m_acceptedKeys;
  const std::unique_ptr<oxhelper::IDeadlineTimer> m_timer;
  bool m_timerArmed = false;
  std::array<std::uint8_t, kRequestSize> m_request{};
  std::uint32_t m_keyLength = 0;
  bool m_requestSent = false;
  bool m_requestReceived = false;
  boost::signals2::scoped_connection m_receiverSlot;
};

}  // namespace oxnetwork
