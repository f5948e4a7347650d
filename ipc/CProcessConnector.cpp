/*
 * Implements the running MD5 state of the channel authentication and the connector parts that do
 * not depend on the transport.
 */
#include "ipc/CProcessConnector.h"

// Must stand before the MD5 header, since Crypto++ declares the CryptoPP::Weak namespace only when
// this is set.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <utility>

namespace oxhelper {

ChannelAuthHash::ChannelAuthHash() : m_md5(std::make_unique<CryptoPP::Weak::MD5>()) {}

// Defined here because the header only forward-declares the hash type, and unique_ptr needs the
// complete type to delete it.
ChannelAuthHash::~ChannelAuthHash() = default;

void ChannelAuthHash::Update(const std::uint8_t* bytes, std::size_t length) {
  if (length == 0) return;
  std::lock_guard lock(m_mutex);
  m_md5->Update(bytes, length);
}

CByteArrayWrapper ChannelAuthHash::DigestWith(const std::uint8_t* tail, std::size_t length) const {
  std::unique_ptr<CryptoPP::Weak::MD5> copy;
  {
    std::lock_guard lock(m_mutex);
    // Final restarts the object it is called on, so finishing m_md5 itself would lose the bytes
    // fed so far.
    copy = std::make_unique<CryptoPP::Weak::MD5>(static_cast<const CryptoPP::Weak::MD5&>(*m_md5));
  }
  if (length != 0) copy->Update(tail, length);
  CByteArrayWrapper digest(static_cast<std::size_t>(CryptoPP::Weak::MD5::DIGESTSIZE));
  copy->Final(digest.GetBuffer().get());
  return digest;
}

CProcessConnector::CProcessConnector(EventFunction eventFunction) : m_EventFunction(std::move(eventFunction)) {}

CProcessConnector::~CProcessConnector() = default;

bool CProcessConnector::IsRetryableError(int) const { return false; }

bool CProcessConnector::ShouldRetryOnError(int systemError) const {
  return m_startupPhase.load() && IsRetryableError(systemError);
}

CProcessConnector::EventFunction CProcessConnector::GetEventFunction() const {
  std::lock_guard lock(m_linkMutex);
  return m_EventFunction;
}

}  // namespace oxhelper
