// The device's side of the password login, as the login drives it.
//
// BM_SrpTry: one SRP try through the attempt loop: the challenge (nonce,
// offered types), the partner's choice with A (the device draws b and derives
// B and K), the partner's K and the acceptance. The partner's arithmetic runs
// outside the timed part. The counters give the median and 95th percentile of
// one try in ms (part of the session set-up budget of 100 ms).
//
// BM_ControlPassword: a control password against 10 fixed passwords, the
// matching one last: the RSA decryption and ten verifier computations.
//
// BM_PasswordLoginTenthFixed: a password login whose partner knows the 10th
// of ten fixed passwords: the token composite refuses, the password login
// runs ten password tries (nine SRP exchanges fail). The partner's arithmetic
// runs outside the timed part.
//
// BM_PublicKeyExchange: the device's side of a public-key login with a
// 2048-bit manager key: the request (random challenge, key derivation, MAC
// preparation, RSA-OAEP encryption of the secret) and the verification of
// the response. The manager's decryption and MAC run outside the timed part.
#include "authentication/AuthenticationControlPassword_Passive.h"
#include "authentication/AuthenticationCreateChallenge_Passive.h"
#include "authentication/AuthenticationLoop_Passive.h"
#include "authentication/AuthenticationDenied_Passive.h"
#include "authentication/AuthenticationPasswordList_Passive.h"
#include "authentication/AuthenticationPasswordLogin_Passive.h"
#include "authentication/AuthenticationPasswordTry_Passive.h"
#include "authentication/AuthenticationPublicKey.h"
#include "authentication/AuthenticationPublicKey_Passive.h"
#include "authentication/AuthenticationSelectType_Passive.h"
#include "authentication/AuthenticationTokenOrPassword_Passive.h"
#include "authentication/AuthenticationTokens_Passive.h"
#include "authentication/IPasswordAccess.h"
#include "authentication/CAuthenticationSRP_Passive.h"
#include "authentication/ControlPasswordDecryptor.h"
#include "authentication/IAuthenticationChallengeSettings.h"
#include "authentication/IAuthenticationInfoStatisticsServer.h"
#include "authentication/IBlockConnectionInformation.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "encryption/crypto/CipherRSA.h"
#include "encryption/crypto/CryptoHash.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/CryptoMAC.h"
#include "encryption/crypto/RandomSource.h"
#include "encryption/crypto/SRP.h"
#include "tests/support/SourceTree.h"

#include <benchmark/benchmark.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cryptopp/integer.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxbench::authentication_methods_bench {

namespace {

namespace auth = oxauthentication;
using auth::AuthenticateRetVal;
using CryptoPP::Integer;

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  // For a fraction up to 1 the index already stays within the vector; the clamp matters only above
  // that.
  return values[std::min(index, values.size() - 1)];
}

// An empty string becomes a default-constructed wrapper instead of a pointer with length 0;
// BytesOf maps an empty wrapper back to an empty string without touching its buffer.
oxhelper::CByteArrayWrapper Bytes(const std::string& bytes) {
  return bytes.empty() ? oxhelper::CByteArrayWrapper() : oxhelper::CByteArrayWrapper(bytes.data(), bytes.size());
}

std::string BytesOf(const oxhelper::CByteArrayWrapper& bytes) {
  return bytes.IsEmpty() ? std::string()
                         : std::string(reinterpret_cast<const char*>(bytes.GetBuffer().get()),
                                       static_cast<std::size_t>(bytes.GetSize()));
}

// Goes through the project's own SRP encoding, so the partner's public value and the input of its
// key hash have the byte form that ToBytes gives.
std::string Encode(const Integer& value) { return BytesOf(oxencrypt::SRP::ToBytes(value)); }

// The result is the raw 64-byte digest, not hex text, because it is hashed again or cut by length.
std::string Sha512(const std::string& data) {
  std::string digest(CryptoPP::SHA512::DIGESTSIZE, '\0');
  CryptoPP::SHA512().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                                     reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
  return digest;
}

// Reads the first bytes of a digest as an unsigned big-endian number: a digest starting 01 02
// gives 258 for two bytes. The digest must hold at least that many bytes; the callers take 20 and
// 4 of 64.
Integer Leading(const std::string& digest, std::size_t bytes) {
  return Integer(reinterpret_cast<const CryptoPP::byte*>(digest.data()), bytes);
}

// The partner of the password login.
class SrpPartner {
 public:
  // Identifier, colon and password are joined as UTF-8 once. The salt is mixed in later by Key,
  // since it differs from one verifier to the next.
  SrpPartner(const std::wstring& identifier, const std::wstring& password)
      : m_credentials(oxhelper::WString2Utf8(identifier, true) + ":" + oxhelper::WString2Utf8(password, true)) {}

  // Draws a new secret a from 1 to N-1 and returns A = g^a mod N. Key uses the secret kept here,
  // so each try needs Start first, and a second Start makes the key of an earlier exchange
  // unreachable.
  std::string Start() {
    m_a = Integer(m_random, Integer::One(), oxencrypt::SRP::GetN() - 1);
    return Encode(a_exp_b_mod_c(oxencrypt::SRP::GetG(), m_a, oxencrypt::SRP::GetN()));
  }

  // The partner's half of SRP: x comes from the salt and the credentials, u from the server's
  // public value B alone. When B is g^x + g^b, taking g^x away leaves g^b, and raising that to a +
  // u*x gives the shared secret. With a wrong password x differs, g^x does not cancel and the key
  // comes out different.
  std::string Key(const std::string& salt, const std::string& serverPublic) const {
    const Integer& n = oxencrypt::SRP::GetN();
    const Integer x = Leading(Sha512(salt + Sha512(m_credentials)), 20);
    const Integer u = Leading(Sha512(serverPublic), 4);
    const Integer b = oxencrypt::SRP::FromBytes(Bytes(serverPublic));
    // The difference can be negative, but the library's remainder is never below zero for a
    // positive modulus: with B = 3, g^x = 5 and N = 7 the base is 5, not -2.
    const Integer base = (b - a_exp_b_mod_c(oxencrypt::SRP::GetG(), x, n)) % n;
    // The exponent is used at full length; reducing it modulo N would change the result. The
    // secret is hashed twice and the first 32 of the 64 digest bytes are the key.
    return Sha512(Sha512(Encode(a_exp_b_mod_c(base, m_a + u * x, n)))).substr(0, 32);
  }

 private:
  std::string m_credentials;
  CryptoPP::AutoSeededRandomPool m_random;
  // The secret of the latest Start, zero until then.
  Integer m_a;
};

// An attempt counter that forgets: failures are not recorded and the count stays 0 under a limit
// of 5, so however many iterations run, earlier ones cannot use up the attempts of later ones.
class Attempts : public auth::IBlockConnectionInformation {
 public:
  std::uint32_t GetFailedAttempts() const override { return 0; }
  void AddFailedAttempt() override {}
  std::uint32_t GetMaxAttempts() const override { return 5; }
  std::uint32_t GetBlockCount() const override { return 0; }
  void Block() override {}
  boost::posix_time::time_duration GetRemainingBlockTime() const override { return boost::posix_time::not_a_date_time; }
  void Release() override {}
};

// Offers types 1 to 5, although the table in BM_SrpTry has an entry for type 1 only; the partner
// there must therefore choose 1.
class Offered : public auth::IAuthenticationChallengeSettings {
 public:
  std::vector<auth::AuthenticationType> GetOfferedAuthenticationTypes() const override { return {1, 2, 3, 4, 5}; }
  std::int32_t GetAuthenticationLevel() const override { return 5; }
  std::int32_t GetSecondValue() const override { return 0; }
  std::int32_t GetFlag() const override { return 0; }
};

// Drops every report, so the timings include the calls to the statistics but no work behind them.
class NoStatistics : public auth::IAuthenticationInfoStatisticsServer {
 public:
  void SendStatistics(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void SetRejectReason(std::int32_t) override {}
  void SetMaxAttempts(std::uint32_t) override {}
  void SetAuthenticationType(auth::AuthenticationType) override {}
  void SetRemainingAttempts(std::uint32_t) override {}
  void SetRetryInfoType(auth::AddRetryInfoType) override {}
  void SetPasswordKind(std::int32_t) override {}
  void SetBlockDuration(std::uint32_t) override {}
  void SetBlockCount(std::uint32_t) override {}
  void SetOfferedTypes(const std::vector<auth::AuthenticationType>&) override {}
  void SetAcceptedPasswordIndex(std::uint32_t) override {}
  void SetPasswordCount(std::uint32_t) override {}
  void NewTry() override {}
};

// One synchronous step; the methods here answer before NextStep returns.
auth::AuthenticateRetStructPtr Step(auth::IAuthenticationMethodNew& method, auth::IAuthenticationMethodNew::Command command) {
  // The callback writes to this local by reference, so a method that answered after NextStep
  // returned would write to a dead variable. If the callback does not run, the result stays null,
  // which the callers check for.
  auth::AuthenticateRetStructPtr answer;
  method.NextStep(std::move(command), [&answer](auth::AuthenticateRetStructPtr result) { answer = std::move(result); });
  return answer;
}

// Adds the parameters in the order given. The length is passed along with the bytes, so values
// with embedded zeros, such as the four-byte type choice, arrive whole.
std::shared_ptr<oxhelper::BCommand> Command(std::initializer_list<std::pair<std::uint8_t, std::string>> params) {
  std::shared_ptr<oxhelper::BCommand> command = auth::MakeAuthenticationCommand();
  for (const auto& [id, bytes] : params) command->AddParam(id, bytes.data(), bytes.size());
  return command;
}

// The verifiers and the partner must use the same identifier: it is hashed together with the
// password, so a difference would fail even the right password.
const std::wstring kIdentifier = L"bench-identifier";
const std::wstring kPassword = L"bench password";

// Time is kept twice: the benchmark's own timer gives the mean, and the clock readings give one
// sample per try for the percentiles. Both must leave out the partner's arithmetic, so each pause
// has a matching gap between clock readings.
void BM_SrpTry(benchmark::State& state) {
  oxhelper::SetLogLevel(400);
  auth::SRPPasswordVerifier verifier;
  verifier.salt = oxencrypt::CreateRandomByteArray(16);
  verifier.verifier = oxencrypt::SRP::CreatePasswordVerifier(verifier.salt, kIdentifier, kPassword);
  auth::AuthenticationSelectType_Passive::TypeTable table;
  // Each selection of type 1 builds a new SRP method from the captured verifier, so the secret
  // values of one try do not carry over into the next.
  table[1] = {[verifier](const oxhelper::CByteArrayWrapper&) -> std::shared_ptr<auth::IAuthenticationMethodNew> {
                return auth::CAuthenticationSRP_Passive::CreateFactory(verifier)();
              },
              0, 3, false};
  auto statistics = std::make_shared<NoStatistics>();
  // The factories nest from the outside in: attempt loop, challenge, type selection, SRP. The
  // benchmark talks to the outermost method only.
  const auto loops = auth::AuthenticationLoop_Passive::CreateFactory(
      auth::AuthenticationCreateChallenge_Passive::CreateFactory(
          auth::AuthenticationSelectType_Passive::CreateFactory(table, {}, statistics), auth::ChallengeNonceGenerator(),
          std::make_shared<Offered>(), statistics),
      std::make_shared<Attempts>(), statistics);
  SrpPartner partner(kIdentifier, kPassword);
  // The number 1 as four little-endian bytes, 01 00 00 00, sent as parameter 26 to choose the
  // type.
  const std::string typeOne = std::string(1, '\1') + std::string(3, '\0');
  std::vector<double> milliseconds;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string clientPublic = partner.Start();
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    // A new loop for each iteration, built inside the timed span, so the cost of setting up the
    // methods counts as part of the try.
    const std::shared_ptr<auth::IAuthenticationMethodNew> loop = loops();
    // The null command starts the method: the partner has sent nothing yet, and the answer is the
    // challenge.
    const auto challenge = Step(*loop, nullptr);
    const auto serverData = Step(*loop, Command({{26, typeOne}, {19, clientPublic}}));
    double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Both answers must ask to continue, and the second must hold exactly one command, before
    // front() is read below.
    if (!challenge || challenge->value != AuthenticateRetVal::Continue || !serverData ||
        serverData->value != AuthenticateRetVal::Continue || serverData->outCommands.size() != 1) {
      // SkipWithError only marks the run as failed; the break is what leaves the loop.
      state.SkipWithError("no server data");
      break;
    }
    state.PauseTiming();
    const oxhelper::BCommand& data = *serverData->outCommands.front();
    // Parameter 21 is the salt and 20 the server's public value, the reverse of their numeric
    // order. Swapping them would give a wrong key without any error here.
    const std::string key = partner.Key(BytesOf(data.GetParamByteArrayWrapper(21)), BytesOf(data.GetParamByteArrayWrapper(20)));
    state.ResumeTiming();
    // Restarts the clock after the partner's work; the second span is added to the first, so one
    // sample covers both device steps.
    start = std::chrono::steady_clock::now();
    const auto verdict = Step(*loop, Command({{22, key}}));
    elapsed += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    milliseconds.push_back(elapsed);
    if (!verdict || verdict->value != AuthenticateRetVal::Accepted) {
      state.SkipWithError("the partner was not accepted");
      break;
    }
  }
  state.counters["p50_ms"] = Percentile(milliseconds, 0.50);
  state.counters["p95_ms"] = Percentile(milliseconds, 0.95);
}
// The library may call the function several times with growing iteration counts. Each call builds
// its own setup and sample vector, so the percentiles cover a single run and do not mix in the
// trial runs.
BENCHMARK(BM_SrpTry)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Opened as binary so that the key blob is read byte for byte. A missing file gives an empty
// string rather than an error, which the caller has to check.
std::string DataFile(const std::string& name) {
  std::ifstream in(oxtest::SourceDir() / "tests" / "authentication" / "data" / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_ControlPassword(benchmark::State& state) {
  oxhelper::SetLogLevel(400);
  // The committed key and ciphertext of the tests; the password is the last of the ten.
  const std::string blob = DataFile("control_password_key.blob");
  const std::string base64 = DataFile("control_password_second.b64");
  // Stops before any verifier is built, so a run outside the source tree is reported as skipped.
  if (blob.empty() || base64.empty()) {
    state.SkipWithError("tests/authentication/data not found");
    return;
  }
  std::vector<auth::SRPPasswordVerifier> fixed;
  // Entries 0 to 8 get passwords that do not match, entry 9 the one inside the committed
  // ciphertext. Each has its own salt, so a verifier computed for one entry cannot be reused for
  // another and all ten have to be worked out.
  for (int i = 0; i < 10; ++i) {
    auth::SRPPasswordVerifier verifier;
    verifier.salt = oxencrypt::CreateRandomByteArray(16);
    verifier.verifier = oxencrypt::SRP::CreatePasswordVerifier(
        verifier.salt, kIdentifier, i == 9 ? std::wstring(L"zweites-Paßwort") : L"fixed password " + std::to_wstring(i));
    fixed.push_back(verifier);
  }
  // The decryptor is built from the key blob once, outside the timed part.
  const auto factory =
      auth::AuthenticationControlPassword_Passive::CreateFactory(kIdentifier, auth::ControlPasswordDecryptor(Bytes(blob)));
  std::shared_ptr<oxhelper::BCommand> command = auth::MakeAuthenticationCommand();
  // Widening each character by itself is enough because base64 text is plain ASCII.
  command->AddParamString(13, std::wstring(base64.begin(), base64.end()));
  std::vector<double> milliseconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto method = factory(fixed);
    // A single step decides, with no challenge round before it. The same command object serves all
    // iterations, so a method that changed it would disturb the later ones.
    const auto verdict = Step(*method, command);
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!verdict || verdict->value != AuthenticateRetVal::Accepted) {
      state.SkipWithError("the control password was not accepted");
      break;
    }
  }
  state.counters["p50_ms"] = Percentile(milliseconds, 0.50);
  state.counters["p95_ms"] = Percentile(milliseconds, 0.95);
}
BENCHMARK(BM_ControlPassword)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A password source with neither a dynamic nor a predefined password, so the login has only the
// fixed list to work through. The list is handed out as a copy on each call.
class FixedOnly : public auth::IPasswordAccess {
 public:
  explicit FixedOnly(std::vector<auth::SRPPasswordVerifier> fixed) : m_fixed(std::move(fixed)) {}
  std::optional<auth::SRPPasswordVerifier> GetDynamicPassword() const override { return std::nullopt; }
  std::vector<auth::SRPPasswordVerifier> GetFixedPasswords() const override { return m_fixed; }
  std::optional<auth::SRPPasswordVerifier> GetPredefinedPassword() const override { return std::nullopt; }

 private:
  std::vector<auth::SRPPasswordVerifier> m_fixed;
};

void BM_PasswordLoginTenthFixed(benchmark::State& state) {
  oxhelper::SetLogLevel(400);
  std::vector<auth::SRPPasswordVerifier> fixed;
  // The partner's password sits at index 9, behind nine others, so the login must fail nine
  // exchanges before one can succeed.
  for (int i = 0; i < 10; ++i) {
    auth::SRPPasswordVerifier verifier;
    verifier.salt = oxencrypt::CreateRandomByteArray(16);
    verifier.verifier = oxencrypt::SRP::CreatePasswordVerifier(verifier.salt, kIdentifier,
                                                               i == 9 ? kPassword : L"fixed password " + std::to_wstring(i));
    fixed.push_back(verifier);
  }
  auto statistics = std::make_shared<NoStatistics>();
  // One factory for a single SRP try serves both single-password slots and the list, so all three
  // run the same exchange.
  const auto single =
      auth::AuthenticationPasswordTry_Passive::CreateFactory(auth::CAuthenticationSRP_Passive::CreateFactory(), kIdentifier);
  const auto password = auth::AuthenticationPasswordLogin_Passive::CreateFactory(
      single, single, auth::AuthenticationPasswordList_Passive::CreateFactory(single, statistics),
      auth::AuthenticationControlPassword_Passive::CreateFactory(kIdentifier, {}), std::make_shared<FixedOnly>(fixed),
      statistics);
  // Both token methods are replaced by a refusal, which leaves the composite with the password
  // login.
  const auto denied = [](const oxhelper::CByteArrayWrapper&) { return auth::AuthenticationDenied_Passive::CreateFactory()(); };
  const auto logins = auth::AuthenticationTokenOrPassword_Passive::CreateFactory(
      auth::AuthenticationTokens_Passive::CreateFactory(denied, denied, statistics), password);
  const oxhelper::CByteArrayWrapper nonce = oxencrypt::CreateRandomByteArray(17);
  SrpPartner partner(kIdentifier, kPassword);
  const std::string typeOne = std::string(1, '\1') + std::string(3, '\0');
  std::vector<double> milliseconds;
  for (auto _ : state) {
    double elapsed = 0;
    auto start = std::chrono::steady_clock::now();
    const std::shared_ptr<auth::IAuthenticationMethodNew> login = logins(nonce);
    Step(*login, nullptr);
    // The first answer already steers the loop below: Continue means the login waits for a public
    // value from the partner.
    auto result = Step(*login, Command({{26, typeOne}, {1, std::string("\1")}}));
    int tries = 0;
    // One round is one password try: A goes in, salt and B come back, then the key goes in. A
    // wrong key brings Continue again for the next fixed password, the right one Accepted, which
    // ends the loop with tries at 10.
    while (result && result->value == AuthenticateRetVal::Continue) {
      ++tries;
      // Closes the span opened before the login was created or, from the second round on, before
      // the previous key was sent. The handling of a failed key is therefore counted in the round
      // after it.
      elapsed += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      state.PauseTiming();
      // A fresh secret for every try, as each one is a complete exchange of its own.
      const std::string clientPublic = partner.Start();
      state.ResumeTiming();
      start = std::chrono::steady_clock::now();
      const auto serverData = Step(*login, Command({{19, clientPublic}}));
      elapsed += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      // The result still holds Continue here, so the check after the loop reports the failure.
      if (!serverData || serverData->outCommands.size() != 1) break;
      state.PauseTiming();
      const oxhelper::BCommand& data = *serverData->outCommands.front();
      // The partner always computes with its one password. For the first nine salts the verifier
      // belongs to another password, so the key cannot match.
      const std::string key = partner.Key(BytesOf(data.GetParamByteArrayWrapper(21)), BytesOf(data.GetParamByteArrayWrapper(20)));
      state.ResumeTiming();
      start = std::chrono::steady_clock::now();
      result = Step(*login, Command({{22, key}}));
    }
    // Adds the last span, the step that accepted the tenth key, which no further round would
    // close.
    elapsed += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    milliseconds.push_back(elapsed);
    // The count is checked as well as the verdict: an acceptance after fewer tries would mean that
    // the nine failing exchanges were not measured.
    if (!result || result->value != AuthenticateRetVal::Accepted || tries != 10) {
      state.SkipWithError("the tenth fixed password was not accepted");
      break;
    }
  }
  state.counters["p50_ms"] = Percentile(milliseconds, 0.50);
  state.counters["p95_ms"] = Percentile(milliseconds, 0.95);
}
BENCHMARK(BM_PasswordLoginTenthFixed)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The manager's answer to a challenge payload.
std::string ManagerResponse(const oxencrypt::CryptoKeyRSA& key, const oxhelper::BCommand& challenge,
                            const std::string& sourceData, const std::string& targetAndSource, const std::string& uuid) {
  oxencrypt::RandomSource random;
  // GetPayload takes a shared command, so the challenge is copied into one.
  const std::shared_ptr<oxhelper::BCommand> payload =
      auth::AuthenticationPublicKey::GetPayload(std::make_shared<oxhelper::BCommand>(challenge));
  const std::string nonce = BytesOf(payload->GetParamByteArrayWrapper(2));
  // The shared pointer has a deleter that does nothing because the caller owns the key. The cipher
  // is a temporary that ends with this statement, so the pointer does not outlive the key.
  const std::string secret = BytesOf(oxencrypt::CipherRSA(std::shared_ptr<const oxencrypt::CryptoKey>(
                                                              &key, [](const oxencrypt::CryptoKey*) {}))
                                         .Decrypt(payload->GetParamByteArrayWrapper(3), random));
  // Derives the MAC key in two hashes: first over source data, nonce and secret, then over that
  // digest followed by a fixed text. The parts are joined without separators, so their order and
  // exact bytes must match the device's derivation.
  oxencrypt::CryptoHashSHA2_512 first;
  first.Update(sourceData + nonce + secret);
  oxencrypt::CryptoHashSHA2_512 second;
  second.Update(BytesOf(first.GetHash()) + "RsrulqnwvAgungtHveFvzwwyvrhxddnh");
  oxencrypt::CryptoMAC_HMAC_SHA2_512 mac(std::make_shared<oxencrypt::CryptoKeyMAC>(second.GetHash()));
  // The secret is not part of the MAC input; it enters through the key alone. The nonce goes into
  // both, which ties the answer to this one challenge.
  mac.Update(sourceData + nonce + targetAndSource + uuid);
  return BytesOf(mac.GetMAC());
}

void BM_PublicKeyExchange(benchmark::State& state) {
  oxhelper::SetLogLevel(400);
  oxencrypt::RandomSource random;
  const oxencrypt::CryptoKeyRSA managerKey(false, random);
  // The device's side gets a key rebuilt from the exported public part, while the private key
  // stays with the manager's side of the benchmark.
  const std::shared_ptr<oxencrypt::CryptoKey> publicKey =
      std::make_shared<oxencrypt::CryptoKeyRSA>(managerKey.ExportPublicKey(), random);
  const auto methods = auth::AuthenticationPublicKey_Passive::CreateFactory(
      1, 2, 3, 4, [publicKey](const boost::uuids::uuid&, auth::AuthenticationPublicKey_Passive::LookupContinuation answer) {
        // Answers within the call and whatever the id asked for, so the lookup adds no waiting and
        // Step has its result when it returns.
        answer({0, publicKey});
      });
  const std::string sourceData(32, 'd');
  // Sixteen characters used as the 16 raw bytes of the id. The request and the MAC must carry the
  // same ones.
  const std::string uuid = "0123456789abcdef";
  oxhelper::BCommand request(90, 4, nullptr);
  request.AddParam(1, uuid.data(), uuid.size());
  request.AddParam(2, sourceData.data(), sourceData.size());
  request.AddParamUInt(5, 1);
  // Two four-byte little-endian numbers, 1 and then 4. The explicit lengths keep the zero bytes,
  // at which a plain literal would end.
  const std::string targetAndSource = std::string("\1\0\0\0", 4) + std::string("\4\0\0\0", 4);
  std::vector<double> milliseconds;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const std::shared_ptr<auth::IAuthenticationMethodNew> method = methods(oxhelper::CByteArrayWrapper());
    Step(*method, nullptr);
    // Wrapping the request falls inside the timed span, whereas the response is wrapped while the
    // timer is paused.
    const auto challenge = Step(*method, auth::AuthenticationPublicKey::CreateCommandWithPayload(request));
    double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!challenge || challenge->value != AuthenticateRetVal::Continue || challenge->outCommands.size() != 1) {
      state.SkipWithError("no challenge");
      break;
    }
    state.PauseTiming();
    oxhelper::BCommand response(90, 4, nullptr);
    // Must be worked out from this iteration's challenge, since nonce and secret are read from it;
    // a response kept from an earlier round would not verify.
    const std::string mac = ManagerResponse(managerKey, *challenge->outCommands.front(), sourceData, targetAndSource, uuid);
    response.AddParam(4, mac.data(), mac.size());
    const std::shared_ptr<oxhelper::BCommand> answer = auth::AuthenticationPublicKey::CreateCommandWithPayload(response);
    state.ResumeTiming();
    start = std::chrono::steady_clock::now();
    const auto verdict = Step(*method, answer);
    elapsed += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    milliseconds.push_back(elapsed);
    if (!verdict || verdict->value != AuthenticateRetVal::Accepted) {
      state.SkipWithError("the manager was not accepted");
      break;
    }
  }
  state.counters["p50_ms"] = Percentile(milliseconds, 0.50);
  state.counters["p95_ms"] = Percentile(milliseconds, 0.95);
}
BENCHMARK(BM_PublicKeyExchange)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

}  // namespace oxbench::authentication_methods_bench
