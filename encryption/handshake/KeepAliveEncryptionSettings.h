#pragma once
// The settings of an established secure connection: who the peer is, the
// start serial numbers of both directions, the negotiated cipher and key.

#include "core/runtime/CByteArrayWrapper.h"
#include "encryption/handshake/IEncryptionSettings.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace oxencrypt {

class CryptoKey;

class KeepAliveEncryptionSettings : public IEncryptionSettings {
 public:
  // remoteId: the Wendrake ID of the peer's certificate; remoteConnectionId:
  // the connection ID the peer announced; ownStartSerial: the first serial
  // number expected on the peer's packets (drawn here); peerStartSerial: the
  // first serial number of this side's packets (drawn by the peer);
  // allowedPeerIds: the IDs under which the peer may send (kept ascending,
  // without repeats); keyMaterial: the digest the session key was made from.
  // A cipher id of 0 or no session key is a programming error: throws
  // std::invalid_argument.
  KeepAliveEncryptionSettings(std::uint32_t remoteId, std::uint32_t remoteConnectionId, std::uint32_t ownStartSerial,
                              std::uint32_t peerStartSerial, std::vector<std::uint32_t> allowedPeerIds,
                              std::uint32_t cipherId, std::shared_ptr<const CryptoKey> sessionKey,
                              oxhelper::CByteArrayWrapper keyMaterial);
  KeepAliveEncryptionSettings(const KeepAliveEncryptionSettings&) = delete;
  KeepAliveEncryptionSettings& operator=(const KeepAliveEncryptionSettings&) = delete;

  bool IsValid() const override { return true; }

  std::uint32_t GetRemoteID() const { return m_remoteId; }
  std::uint32_t GetRemoteConnectionID() const { return m_remoteConnectionId; }
  std::uint32_t GetOwnStartSerial() const { return m_ownStartSerial; }
  std::uint32_t GetPeerStartSerial() const { return m_peerStartSerial; }
  std::vector<std::uint32_t> GetAllowedPeerIDs() const { return m_allowedPeerIds; }
  std::uint32_t GetCipherID() const { return m_cipherId; }
  std::shared_ptr<const CryptoKey> GetSessionKey() const { return m_sessionKey; }
  const oxhelper::CByteArrayWrapper& GetKeyMaterial() const { return m_keyMaterial; }

 private:
  const std::uint32_t m_remoteId;
  const std::uint32_t m_remoteConnectionId;
  const std::uint32_t m_ownStartSerial;
  const std::uint32_t m_peerStartSerial;
  std::vector<std::uint32_t> m_allowedPeerIds;
  const std::uint32_t m_cipherId;
  const std::shared_ptr<const CryptoKey> m_sessionKey;
  const oxhelper::CByteArrayWrapper m_keyMaterial;
};

}  // namespace oxencrypt
