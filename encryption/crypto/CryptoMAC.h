#pragma once
// Owning wrappers over the library's MACs, keyed with a MAC key (kind 7).
// Open until the result is first asked for; then fixed.

#include "core/runtime/CByteArrayWrapper.h"

#include <cryptopp/cryptlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace oxencrypt {

class CryptoKey;

class CryptoMAC {
 public:
  virtual ~CryptoMAC();
  CryptoMAC(const CryptoMAC&) = delete;
  CryptoMAC& operator=(const CryptoMAC&) = delete;

  void Update(const oxhelper::CByteArrayWrapper& bytes);
  void Update(const std::uint8_t* bytes, std::size_t length);
  void Update(const std::string& bytes);

  // Finishes on the first call; every call returns a copy of the MAC.
  oxhelper::CByteArrayWrapper GetMAC();
  // True when `expected` equals the MAC in length and contents.
  bool Verify(const oxhelper::CByteArrayWrapper& expected);

 protected:
  // Throws CryptoException (code 3) for a key that is not a MAC key or whose
  // length the MAC refuses.
  CryptoMAC(std::unique_ptr<CryptoPP::MessageAuthenticationCode> mac, const std::shared_ptr<const CryptoKey>& key);

 private:
  std::unique_ptr<CryptoPP::MessageAuthenticationCode> m_mac;
  std::string m_result;
  bool m_finished = false;
};

class CryptoMAC_HMAC_SHA2_256 : public CryptoMAC {
 public:
  explicit CryptoMAC_HMAC_SHA2_256(const std::shared_ptr<const CryptoKey>& key);
};

class CryptoMAC_HMAC_SHA2_512 : public CryptoMAC {
 public:
  explicit CryptoMAC_HMAC_SHA2_512(const std::shared_ptr<const CryptoKey>& key);
};

}  // namespace oxencrypt
