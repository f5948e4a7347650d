#pragma once
// Helpers of the crypto tests: hex conversion, a deterministic random source,
// a recording double of the SRP password settings and a runner for the
// openssl command line (tests that use it skip when it is missing).

#include "support/RequiredTool.h"
#include "support/SourceTree.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "encryption/crypto/ISRPPasswordSettings.h"
#include "encryption/crypto/RandomSource.h"

#include <cryptopp/drbg.h>
#include <cryptopp/sha.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace oxtest {

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

inline oxhelper::CByteArrayWrapper Bytes(const std::string& raw) { return oxhelper::CByteArrayWrapper(raw.data(), raw.size()); }
inline oxhelper::CByteArrayWrapper HexBytes(const std::string& hex) { return Bytes(FromHex(hex)); }

inline std::string Str(const oxhelper::CByteArrayWrapper& a) {
  return a.IsEmpty() ? std::string() : std::string(reinterpret_cast<const char*>(a.GetBuffer().get()), a.GetSize());
}
inline std::string Hex(const oxhelper::CByteArrayWrapper& a) { return ToHex(Str(a)); }

// Every generator it hands out draws the same sequence (SP 800-90A Hash_DRBG
// over a fixed seed), so operations on it are repeatable.
class DeterministicRandomSource : public oxencrypt::IRandomSource {
 public:
  explicit DeterministicRandomSource(std::string seed = "deterministic test seed, 32 byte") : m_seed(std::move(seed)) {}
  std::unique_ptr<CryptoPP::RandomNumberGenerator> CreateGenerator() override {
    ++m_generators;
    return std::make_unique<CryptoPP::Hash_DRBG<CryptoPP::SHA256>>(
        reinterpret_cast<const CryptoPP::byte*>(m_seed.data()), m_seed.size());
  }
  int Generators() const { return m_generators; }

 private:
  std::string m_seed;
  int m_generators = 0;
};

// Records what the password helper reads and writes.
class RecordingSRPSettings : public oxclientbase::ISRPPasswordSettings {
 public:
  std::map<std::wstring, std::wstring> texts;
  std::map<std::wstring, std::string> bytes;
  std::vector<std::pair<std::wstring, std::wstring>> writes;
  int platformType = 4;
  bool edition2_3 = false;
  bool edition3_11_12_24 = false;

  std::wstring GetText(const std::wstring& key) const override {
    auto it = texts.find(key);
    return it == texts.end() ? std::wstring() : it->second;
  }
  oxhelper::CByteArrayWrapper GetBytes(const std::wstring& key) const override {
    auto it = bytes.find(key);
    return it == bytes.end() ? oxhelper::CByteArrayWrapper() : Bytes(it->second);
  }
  void SetText(const std::wstring& key, const std::wstring& value) override {
    writes.emplace_back(key, value);
    texts[key] = value;
  }
  int GetPlatformType() const override { return platformType; }
  bool IsEditionIn2_3() const override { return edition2_3; }
  bool IsEditionIn3_11_12_24() const override { return edition3_11_12_24; }
};

inline bool HaveOpenssl() { return ToolPresent("openssl", "openssl version"); }

// Runs a shell command and returns its standard output.
inline std::string Run(const std::string& command) { return oxtest::ToolOutput(command); }

inline void WriteFile(const std::string& path, const std::string& bytes) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// The committed key material of the test peers (the private halves of the
// legacy master key sets among it).
inline std::string PeerKeysDir() { return (SourceDir() / "tests" / "peers" / "keys").string(); }

}  // namespace oxtest
