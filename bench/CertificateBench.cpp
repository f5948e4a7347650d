// Certificates and payloads: parsing and verifying a machine certificate
// against its CA, checking a validity result, creating a certificate with a
// given and with a new key, and the payload round trip of the secure packets.
#include "encryption/certificates/CertificateCreator.h"
#include "encryption/certificates/CertificateMachine.h"
#include "encryption/certificates/CertificateValidator.h"
#include "encryption/certificates/CertificateValidityResult.h"
#include "encryption/certificates/CertificateVerifier.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"
#include "encryption/crypto/SignatureRSA.h"
#include "tests/peers/certs/CACertificate.h"

#include <benchmark/benchmark.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <memory>
#include <string>

namespace oxbench::certificate_bench {

namespace {

constexpr std::uint32_t kWendrakeId = 123456789;

// A CA, a machine certificate it signed and a validity result for that
// certificate, made once.
struct Pki {
  std::shared_ptr<const oxencrypt::CryptoKey> caKey;
  oxencrypt::Certificate ca;
  std::shared_ptr<const oxencrypt::CryptoKey> machineKey;
  oxencrypt::Certificate machine;
  oxhelper::CByteArrayWrapper proof;

  static const Pki& Get() {
    static const Pki pki;
    return pki;
  }

 private:
  Pki() {
    oxencrypt::RandomSource random;
    caKey = std::make_shared<oxencrypt::CryptoKeyRSA>(true, random);
    ca = oxtest::MakeCACertificate(caKey, nullptr);
    machineKey = std::make_shared<oxencrypt::CryptoKeyRSA>(true, random);
    const auto own = oxencrypt::CertificateCreatorMachine(kWendrakeId, {5, 9}).Create(true, machineKey).certificate;
    machine = oxencrypt::CertificationAuthority(ca, caKey).SignCertificate(own, Validator());

    oxhelper::BCommand result;
    result.AddParamStringA(1, "20300101T000000");
    result.AddParamUuid(2, machine.GetCertificateID().first);
    const std::uint8_t list[] = {1, 2, 3, 4};
    result.AddParam(3, list, sizeof list);
    result.AddParamUuid(4, ca.GetCertificateID().first);
    oxencrypt::SignatureRSA_SHA2_512 signer(caKey);
    result.AddParam(5, signer.Sign(oxencrypt::SerializeSignedParameters(result, 3), random));
    proof = oxhelper::CByteArrayWrapper(result.Serialize(), 1);
  }

 public:
  static std::shared_ptr<oxencrypt::CertificateValidator> Validator() {
    return std::make_shared<oxencrypt::CertificateValidatorMachine>(kWendrakeId, std::vector<std::uint32_t>{5, 9});
  }
};

// Certificates per second: parse the wire form as a machine certificate and verify it against the CA.
void BM_CertificateParseVerify(benchmark::State& state) {
  const Pki& pki = Pki::Get();
  const oxhelper::CByteArrayWrapper wire = pki.machine.Serialize();
  for (auto _ : state) {
    const oxencrypt::CertificateMachine certificate(wire);
    bool ok = oxencrypt::CertificateVerifier::Verify(certificate, pki.ca, Pki::Validator());
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("certificate does not verify");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CertificateParseVerify);

// Validity results per second: Check of a parsed result (time, IDs, signature).
void BM_ValidityResultCheck(benchmark::State& state) {
  const Pki& pki = Pki::Get();
  const oxencrypt::CertificateValidityResult result(pki.proof);
  const boost::posix_time::ptime at(boost::gregorian::date(2029, 6, 1));
  for (auto _ : state) {
    bool ok = result.Check(pki.machine, pki.ca, at);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("validity result does not check");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValidityResultCheck);

// A self-signed machine certificate over an existing key.
void BM_CreateWithGivenKey(benchmark::State& state) {
  const Pki& pki = Pki::Get();
  oxencrypt::CertificateCreatorMachine creator(kWendrakeId, {5, 9});
  for (auto _ : state) benchmark::DoNotOptimize(creator.Create(true, pki.machineKey));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateWithGivenKey);

// The same with a new 2048-bit key: what the device pays when it has none.
void BM_CreateWithNewKey(benchmark::State& state) {
  oxencrypt::CertificateCreatorMachine creator(kWendrakeId, {5, 9});
  for (auto _ : state) benchmark::DoNotOptimize(creator.Create(true, nullptr));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateWithNewKey)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Payload to typed bytes and back, as a secure packet carries it: raw bytes of
// that size, or a parameter command with a parameter of that size (serialised,
// then parsed again).
oxencrypt::PayloadPtr RawPayload(const std::string& data) {
  return oxencrypt::CreatePayloadFromPayloadType(oxencrypt::PayloadType::ByteArray, {data.data(), data.size()});
}

oxencrypt::PayloadPtr CommandPayload(const std::string& data) {
  oxhelper::BCommand command(12, 15, nullptr);
  command.AddParam(1, data.data(), data.size());
  return oxencrypt::CreateBCommandPayload(command);
}

template <oxencrypt::PayloadPtr (*MakePayload)(const std::string&)>
void BM_PayloadRoundTrip(benchmark::State& state) {
  const oxencrypt::PayloadPtr payload = MakePayload(std::string(static_cast<std::size_t>(state.range(0)), 'p'));
  for (auto _ : state) {
    const auto [type, bytes] = oxencrypt::PayloadToTypedByteArray(payload);
    benchmark::DoNotOptimize(oxencrypt::CreatePayloadFromPayloadType(type, bytes));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_PayloadRoundTrip, RawPayload)->RangeMultiplier(8)->Range(64, 32 << 10);
BENCHMARK_TEMPLATE(BM_PayloadRoundTrip, CommandPayload)->RangeMultiplier(8)->Range(64, 32 << 10);

}  // namespace

}  // namespace oxbench::certificate_bench
