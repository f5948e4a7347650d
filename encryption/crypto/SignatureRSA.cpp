/*
 * Signs and verifies messages through Crypto++ with an RSA key that the base class checks once, at
 * construction. Sign and Verify then use the key through Key() without testing it again. Library
 * exceptions are rethrown as CryptoException with a code for the operation, while a signature that
 * does not match is an ordinary false.
 */
#include "encryption/crypto/SignatureRSA.h"

#include "core/runtime/CException.h"
#include "encryption/crypto/CryptoBytes.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"

#include <boost/format.hpp>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <vector>

namespace oxencrypt {

namespace {

using PSSScheme = CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA512>;
// The scheme's signer over the key object itself (by reference): the
// private-key operation is the key's own (CryptoKeyRSA.h).
using PSSSigner = CryptoPP::PK_FinalTemplate<
    CryptoPP::TF_ObjectImplExtRef<CryptoPP::TF_SignerBase, PSSScheme::SchemeOptions, CryptoPP::InvertibleRSAFunction>>;

// A null key, another kind and a failed cast all end in the same exception, so m_key is never null
// and Key() may dereference it.
std::shared_ptr<const CryptoKeyRSA> CheckSignatureRSAKey(const std::shared_ptr<const CryptoKey>& key) {
  if (key && key->GetKind() == CryptoKey::kKindRSA) {
    if (auto rsa = std::dynamic_pointer_cast<const CryptoKeyRSA>(key)) return rsa;
  }
  throw CryptoException("SignatureRSA::SignatureRSA: Non RSA Key in RSA Crypto", 3);
}

}  // namespace

SignatureRSA::SignatureRSA(const std::shared_ptr<const CryptoKey>& key) : m_key(CheckSignatureRSAKey(key)) {}
SignatureRSA::~SignatureRSA() = default;

oxhelper::CByteArrayWrapper SignatureRSA_SHA2_512::Sign(const oxhelper::CByteArrayWrapper& message, IRandomSource& random) {
  try {
    auto rng = random.CreateGenerator();
    const auto privateKey = Key().GetPrivateKey();
    // Thrown inside the try on purpose: the handler below turns it into code 13 like other signing
    // failures.
    if (!privateKey) throw CryptoPP::InvalidArgument("key has no private part");
    PSSSigner signer;
    // The signer stores just the address, so privateKey must stay in scope until SignMessage has
    // returned.
    signer.SetKeyPtr(privateKey.get());
    // The encoding needs 64 hash bytes, 64 salt bytes and 2 more, 130 together, so a 1024-bit key
    // with its 128 bytes fails in SignMessage and reaches the handler.
    std::vector<std::uint8_t> signature(signer.MaxSignatureLength());
    const std::size_t length =
        signer.SignMessage(*rng, detail::BytesOf(message), detail::SizeOf(message), signature.data());
    return detail::MakeByteArray(signature.data(), length);
  } catch (const CryptoPP::Exception& e) {
    throw CryptoException((boost::format("SignatureRSA_SHA2_512: Signing error: \"%1%\"") % e.what()).str(), 13);
  }
}

bool SignatureRSA_SHA2_512::Verify(const oxhelper::CByteArrayWrapper& message, const oxhelper::CByteArrayWrapper& signature) {
  try {
    PSSScheme::Verifier verifier(*Key().GetPublicKey());
    // A wrong length, empty included, counts as a mismatch before the library sees the data: a
    // 2048-bit key accepts nothing but 256 bytes.
    if (detail::SizeOf(signature) != verifier.SignatureLength()) return false;
    return verifier.VerifyMessage(detail::BytesOf(message), detail::SizeOf(message), detail::BytesOf(signature),
                                  detail::SizeOf(signature));
  } catch (const CryptoPP::Exception& e) {
    throw CryptoException((boost::format("SignatureRSA_SHA2_512: Verify error: \"%1%\"") % e.what()).str(), 11);
  }
}

}  // namespace oxencrypt
