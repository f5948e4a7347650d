// The cost of a meeting's session key per admitted participant: making it
// (the issuer) and checking it (the participant), in the first form (legacy
// 1024-bit RSA keys: encryption and an MD5 signature) and the third form
// (2048-bit machine keys: RSA-OAEP and RSA-PSS with SHA-512). items/s is keys
// per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/runtime/Logging.h"
#include "encryption/crypto/CAESEncryption.h"
#include "encryption/crypto/CEncryption.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"
#include "network/meeting/CSignedAndCryptedSessionKey.h"
#include "network/meeting/CSignedAndCryptedSessionKeyV1.h"
#include "network/meeting/CSignedAndCryptedSessionKeyV3.h"
#include "tests/peers/keys/TestPkiKeys.h"

namespace oxbench::session_key_bench {

namespace {

// Each form has a Create benchmark, which makes a key in every iteration, and a Check benchmark,
// which makes one key up front and then repeatedly parses and checks its binary data. Key material
// is prepared before the timed loop, so only the work on the session key itself is measured.
// Issuer and recipient IDs are the same for making and checking. A state other than 1 after either
// step is reported as an error.
constexpr std::uint32_t kIssuer = 100000001;
constexpr std::uint32_t kRecipient = 100000002;

// Loads the test machine key at the index. For a public-only key it exports the public part and
// builds a second key object from that, so the result holds no private part.
std::shared_ptr<const oxencrypt::CryptoKey> Key(std::size_t index, bool publicOnly) {
  oxencrypt::RandomSource random;
  auto key = std::make_shared<oxencrypt::CryptoKeyRSA>(oxtest::keys::TestMachinePrivateKey(index), random);
  if (!publicOnly) return key;
  return std::make_shared<oxencrypt::CryptoKeyRSA>(key->ExportPublicKey(), random);
}

std::shared_ptr<oxhelper::CAESEncryption> SessionEncryption() {
  auto encryption = std::make_shared<oxhelper::CAESEncryption>();
  encryption->GenerateSessionKeys();
  return encryption;
}

// The issuer's encryption with the recipient's legacy key (this process's own).
std::shared_ptr<oxhelper::CAESEncryption> LegacyEncryption() {
  auto encryption = SessionEncryption();
  std::vector<std::uint8_t> blob(512);
  // Passed in as the capacity of the buffer, 512, and then handed on as the length of the exported
  // key.
  std::uint32_t length = static_cast<std::uint32_t>(blob.size());
  oxhelper::CEncryption::ExportOwnPublicKey(0, blob.data(), length);
  encryption->ReadPartnerPublicKey(blob.data(), length);
  return encryption;
}

void BM_SessionKeyV1Create(benchmark::State& state) {
  oxhelper::SetLogLevel(300);
  // Must come before LegacyEncryption, which exports this process's own public key.
  oxhelper::CEncryption::GeneratePrivateKeys();
  const auto encryption = LegacyEncryption();
  for (auto _ : state) {
    const auto key = oxnetwork::CSignedAndCryptedSessionKeyV1::Create(encryption, kIssuer, kRecipient);
    if (key->GetState() != 1) state.SkipWithError("not made");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionKeyV1Create);

void BM_SessionKeyV1Check(benchmark::State& state) {
  oxhelper::SetLogLevel(300);
  oxhelper::CEncryption::GeneratePrivateKeys();
  // The key is made for this process's own public key, so the same process can also decrypt it in
  // the loop.
  const auto made = oxnetwork::CSignedAndCryptedSessionKeyV1::Create(LegacyEncryption(), kIssuer, kRecipient);
  oxhelper::CAESEncryption checker;
  std::vector<std::uint8_t> blob(512);
  std::uint32_t length = static_cast<std::uint32_t>(blob.size());
  // Selector 1 exports the key that the checker reads as the partner's signature key;
  // LegacyEncryption uses selector 0 for the encryption key.
  oxhelper::CEncryption::ExportOwnPublicKey(1, blob.data(), length);
  checker.ReadPartnerSignatureKey(blob.data(), length);
  const auto data = made->GetBinaryData();
  for (auto _ : state) {
    // Parsed afresh in each iteration, because DecryptAndCheck works on this object and its state
    // is read afterwards. The parsing is therefore part of the measured time.
    const auto key = oxnetwork::CSignedAndCryptedSessionKey::FromBinaryData(data.first, data.second);
    oxnetwork::CSignedAndCryptedSessionKeyV1::DecryptAndCheck(*key, checker, kIssuer, kRecipient);
    if (key->GetState() != 1) state.SkipWithError("not checked");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionKeyV1Check);

void BM_SessionKeyV3Create(benchmark::State& state) {
  oxhelper::SetLogLevel(300);
  const auto encryption = SessionEncryption();
  // The issuer needs its private key to sign, while the recipient's public part is enough to
  // encrypt for it. Index 0 is the issuer and index 1 the recipient in both benchmarks of this
  // form.
  const auto issuer = Key(0, false);
  const auto recipient = Key(1, true);
  for (auto _ : state) {
    const auto key = oxnetwork::CSignedAndCryptedSessionKeyV3::Create(encryption, kIssuer, kRecipient, recipient, issuer);
    if (key->GetState() != 1) state.SkipWithError("not made");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionKeyV3Create);

void BM_SessionKeyV3Check(benchmark::State& state) {
  oxhelper::SetLogLevel(300);
  const auto made =
      oxnetwork::CSignedAndCryptedSessionKeyV3::Create(SessionEncryption(), kIssuer, kRecipient, Key(1, true), Key(0, false));
  // The roles are reversed from making the key: the participant holds only the issuer's public
  // part, for the signature, and its own private key, for decryption.
  const auto issuer = Key(0, true);
  const auto own = Key(1, false);
  const auto data = made->GetBinaryData();
  for (auto _ : state) {
    const auto key = oxnetwork::CSignedAndCryptedSessionKey::FromBinaryData(data.first, data.second);
    oxnetwork::CSignedAndCryptedSessionKeyV3::DecryptAndCheck(*key, issuer, own, kIssuer, kRecipient);
    if (key->GetState() != 1) state.SkipWithError("not checked");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionKeyV3Check);

}  // namespace

}  // namespace oxbench::session_key_bench
