/*
 * Holds the handshake's fixed cipher and hash id lists, matches them against a peer's list and
 * turns an agreed id into a factory. Select returns an id that CreateFactory takes as it is; when
 * nothing matched, that id is 0 and the factory pointer comes back empty. The registry classes
 * keep no state: their answers come from two function-local lists, so a registry from a Create
 * function behaves like the process-wide one.
 */
#include "encryption/crypto/HandshakeSupportedCiphers.h"

#include "encryption/crypto/HandshakeSupportedHashes.h"

#include <algorithm>

namespace oxencrypt {

// The outer loop walks the own list, so the peer's order has no influence: with own ids 3, 1, 2
// and a peer sending 2, 1, the search misses 3, finds 1 and returns it. An empty peer list gives
// 0, so 0 must never become a real id.
std::uint32_t SelectFirstSupported(const std::vector<std::uint32_t>& ownIds, const std::vector<std::uint32_t>& peerIds) {
  for (std::uint32_t id : ownIds) {
    if (std::find(peerIds.begin(), peerIds.end(), id) != peerIds.end()) return id;
  }
  return 0;
}

namespace {

const std::vector<std::uint32_t>& OwnCiphers() {
  // The order is the preference Select follows. An id added here also needs a case in
  // CreateFactory, or Select could agree on an id that has no factory.
  static const std::vector<std::uint32_t> ids{HandshakeSupportedCiphers::kAESGCM, HandshakeSupportedCiphers::kAESEAX,
                                              HandshakeSupportedCiphers::kAESCCM};
  return ids;
}

const std::vector<std::uint32_t>& OwnHashes() {
  static const std::vector<std::uint32_t> ids{HandshakeSupportedHashes::kSHA512, HandshakeSupportedHashes::kSHA256};
  return ids;
}

bool Contains(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

bool HandshakeSupportedCiphers::IsSupported(std::uint32_t id) const { return Contains(OwnCiphers(), id); }
const std::vector<std::uint32_t>& HandshakeSupportedCiphers::GetSupported() const { return OwnCiphers(); }

std::shared_ptr<CipherFactory> HandshakeSupportedCiphers::CreateFactory(std::uint32_t id) const {
  switch (id) {
    case kAESEAX: return std::make_shared<CipherFactoryTemplate<CipherAESEAX, CryptoKeyAES>>();
    case kAESCCM: return std::make_shared<CipherFactoryTemplate<CipherAESCCM, CryptoKeyAES>>();
    case kAESGCM: return std::make_shared<CipherFactoryTemplate<CipherAESGCM, CryptoKeyAES>>();
    // Reached for 0 as well as for unknown ids, so callers must test the pointer before using it.
    default: return nullptr;
  }
}

std::uint32_t HandshakeSupportedCiphers::Select(const std::vector<std::uint32_t>& peerIds) const {
  return SelectFirstSupported(OwnCiphers(), peerIds);
}

bool HandshakeSupportedHashes::IsSupported(std::uint32_t id) const { return Contains(OwnHashes(), id); }
const std::vector<std::uint32_t>& HandshakeSupportedHashes::GetSupported() const { return OwnHashes(); }

std::shared_ptr<HashFactory> HandshakeSupportedHashes::CreateFactory(std::uint32_t id) const {
  switch (id) {
    case kSHA256: return std::make_shared<HashFactoryTemplate<CryptoHashSHA2_256>>();
    case kSHA512: return std::make_shared<HashFactoryTemplate<CryptoHashSHA2_512>>();
    default: return nullptr;
  }
}

std::uint32_t HandshakeSupportedHashes::Select(const std::vector<std::uint32_t>& peerIds) const {
  return SelectFirstSupported(OwnHashes(), peerIds);
}

std::shared_ptr<ISupportedHashes> CreateSupportedHashes() { return std::make_shared<HandshakeSupportedHashes>(); }
std::shared_ptr<ISupportedCiphers> CreateSupportedCiphers() { return std::make_shared<HandshakeSupportedCiphers>(); }

std::shared_ptr<ISupportedHashes> GetSupportedHashes() {
  static const std::shared_ptr<ISupportedHashes> hashes = CreateSupportedHashes();
  return hashes;
}

std::shared_ptr<ISupportedCiphers> GetSupportedCiphers() {
  // Function-local statics are destroyed in reverse order of construction, so this call also keeps
  // the hash registry's static alive until the cipher registry's static is gone.
  GetSupportedHashes();  // the hash registry is made first
  static const std::shared_ptr<ISupportedCiphers> ciphers = CreateSupportedCiphers();
  return ciphers;
}

}  // namespace oxencrypt
