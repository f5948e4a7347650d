#pragma once
// The second negotiation version: the secure-network handshake between the
// two devices' machine certificates, carried inside the session by the
// negotiation transport (carrier command 114). Once the connection is
// established its key material, cut into two halves of at most 48 bytes
// (zero-padded to 48), becomes the session cipher: the requester sends under
// the first half and receives under the second, the responder the other way
// round; the responder then confirms with carrier command 94. A connection
// that ends unconnected ends the session with 24. Either way the transport
// lets the commands it held back through, and the completion hears once.
//
// The responder accepts the key material only from the session's partner: the
// partner's ID must be among the IDs the connection's certificate covers.
//
// A partner that never answers does not hang the session: 30 s after the
// requester's start, or after the responder's creation until the partner's
// first handshake message, a connection not yet ready is reset, which ends
// the negotiation as unconnected.
//
// The negotiation first makes sure the device holds a machine certificate
// (one is asked for when it is missing; the requester connects once it is
// there). When none can be had the handshake cannot start: the negotiation
// ends at once as unconnected, with its reason logged, instead of waiting for
// the 30-s reset.
//
// Every step runs on the session's strand; callbacks hold the negotiator
// weakly.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include <boost/system/error_code.hpp>

#include "network/routing/NegotiateEncryptionBase.h"
#include "network/session/NegotiationServices.h"

namespace oxencrypt {
class Context;
class IPayload;
}
namespace oxhelper {
class CRCmdAck;
}

namespace oxnetwork {

class SecureNetworkNegotiateEncryption;

class NegotiateEncryptionV2 : public NegotiateEncryptionBase,
                              public std::enable_shared_from_this<NegotiateEncryptionV2> {
 public:
  static constexpr long kHandshakeTimeoutSeconds = 30;
  static constexpr std::int32_t kNotConnectedEndReason = 24;
  static constexpr std::size_t kSessionKeyLength = 48;

  // Throws std::bad_weak_ptr when the record has gone.
  static std::shared_ptr<NegotiateEncryptionV2> Create(Completion completion,
                                                       const std::weak_ptr<OXSessionInformation>& session,
                                                       std::int32_t role, oxasiolib::IRemoteSession::Strand strand,
                                                       const NegotiationEnvironment& environment);
  ~NegotiateEncryptionV2() override;

  void Start() override;

  // The connection's final state, on the session's strand.
  void CheckState(OXSessionInformation& session);
  void ReceivedPacket(const boost::system::error_code& error, const std::shared_ptr<const oxencrypt::IPayload>& payload,
                      std::uint32_t packetID, std::uint32_t senderID,
                      const std::shared_ptr<oxhelper::CRCmdAck>& acknowledgement, const oxencrypt::Context& context);

  const std::shared_ptr<SecureNetworkNegotiateEncryption>& GetAdapter() const { return m_adapter; }

  // The two 48-byte key blocks of the key material: A from its first half, B
  // from its second (each half at most 48 bytes; an odd last byte unused).
  static std::pair<std::array<std::uint8_t, kSessionKeyLength>, std::array<std::uint8_t, kSessionKeyLength>>
  SplitKeyMaterial(const std::uint8_t* bytes, std::size_t length);

 private:
  NegotiateEncryptionV2(Completion completion, const std::shared_ptr<OXSessionInformation>& session,
                        std::int32_t role, oxasiolib::IRemoteSession::Strand strand,
                        const NegotiationEnvironment& environment);
  void ArmTimeout();
  void CancelTimeout();
  void OnTimeout(const boost::system::error_code& error);
  void NotConnected(OXSessionInformation& session);
  // The answer to the certificate asked for at the creation.
  void CertificateAnswered(bool held, OXSessionInformation& session);
  // The end of a negotiation that cannot start for want of a certificate.
  void NoCertificate(OXSessionInformation& session);

  oxasiolib::IRemoteSession::Strand m_strand;
  const std::shared_ptr<INegotiationServices> m_services;
  std::shared_ptr<SecureNetworkNegotiateEncryption> m_adapter;
  std::shared_ptr<INegotiationConnection> m_connection;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_timer;
  bool m_timerArmed = false;
  bool m_checked = false;
  bool m_noCertificate = false;
  bool m_waitingForCertificate = false;
  bool m_startPending = false;
};

}  // namespace oxnetwork
