#pragma once
// The working record of one handshake, shared by the client and the server,
// and the three identifiers it is made from.

#include "core/runtime/CByteArrayWrapper.h"
#include "encryption/certificates/CertificateData.h"
#include "encryption/certificates/CertificateMachine.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace oxencrypt {

class CryptoKey;
class KeepAliveEncryptionSettings;

struct HandshakeIdentifiers {
  // The ID under which this side is addressed on this connection.
  std::uint32_t ownID = 0;
  // The peer's ID as the connection knows it (on the connecting side: the ID it asked for).
  std::uint32_t remoteID = 0;
  // Sent to the peer.
  std::uint32_t ownConnectionID = 0;

  // "[remote ID: <remote ID>, connection ID: <own connection ID>]".
  std::wstring Describe() const;
};

class HandshakeData {
 public:
  explicit HandshakeData(const HandshakeIdentifiers& identifiers);

  // "[remote ID: <remote ID>, connection ID: <own connection ID>, remote
  // connection ID: <remote connection ID>]": the %1% of every log text of the
  // handshake.
  std::wstring Describe() const;

  // Stores the peer's (verified) certificate: the remote ID becomes its
  // Wendrake ID, the allowed peer IDs that ID and its provider IDs.
  void SetPeerCertificate(const CertificateMachine& certificate);
  // Keeps only the allowed peer IDs that the peer announced.
  void ReduceAllowedPeerIDs(const std::vector<std::uint32_t>& announced);

  // The settings of the established channel (needs cipher id and session key).
  std::shared_ptr<KeepAliveEncryptionSettings> MakeEncryptionSettings() const;

  std::uint32_t protocolVersion = 0;
  std::uint32_t ownID;
  std::uint32_t remoteID;
  std::uint32_t ownConnectionID;
  std::uint32_t remoteConnectionID = 0;
  std::set<std::uint32_t> allowedPeerIDs;
  CertificateData ownCertificateData;
  CertificateMachine peerCertificate;
  oxhelper::CByteArrayWrapper ownRandom;
  oxhelper::CByteArrayWrapper peerRandom;
  std::uint32_t ownStartSerial = 0;
  std::uint32_t peerStartSerial = 0;
  std::uint32_t hashID = 0;
  std::uint32_t cipherID = 0;
  std::shared_ptr<const CryptoKey> sessionKey;
  oxhelper::CByteArrayWrapper keyMaterial;
};

}  // namespace oxencrypt
