/*
 * Builds the fixed record of an established connection: the constructor takes the values over,
 * refuses those that could not encrypt anything and tidies the peer list. Afterwards nothing
 * changes, so threads can share one object without a lock.
 */
#include "encryption/handshake/KeepAliveEncryptionSettings.h"

#include <algorithm>
#include <stdexcept>

namespace oxencrypt {

KeepAliveEncryptionSettings::KeepAliveEncryptionSettings(std::uint32_t remoteId, std::uint32_t remoteConnectionId,
                                                         std::uint32_t ownStartSerial, std::uint32_t peerStartSerial,
                                                         std::vector<std::uint32_t> allowedPeerIds,
                                                         std::uint32_t cipherId,
                                                         std::shared_ptr<const CryptoKey> sessionKey,
                                                         oxhelper::CByteArrayWrapper keyMaterial)
    : m_remoteId(remoteId),
      m_remoteConnectionId(remoteConnectionId),
      m_ownStartSerial(ownStartSerial),
      m_peerStartSerial(peerStartSerial),
      m_allowedPeerIds(std::move(allowedPeerIds)),
      m_cipherId(cipherId),
      m_sessionKey(std::move(sessionKey)),
      m_keyMaterial(std::move(keyMaterial)) {
  if (m_cipherId == 0) throw std::invalid_argument("KeepAliveEncryptionSettings: cipher id 0");
  // Checks the member, as the parameter has been moved from.
  if (!m_sessionKey) throw std::invalid_argument("KeepAliveEncryptionSettings: no session key");
  // std::unique drops only neighbouring repeats, hence the sort first: {7, 3, 7} becomes {3, 7,
  // 7}, then {3, 7}. An empty list stays empty.
  std::sort(m_allowedPeerIds.begin(), m_allowedPeerIds.end());
  m_allowedPeerIds.erase(std::unique(m_allowedPeerIds.begin(), m_allowedPeerIds.end()), m_allowedPeerIds.end());
}

}  // namespace oxencrypt
