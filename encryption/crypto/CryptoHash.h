#pragma once
// Owning wrappers over the library's hashes. A hash object is open until its
// result is first asked for; afterwards it keeps that result and ignores updates.

#include "core/runtime/CByteArrayWrapper.h"

#include <cryptopp/cryptlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace oxencrypt {

class CryptoHash {
 public:
  virtual ~CryptoHash();
  CryptoHash(const CryptoHash&) = delete;
  CryptoHash& operator=(const CryptoHash&) = delete;

  void Update(const oxhelper::CByteArrayWrapper& bytes);
  void Update(const std::uint8_t* bytes, std::size_t length);
  void Update(const std::string& bytes);

  // Finishes on the first call; every call returns a copy of the digest.
  oxhelper::CByteArrayWrapper GetHash();
  // True when `expected` equals the digest in length and contents.
  bool Verify(const oxhelper::CByteArrayWrapper& expected);

 protected:
  explicit CryptoHash(std::unique_ptr<CryptoPP::HashTransformation> hash);

 private:
  std::unique_ptr<CryptoPP::HashTransformation> m_hash;
  std::string m_result;
  bool m_finished = false;
};

class CryptoHashSHA2_256 : public CryptoHash {
 public:
  CryptoHashSHA2_256();
};

class CryptoHashSHA2_512 : public CryptoHash {
 public:
  CryptoHashSHA2_512();
};

namespace broken {

// Only for the older exchange that still needs it.
class CryptoHashMD5 : public CryptoHash {
 public:
  CryptoHashMD5();
};

}  // namespace broken

}  // namespace oxencrypt
