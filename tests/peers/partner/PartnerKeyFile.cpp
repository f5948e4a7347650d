/*
 * Loads two RSA key pairs from a file, or makes and stores them when the file does not exist. An
 * existing file goes to Load(), which takes it whole or refuses it; it is not replaced by new
 * keys. Only the private keys are stored, and the public blobs are computed again on reading.
 * Nothing in the file marks which key is which, so Store() and Load() must keep the same order.
 */
#include "tests/peers/partner/PartnerKeyFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

namespace oxtest::peers {

namespace {

using partnercrypto::RsaPair;

// A key file is a few kilobytes; anything much larger is not one.
constexpr std::size_t kLargestKeyFile = 64 * 1024;

// The queue holds nothing but this key, so MaxRetrievable() is the exact length of its encoding.
std::vector<std::uint8_t> PartnerKeyDer(const CryptoPP::RSA::PrivateKey& key) {
  CryptoPP::ByteQueue queue;
  key.DEREncode(queue);
  std::vector<std::uint8_t> der(static_cast<std::size_t>(queue.MaxRetrievable()));
  queue.Get(der.data(), der.size());
  return der;
}

// The length goes out low byte first on every host: 1218 (0x4C2) becomes C2 04 00 00.
void PartnerKeyAppend(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& der) {
  const std::uint32_t length = static_cast<std::uint32_t>(der.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  out.insert(out.end(), der.begin(), der.end());
}

// The next key pair of the bytes from `at` (moved past it); none when the
// bytes hold no valid private key there.
std::optional<RsaPair> PartnerKeyRead(const std::vector<std::uint8_t>& bytes, std::size_t& at, bool signatureKey) {
  // Needs `at` no greater than the size, or the unsigned difference would wrap. Load() starts at
  // 0, and a successful read ends at most at the end of the bytes.
  if (bytes.size() - at < 4) return std::nullopt;
  std::uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = (length << 8) | bytes[at + static_cast<std::size_t>(i)];
  at += 4;
  // Compared with what is left instead of adding to `at`, so a huge length cannot overflow the
  // sum.
  if (length == 0 || length > bytes.size() - at) return std::nullopt;
  RsaPair pair;
  try {
    CryptoPP::ByteQueue queue;
    queue.Put(bytes.data() + at, length);
    pair.privateKey.BERDecode(queue);
    CryptoPP::AutoSeededRandomPool random;
    // The DER must fill its announced length exactly. Level 1 checks that the key's numbers fit
    // one another, without the slower tests of the primes.
    if (queue.MaxRetrievable() != 0 || !pair.privateKey.Validate(random, 1)) return std::nullopt;
  } catch (const CryptoPP::Exception&) {
    return std::nullopt;
  }
  at += length;
  pair.blob = partnercrypto::PublicKeyBlob(CryptoPP::RSA::PublicKey(pair.privateKey), signatureKey);
  return pair;
}

}  // namespace

std::optional<PartnerKeys> PartnerKeyFile::LoadOrMake(std::string& error) const {
  std::error_code statusError;
  const bool exists = std::filesystem::exists(m_file, statusError);
  // exists() also returns false on an error; without this check a file that cannot be looked up
  // would count as absent and new keys would be made.
  if (statusError) {
    error = m_file.string() + ": " + statusError.message();
    return std::nullopt;
  }
  if (exists) return Load(error);
  PartnerKeys keys{partnercrypto::MakeRsaPair(false), partnercrypto::MakeRsaPair(true)};
  if (!Store(keys, error)) return std::nullopt;
  return keys;
}

std::optional<PartnerKeys> PartnerKeyFile::Load(std::string& error) const {
  std::ifstream in(m_file, std::ios::binary);
  if (!in) {
    error = m_file.string() + ": cannot be read";
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  char chunk[4096];
  // The last, shorter read fails but still leaves its bytes in gcount(), so both are asked.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    if (bytes.size() > kLargestKeyFile) break;
  }
  std::size_t at = 0;
  std::optional<RsaPair> exchange = bytes.size() <= kLargestKeyFile ? PartnerKeyRead(bytes, at, false) : std::nullopt;
  std::optional<RsaPair> signature = exchange ? PartnerKeyRead(bytes, at, true) : std::nullopt;
  // Bytes after the second pair refuse the file as well.
  if (!signature || at != bytes.size()) {
    error = m_file.string() + ": holds no two key pairs of oxpartner";
    return std::nullopt;
  }
  return PartnerKeys{std::move(*exchange), std::move(*signature)};
}

bool PartnerKeyFile::Store(const PartnerKeys& keys, std::string& error) const {
  std::vector<std::uint8_t> bytes;
  PartnerKeyAppend(bytes, PartnerKeyDer(keys.exchange.privateKey));
  PartnerKeyAppend(bytes, PartnerKeyDer(keys.signature.privateKey));
  // Written in the same folder, so that the rename stays within one file system and a reader never
  // meets half a file.
  const std::filesystem::path written = m_file.string() + ".new";
  const int descriptor = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool complete = descriptor >= 0;
  // write() may take fewer bytes than given, so the loop goes on from `done`; an interrupted call
  // is repeated, and any other failure ends it.
  for (std::size_t done = 0; complete && done < bytes.size();) {
    const ssize_t n = ::write(descriptor, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    complete = n > 0;
    if (complete) done += static_cast<std::size_t>(n);
  }
  // close() can still report a failed write, so its result counts before the rename.
  if (descriptor >= 0 && ::close(descriptor) != 0) complete = false;
  std::error_code renameError;
  if (complete) std::filesystem::rename(written, m_file, renameError);
  if (!complete || renameError) {
    error = m_file.string() + ": the keys cannot be stored" + (renameError ? ": " + renameError.message() : "");
    std::error_code ignored;
    std::filesystem::remove(written, ignored);
    return false;
  }
  return true;
}

}  // namespace oxtest::peers
