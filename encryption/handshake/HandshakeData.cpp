/*
 * Collects what a handshake learns about the peer and turns it into the settings of the channel.
 * SetPeerCertificate must run before ReduceAllowedPeerIDs, because it rebuilds the allowed set and
 * would undo a reduction made earlier.
 */
#include "encryption/handshake/HandshakeData.h"

#include "encryption/handshake/KeepAliveEncryptionSettings.h"

#include <boost/format.hpp>

namespace oxencrypt {

std::wstring HandshakeIdentifiers::Describe() const {
  return (boost::wformat(L"[remote ID: %1%, connection ID: %2%]") % remoteID % ownConnectionID).str();
}

HandshakeData::HandshakeData(const HandshakeIdentifiers& identifiers)
    : ownID(identifiers.ownID), remoteID(identifiers.remoteID), ownConnectionID(identifiers.ownConnectionID) {}

std::wstring HandshakeData::Describe() const {
  return (boost::wformat(L"[remote ID: %1%, connection ID: %2%, remote connection ID: %3%]") % remoteID %
          ownConnectionID % remoteConnectionID)
      .str();
}

void HandshakeData::SetPeerCertificate(const CertificateMachine& certificate) {
  peerCertificate = certificate;
  remoteID = certificate.GetWendrakeID().first;
  const auto providerIDs = certificate.GetProviderIDs().first;
  allowedPeerIDs = std::set<std::uint32_t>(providerIDs.begin(), providerIDs.end());
  allowedPeerIDs.insert(remoteID);
}

// Works as an intersection, so an announcement cannot add an ID: allowed 7, 20 and 21 with
// announced 20 and 99 leaves 20. The certificate's own ID is dropped too when it is not listed.
void HandshakeData::ReduceAllowedPeerIDs(const std::vector<std::uint32_t>& announced) {
  const std::set<std::uint32_t> listed(announced.begin(), announced.end());
  std::erase_if(allowedPeerIDs, [&listed](std::uint32_t id) { return listed.count(id) == 0; });
}

// Reads the fields as they stand, so later changes to the serials or allowed IDs need a new call.
std::shared_ptr<KeepAliveEncryptionSettings> HandshakeData::MakeEncryptionSettings() const {
  return std::make_shared<KeepAliveEncryptionSettings>(
      remoteID, remoteConnectionID, ownStartSerial, peerStartSerial,
      std::vector<std::uint32_t>(allowedPeerIDs.begin(), allowedPeerIDs.end()), cipherID, sessionKey, keyMaterial);
}

}  // namespace oxencrypt
