// One whole handshake between a client and a server in memory, with the
// certificates ready (the fixed handshake test PKI): every message built,
// signed, encrypted, decrypted and checked once, as on a real connection.
// The client offers one cipher, so each run measures that cipher; the
// counters give the median and 95th percentile of one handshake in ms.
#include "encryption/handshake/HandshakeClient.h"
#include "encryption/handshake/HandshakeServer.h"
#include "encryption/handshake/KeepAliveEncryptionSettings.h"
#include "encryption/crypto/HandshakeSupportedCiphers.h"
#include "tests/peers/securenetwork/InMemoryHandshake.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace oxbench::handshake_bench {

namespace {

// The process-wide ciphers, of which the client offers only one.
class OneCipher : public oxencrypt::ISupportedCiphers {
 public:
  explicit OneCipher(std::uint32_t id) : m_ids{id} {}
  bool IsSupported(std::uint32_t id) const override { return Registry().IsSupported(id); }
  const std::vector<std::uint32_t>& GetSupported() const override { return m_ids; }
  std::shared_ptr<oxencrypt::CipherFactory> CreateFactory(std::uint32_t id) const override {
    return Registry().CreateFactory(id);
  }
  std::uint32_t Select(const std::vector<std::uint32_t>& peerIds) const override { return Registry().Select(peerIds); }

 private:
  static const oxencrypt::ISupportedCiphers& Registry() { return *oxencrypt::GetSupportedCiphers(); }
  std::vector<std::uint32_t> m_ids;
};

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void BM_Handshake(benchmark::State& state) {
  const auto cipher = static_cast<std::uint32_t>(state.range(0));
  oxtest::HandshakeDevice clientDevice = oxtest::HandshakeDevice::HandshakePkiClient();
  oxtest::HandshakeDevice serverDevice = oxtest::HandshakeDevice::HandshakePkiServer();
  const oxtest::HandshakeDevice::Options clientOptions{.ciphers = std::make_shared<OneCipher>(cipher)};
  std::vector<double> milliseconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto client = clientDevice.MakeClient(serverDevice.ownID, 1, clientOptions);
    oxtest::InMemoryHandshake handshake(clientDevice, client, serverDevice, serverDevice.MakeServer(2));
    handshake.Start();
    handshake.Run();
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (handshake.ClientResults().Last() != oxencrypt::IHandshakeHandler::Finished ||
        handshake.ServerResults().Last() != oxencrypt::IHandshakeHandler::Finished)
      state.SkipWithError("handshake did not finish");
    const auto settings =
        std::dynamic_pointer_cast<const oxencrypt::KeepAliveEncryptionSettings>(client->GetEncryptionSettings());
    if (!settings || settings->GetCipherID() != cipher) state.SkipWithError("another cipher was agreed");
  }
  state.counters["p50_ms"] = Percentile(milliseconds, 0.50);
  state.counters["p95_ms"] = Percentile(milliseconds, 0.95);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Handshake)->ArgName("cipher")->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

}  // namespace oxbench::handshake_bench
