// Stored key data of all three kinds. A malformed key must end in a
// CryptoException, never in a crash, a hang or an unbounded allocation. A key
// that loads round-trips: writing it and loading what was written gives a key
// that writes the same bytes again, and a stored form already in the written
// shape (header size 8, no unknown flag bits, minimal integers) is written back
// byte for byte.
#include "core/runtime/CException.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace oxfuzz::crypto_key_data_fuzz {

namespace {

bool SameBytes(const oxhelper::CByteArrayWrapper& a, const oxhelper::CByteArrayWrapper& b) {
  return a.GetSize() == b.GetSize() && (a.IsEmpty() || std::memcmp(a.GetBuffer().get(), b.GetBuffer().get(), a.GetSize()) == 0);
}

// Header size 8 and only the private and wrap flags.
bool CanonicalHeader(const std::uint8_t* data, std::size_t size) {
  return size >= 8 && data[0] == 8 && data[1] == 0 && (data[4] & ~3) == 0 && data[5] == 0;
}

// And for RSA key data: inner header size 8, n, e and d without leading zero bytes.
bool CanonicalRsa(const std::uint8_t* data, std::size_t size) {
  if (!CanonicalHeader(data, size) || size < 16 || data[8] != 8 || data[9] != 0) return false;
  std::size_t at = 16;
  for (int field = 0; field < 3; ++field) {
    const std::size_t length = data[10 + 2 * field] | (data[11 + 2 * field] << 8);
    if (length > 0 && (at >= size || data[at] == 0)) return false;
    at += length;
  }
  return true;
}

// Loads, writes, loads what was written and writes again: both writes agree.
template <class Load, class Write>
void RoundTrip(const oxhelper::CByteArrayWrapper& stored, bool canonical, Load load, Write write) {
  oxhelper::CByteArrayWrapper written;
  try {
    written = write(*load(stored));
  } catch (const oxencrypt::CryptoException&) {
    return;  // not a key of this kind
  }
  // What the writer wrote must load again; nothing may be thrown here.
  if (!SameBytes(write(*load(written)), written)) std::abort();
  if (canonical && !SameBytes(written, stored)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  const oxhelper::CByteArrayWrapper stored(data, size);
  const bool canonicalHeader = CanonicalHeader(data, size);
  RoundTrip(
      stored, canonicalHeader, [](const auto& bytes) { return std::make_unique<oxencrypt::CryptoKeyAES>(bytes); },
      [](const oxencrypt::CryptoKeyAES& key) { return key.ExportKey(); });
  RoundTrip(
      stored, canonicalHeader,
      [](const auto& bytes) { return std::make_unique<oxencrypt::CryptoKeyMAC>(oxencrypt::CryptoKeyMAC::StoredData{}, bytes); },
      [](const oxencrypt::CryptoKeyMAC& key) { return key.ExportKey(); });
  oxencrypt::RandomSource random;
  RoundTrip(
      stored, CanonicalRsa(data, size), [&random](const auto& bytes) { return std::make_unique<oxencrypt::CryptoKeyRSA>(bytes, random); },
      [](const oxencrypt::CryptoKeyRSA& key) { return key.IsPrivate() ? key.ExportKey() : key.ExportPublicKey(); });
  return 0;
}

}  // namespace oxfuzz::crypto_key_data_fuzz
