// The session's encryption negotiation in memory, both versions, requester
// and responder of two sessions in one process, p50 and p95 per negotiation
// in milliseconds (the set-up goal is 100 ms).
//   V1: the requester's keys and request (RSA encryption and signature), the
//       responder's check and confirmation, the requester's confirmation.
//   V2: the secure-network handshake between the device's machine
//       certificate on both ends (the keep-alive peer gives the router time
//       and the certificate's proof once, before the measurement), carried in
//       114 between the two sessions' strands on the process's I/O service.
// The V2 world (keep-alive peer, router clock, the process's secure-network
// stack) is made once per process: run repetitions as separate processes.
#include "encryption/crypto/CEncryption.h"
#include "network/session/NegotiateEncryptionV1.h"
#include "tests/network/session/NegotiationPeerWorld.h"
#include "tests/network/session/NegotiationTestWorld.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace oxbench::negotiate_encryption_bench {

namespace {

using oxnetwork::NegotiateEncryptionBase;
using oxtest::negotiationtest::NegotiationEnd;

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

std::vector<std::uint8_t> OwnBlob(int selector) {
  std::vector<std::uint8_t> blob(oxhelper::CEncryption::kPublicKeyBlobLength + 16);
  std::uint32_t length = static_cast<std::uint32_t>(blob.size());
  oxhelper::CEncryption::ExportOwnPublicKey(selector, blob.data(), length);
  blob.resize(length);
  return blob;
}

void BM_NegotiationV1(benchmark::State& state) {
  oxhelper::CEncryption::GeneratePrivateKeys();
  const std::vector<std::uint8_t> publicBlob = OwnBlob(0);
  const std::vector<std::uint8_t> signatureBlob = OwnBlob(1);
  boost::asio::io_context io;
  oxnetwork::NegotiationEnvironment environment;
  environment.services = std::make_shared<oxtest::negotiationtest::RecordingNegotiationServices>();
  std::vector<double> milliseconds;
  for (auto _ : state) {
    state.PauseTiming();
    NegotiationEnd requesterEnd(io, 1, 2);
    NegotiationEnd responderEnd(io, 2, 1);
    requesterEnd.record->partnerPublicKey = oxhelper::CByteArrayWrapper(publicBlob.data(), publicBlob.size());
    responderEnd.record->partnerSignatureKey = oxhelper::CByteArrayWrapper(signatureBlob.data(), signatureBlob.size());
    oxtest::negotiationtest::Outcomes requesterOutcomes;
    oxtest::negotiationtest::Outcomes responderOutcomes;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto requester = oxnetwork::NegotiateEncryptionV1::Create(requesterOutcomes.Completion(), *requesterEnd.record,
                                                              NegotiateEncryptionBase::kRoleRequester,
                                                              requesterEnd.remote->GetStrand(), environment);
    auto responder = oxnetwork::NegotiateEncryptionV1::Create(responderOutcomes.Completion(), *responderEnd.record,
                                                              NegotiateEncryptionBase::kRoleResponder,
                                                              responderEnd.remote->GetStrand(), environment);
    requester->Start();
    for (const oxhelper::CCommand& command : requesterEnd.TakeSent()) {
      responderEnd.record->carrierCommandReceiver->ReceiveCCommand(command);
    }
    for (const oxhelper::CCommand& command : responderEnd.TakeSent()) {
      requesterEnd.record->carrierCommandReceiver->ReceiveCCommand(command);
    }
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (requesterOutcomes.results != std::vector<bool>{true} || responderOutcomes.results != std::vector<bool>{true}) {
      state.SkipWithError("the negotiation failed");
      break;
    }
  }
  state.counters["p50_ms"] = Percentile(milliseconds, 0.50);
  state.counters["p95_ms"] = Percentile(milliseconds, 0.95);
}
BENCHMARK(BM_NegotiationV1)->Iterations(100)->Unit(benchmark::kMillisecond);

// ---- V2 ---------------------------------------------------------------------------------------

void BM_NegotiationV2(benchmark::State& state) {
  oxtest::negotiationtest::PeerWorld world;
  if (!world.Start()) {
    state.SkipWithError("the keep-alive peer gave no router time");
    return;
  }
  const oxnetwork::NegotiationEnvironment environment = oxnetwork::CompleteNegotiationEnvironment({});
  std::vector<double> milliseconds;
  std::uint64_t id = 10;
  for (auto _ : state) {
    state.PauseTiming();
    auto pair = std::make_unique<oxtest::negotiationtest::SessionPair>(world.io, id += 2,
                                                                       oxtest::negotiationtest::PeerWorld::kOwnId);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    pair->Negotiate(environment);
    while (!pair->Done()) std::this_thread::yield();
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();
    const bool established = pair->requesterHeard.Results() == std::vector<bool>{true} &&
                             pair->responderHeard.Results() == std::vector<bool>{true};
    pair.reset();
    state.ResumeTiming();
    if (!established) {
      state.SkipWithError("the negotiation failed");
      break;
    }
  }
  state.counters["p50_ms"] = Percentile(milliseconds, 0.50);
  state.counters["p95_ms"] = Percentile(milliseconds, 0.95);
}
BENCHMARK(BM_NegotiationV2)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace oxbench::negotiate_encryption_bench
