/*
 * Creates, loads and stores RSA keys and runs their private-key operation in libcrypto. A new key
 * is generated and validated by Crypto++; a stored one goes through GetKeyType, then UnpackKey,
 * which rebuilds the primes from n, e and d, then Validate. On both paths Bind follows validation
 * of a private key, since it copies the finished numbers into the libcrypto object that
 * CalculateInverse uses. Private and public-only keys alike fill m_publicKey, from which Pack
 * takes n and e when exporting.
 */
#include "encryption/crypto/CryptoKeyRSA.h"

#include "core/runtime/CException.h"
#include "encryption/crypto/CryptoBytes.h"
#include "encryption/crypto/RandomSource.h"

#include <boost/format.hpp>
#include <cryptopp/secblock.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <vector>

namespace oxencrypt {

namespace {

// One deleter for four libcrypto types, chosen by overload. Numbers are wiped before they are
// freed because d, the primes and the CRT values pass through here.
struct RSAOpenSslFree {
  void operator()(BIGNUM* number) const { BN_clear_free(number); }
  void operator()(OSSL_PARAM_BLD* builder) const { OSSL_PARAM_BLD_free(builder); }
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

// Uses Crypto++'s exception type so that the constructors' catch blocks around Bind can turn it
// into a CryptoException with code 3.
[[noreturn]] void ThrowRSAOperationError(const char* what) {
  throw CryptoPP::Exception(CryptoPP::Exception::OTHER_ERROR, what);
}

// The numbers of a private key, with its CRT values, as libcrypto's key object.
std::shared_ptr<evp_pkey_st> BindRSANumbers(const std::vector<std::pair<const char*, const CryptoPP::Integer*>>& numbers) {
  std::unique_ptr<OSSL_PARAM_BLD, RSAOpenSslFree> builder(OSSL_PARAM_BLD_new());
  if (!builder) ThrowRSAOperationError("RSA: no parameter builder");
  // The builder refers to the numbers until the parameters are made.
  std::vector<std::unique_ptr<BIGNUM, RSAOpenSslFree>> kept;
  for (const auto& [name, value] : numbers) {
    // Unsigned big-endian bytes carry each number from one library to the other; the block wipes
    // its copy when it goes out of scope.
    CryptoPP::SecByteBlock bytes(value->MinEncodedSize());
    value->Encode(bytes.data(), bytes.size());
    kept.emplace_back(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!kept.back() || OSSL_PARAM_BLD_push_BN(builder.get(), name, kept.back().get()) != 1)
      ThrowRSAOperationError("RSA: number not taken");
  }
  std::unique_ptr<OSSL_PARAM, RSAOpenSslFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
  std::unique_ptr<EVP_PKEY_CTX, RSAOpenSslFree> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1)
    ThrowRSAOperationError("RSA: key not taken");
  // EVP_PKEY_fromdata hands over a new object, which the shared pointer releases with
  // EVP_PKEY_free when its last holder is gone.
  return std::shared_ptr<evp_pkey_st>(key, EVP_PKEY_free);
}

// x^d mod n without padding: x must lie in [0, n).
CryptoPP::Integer RunRSAPrivateOperation(evp_pkey_st* key, const CryptoPP::Integer& modulus,
                                         const CryptoPP::Integer& x) {
  if (!key) ThrowRSAOperationError("RSA: key not bound");
  if (x.IsNegative() || x >= modulus) ThrowRSAOperationError("RSA: input out of range");
  const std::size_t size = modulus.ByteCount();
  CryptoPP::SecByteBlock input(size);
  CryptoPP::SecByteBlock output(size);
  // Encode pads with leading zeros to the full modulus length, which the operation without padding
  // requires: for 2048 bits, x = 5 becomes 255 zero bytes and then 5.
  x.Encode(input.data(), size);
  std::unique_ptr<EVP_PKEY_CTX, RSAOpenSslFree> context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  // Goes in as the room in `output` and comes back as the number of bytes written.
  std::size_t written = size;
  const bool done = context && EVP_PKEY_decrypt_init(context.get()) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) == 1 &&
                    EVP_PKEY_decrypt(context.get(), output.data(), &written, input.data(), size) == 1;
  if (!done) ThrowRSAOperationError("RSA: private-key operation failed");
  return CryptoPP::Integer(output.data(), written);
}

constexpr std::size_t kInnerHeaderSize = 8;
// Stored keys with larger moduli are refused: checking them would take minutes.
constexpr unsigned int kMaxModulusBits = 8192;

// Sets `key` from (n, e, d), recovering the primes from the exponents with a
// bounded number of bases, so that crafted values (a prime n, d * e = 1) fail
// instead of looping forever.
void InitializeFromExponents(CryptoPP::InvertibleRSAFunction& key, const CryptoPP::Integer& n,
                             const CryptoPP::Integer& e, const CryptoPP::Integer& d) {
  using CryptoPP::Integer;
  const CryptoPP::InvalidArgument invalid("InvertibleRSAFunction: input is not a valid RSA private key");
  // e and d must be odd because they are inverses modulo an even number. Values of 1 or less are
  // refused too, so d * e - 1 is at least 3 * 3 - 1 = 8 and the halving loop below ends; with d *
  // e = 1 it would start at 0, which stays even forever.
  if (n <= Integer(3) || n.IsEven() || e <= Integer::One() || e.IsEven() || d <= Integer::One() || d.IsEven() ||
      e >= n || d >= n)
    throw invalid;
  Integer r = d * e - Integer::One();
  unsigned int s = 0;
  while (r.IsEven()) {
    r >>= 1;
    ++s;
  }
  const CryptoPP::ModularArithmetic modn(n);
  const Integer nMinusOne = n - Integer::One();
  // Looks for a square root of 1 modulo n other than 1 and n - 1; that root minus 1 shares a
  // proper factor with n. For n = 15, e = 3, d = 3: d * e - 1 = 8, so r = 1 and s = 3. Base 2
  // gives a = 2, whose square is 4; the square of 4 is 16 mod 15 = 1, so the root is 4, p = gcd(3,
  // 15) = 3 and q = 5.
  for (unsigned int base = 2; base < 100; ++base) {
    Integer a = modn.Exponentiate(Integer(base), r);
    if (a == Integer::One() || a == nMinusOne) continue;
    bool reachedMinusOne = false;
    for (unsigned int j = 0; j < s && !reachedMinusOne; ++j) {
      const Integer b = modn.Square(a);
      if (b == Integer::One()) {
        const Integer p = Integer::Gcd(a - Integer::One(), n);
        const Integer q = n / p;
        if (p <= Integer::One() || q <= Integer::One() || p * q != n) throw invalid;
        // The last three are the CRT values: for p = 3, q = 5 and d = 3 they are 3 mod 2 = 1, 3
        // mod 4 = 3 and the inverse of 5 modulo 3, which is 2.
        key.Initialize(n, e, d, p, q, d % (p - Integer::One()), d % (q - Integer::One()), q.InverseMod(p));
        return;
      }
      // Once n - 1 appears, the next square is 1 without revealing a factor, so this base is given
      // up and the next one tried.
      reachedMinusOne = (b == nMinusOne);
      a = b;
    }
    // base^(d*e - 1) is not 1: d is no inverse of e for this modulus.
    if (!reachedMinusOne) throw invalid;
  }
  throw invalid;
}

}  // namespace

// Takes a snapshot: numbers changed afterwards would not reach m_bound, so this must follow the
// last change to the key.
void RSAPrivateFunction::Bind() {
  m_bound = BindRSANumbers({{OSSL_PKEY_PARAM_RSA_N, &GetModulus()},
                            {OSSL_PKEY_PARAM_RSA_E, &GetPublicExponent()},
                            {OSSL_PKEY_PARAM_RSA_D, &GetPrivateExponent()},
                            {OSSL_PKEY_PARAM_RSA_FACTOR1, &GetPrime1()},
                            {OSSL_PKEY_PARAM_RSA_FACTOR2, &GetPrime2()},
                            {OSSL_PKEY_PARAM_RSA_EXPONENT1, &GetModPrime1PrivateExponent()},
                            {OSSL_PKEY_PARAM_RSA_EXPONENT2, &GetModPrime2PrivateExponent()},
                            {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &GetMultiplicativeInverseOfPrime2ModPrime1()}});
}

CryptoPP::Integer RSAPrivateFunction::CalculateInverse(CryptoPP::RandomNumberGenerator&,
                                                       const CryptoPP::Integer& x) const {
  return RunRSAPrivateOperation(m_bound.get(), GetModulus(), x);
}

CryptoKeyRSA::CryptoKeyRSA(bool wrap, IRandomSource& random) : CryptoKey(kKindRSA, wrap) {
  m_privateKey = std::make_shared<RSAPrivateFunction>();
  auto rng = random.CreateGenerator();
  do {
    m_privateKey->GenerateRandomWithKeySize(*rng, kModulusBits);
  } while (!m_privateKey->Validate(*rng, 3));
  m_publicKey = std::make_shared<CryptoPP::RSAFunction>();
  m_publicKey->Initialize(m_privateKey->GetModulus(), m_privateKey->GetPublicExponent());
  try {
    m_privateKey->Bind();
  } catch (const CryptoPP::Exception& ex) {
    throw CryptoException((boost::format("CryptoKeyRSA: key not usable, error: \"%1%\"") % ex.what()).str(), 3);
  }
  m_private = true;
}

CryptoKeyRSA::CryptoKeyRSA(const oxhelper::CByteArrayWrapper& storedData, IRandomSource& random)
    : CryptoKeyRSA(storedData, random, 3) {}

void CryptoKeyRSA::LoadProvedForTesting(const oxhelper::CByteArrayWrapper& storedData, IRandomSource& random,
                                        std::shared_ptr<const CryptoKeyRSA>& key) {
  // Uses new because make_shared cannot reach the private constructor. When loading throws, `key`
  // keeps what it held.
  key.reset(new CryptoKeyRSA(storedData, random, 1));
}

CryptoKeyRSA::CryptoKeyRSA(const oxhelper::CByteArrayWrapper& storedData, IRandomSource& random, unsigned int level)
    : CryptoKey(kKindRSA, false) {
  const std::uint8_t* data = detail::BytesOf(storedData);
  const std::size_t total = detail::SizeOf(storedData);
  if (total == 0) throw CryptoException("StoredDataKeyRSA: empty key import", 3);
  // Sets m_private from the stored flags, and the next steps depend on it: the private object must
  // exist before UnpackKey fills it.
  const std::size_t offset = StoredDataKey::GetKeyType(*this, data, total);
  if (m_private) m_privateKey = std::make_shared<RSAPrivateFunction>();
  UnpackKey(data + offset, total - offset);
  auto rng = random.CreateGenerator();
  if (m_private) {
    if (!m_privateKey->Validate(*rng, level)) throw CryptoException("StoredDataKeyRSA: invalid private key", 3);
  } else if (!m_publicKey->Validate(*rng, level)) {
    throw CryptoException("StoredDataKeyRSA: invalid public key", 3);
  }
  try {
    if (m_private) m_privateKey->Bind();
  } catch (const CryptoPP::Exception& ex) {
    throw CryptoException((boost::format("CryptoKeyRSA: key not usable, error: \"%1%\"") % ex.what()).str(), 3);
  }
}

void CryptoKeyRSA::UnpackKey(const std::uint8_t* data, std::size_t length) {
  if (length < kInnerHeaderSize) throw CryptoException("UnpackKey: not enought data", 3);
  const std::size_t h = detail::GetUInt16LE(data);
  const std::size_t nLen = detail::GetUInt16LE(data + 2);
  const std::size_t eLen = detail::GetUInt16LE(data + 4);
  const std::size_t dLen = detail::GetUInt16LE(data + 6);
  // An exact sum keeps each number inside the buffer. With n of 256 bytes, e of 1 and d of 256,
  // the length must be 8 + 256 + 1 + 256 = 521.
  if (h + nLen + eLen + dLen != length) throw CryptoException("UnpackKey: wrong length", 3);
  // The private flag of the outer header and the presence of d must agree, since that flag decides
  // whether d is read and m_privateKey filled.
  if ((dLen != 0) != m_private) throw CryptoException("UnpackKey: invalid header", 3);
  const CryptoPP::Integer n(data + h, nLen);
  const CryptoPP::Integer e(data + h + nLen, eLen);
  // Checked before the exponentiations in InitializeFromExponents and the later Validate, whose
  // cost grows steeply with the modulus size.
  if (n.BitCount() > kMaxModulusBits)
    throw CryptoException("Could not load PublicKey, error: \"modulus too large\"", 3);
  if (m_private) {
    const CryptoPP::Integer d(data + h + nLen + eLen, dLen);
    try {
      InitializeFromExponents(*m_privateKey, n, e, d);
    } catch (const CryptoPP::Exception& ex) {
      throw CryptoException((boost::format("Could not load PrivateKey, error: \"%1%\"") % ex.what()).str(), 3);
    }
  }
  try {
    m_publicKey = std::make_shared<CryptoPP::RSAFunction>();
    m_publicKey->Initialize(n, e);
  } catch (const CryptoPP::Exception& ex) {
    throw CryptoException((boost::format("Could not load PublicKey, error: \"%1%\"") % ex.what()).str(), 3);
  }
}

oxhelper::CByteArrayWrapper CryptoKeyRSA::Pack(bool privateForm) const {
  const CryptoPP::Integer& n = m_publicKey->GetModulus();
  const CryptoPP::Integer& e = m_publicKey->GetPublicExponent();
  const std::size_t nLen = n.MinEncodedSize();
  const std::size_t eLen = e.MinEncodedSize();
  const std::size_t dLen = privateForm ? m_privateKey->GetPrivateExponent().MinEncodedSize() : 0;
  if (nLen > 0xFFFF || eLen > 0xFFFF || dLen > 0xFFFF) throw CryptoException("Key too large to pack (>65kb)", 3);
  const std::size_t total = StoredDataKey::kHeaderSize + kInnerHeaderSize + nLen + eLen + dLen;
  std::vector<std::uint8_t> out(total);
  std::uint8_t* p = out.data() + StoredDataKey::kHeaderSize;
  detail::PutUInt16LE(p, static_cast<std::uint16_t>(kInnerHeaderSize));
  detail::PutUInt16LE(p + 2, static_cast<std::uint16_t>(nLen));
  detail::PutUInt16LE(p + 4, static_cast<std::uint16_t>(eLen));
  detail::PutUInt16LE(p + 6, static_cast<std::uint16_t>(dLen));
  p += kInnerHeaderSize;
  n.Encode(p, nLen);
  e.Encode(p + nLen, eLen);
  if (privateForm) m_privateKey->GetPrivateExponent().Encode(p + nLen + eLen, dLen);
  // The data length includes the inner header: with the sizes 256, 1 and 256, total is 529 and 521
  // is written. The public form clears the private bit even for a private key, matching its dLen
  // of 0, as UnpackKey demands.
  StoredDataKey::WriteHeader(out.data(), total - StoredDataKey::kHeaderSize, privateForm, *this);
  return detail::MakeByteArray(out.data(), out.size());
}

oxhelper::CByteArrayWrapper CryptoKeyRSA::ExportKey() const {
  if (!m_private || !m_privateKey) throw CryptoException("CryptoKeyRSA::ExportKey: key has no private part", 3);
  return Pack(true);
}

oxhelper::CByteArrayWrapper CryptoKeyRSA::ExportPublicKey() const { return Pack(false); }

}  // namespace oxencrypt
