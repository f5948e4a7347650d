/*
 * Builds the session's negotiation transport once, at construction, from the session, the
 * process-wide transport and the strand; the pointer is const, so the object keeps this transport
 * for life.
 */
#include "network/session/SecureNetworkNegotiateEncryption.h"

#include <utility>

namespace oxnetwork {

SecureNetworkNegotiateEncryption::SecureNetworkNegotiateEncryption(const std::shared_ptr<OXSessionInformation>& session,
                                                                   oxasiolib::IRemoteSession::Strand strand)
    : m_transport(NegotiateEncryptionV2Transport::Create(session, SecureNetwork::GetTransport(), std::move(strand))) {}

SecureNetworkNegotiateEncryption::~SecureNetworkNegotiateEncryption() = default;

}  // namespace oxnetwork
