#pragma once
// The partner's two key pairs kept in a file between runs, so that a partner
// started again and again (a benchmark's rounds) makes them once. The file
// holds the exchange key pair, then the signature key pair, each a 4-byte
// length (little-endian) and the private key in DER; it is written aside and
// renamed into place, readable by its owner only.

#include "tests/peers/partner/PartnerCryptoV1.h"

#include <filesystem>
#include <optional>
#include <string>

namespace oxtest::peers {

struct PartnerKeys {
  partnercrypto::RsaPair exchange;
  partnercrypto::RsaPair signature;
};

class PartnerKeyFile {
 public:
  explicit PartnerKeyFile(std::filesystem::path file) : m_file(std::move(file)) {}

  // The keys of the file; made and stored when it does not exist. None, with
  // the reason in `error`, when it cannot be read, holds no two valid key
  // pairs, or the new keys cannot be stored.
  std::optional<PartnerKeys> LoadOrMake(std::string& error) const;

 private:
  std::optional<PartnerKeys> Load(std::string& error) const;
  bool Store(const PartnerKeys& keys, std::string& error) const;

  const std::filesystem::path m_file;
};

}  // namespace oxtest::peers
