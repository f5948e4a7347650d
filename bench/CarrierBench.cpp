// Cost of the carrier command's body rotation and of the stream buffers' zlib
// work per compression setting (bytes/s reported as throughput).
#include <benchmark/benchmark.h>

#include "core/commands/BitScramble.h"
#include "core/commands/CCommand.h"
#include "core/commands/CommandNames.h"
#include "core/commands/StreamDataZLib.h"
#include "core/runtime/Logging.h"

#include <random>
#include <vector>

namespace oxbench::carrier_bench {

namespace {

constexpr std::size_t kBody = 32 * 1024;

std::vector<std::uint8_t> MixedData(std::size_t n) {
  // Half text-like, half noise: neither best nor worst case for deflate.
  std::mt19937 rng(42);
  std::vector<std::uint8_t> out(n);
  const char* words = "remote support carrier stream packet command ";
  for (std::size_t i = 0; i < n; ++i)
    out[i] = (i / 512) % 2 == 0 ? static_cast<std::uint8_t>(words[i % 45]) : static_cast<std::uint8_t>(rng());
  return out;
}

void BM_BitScramble(benchmark::State& state) {
  auto body = MixedData(kBody);
  for (auto _ : state) {
    oxhelper::BitScramble(body.data(), kBody);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBody);
}
BENCHMARK(BM_BitScramble);

void BM_BitDescramble(benchmark::State& state) {
  auto body = MixedData(kBody);
  for (auto _ : state) {
    oxhelper::BitDescramble(body.data(), kBody);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBody);
}
BENCHMARK(BM_BitDescramble);

// The TCP carrier's path: a rotated copy of the body appended behind the header.
void BM_AppendBodyTo(benchmark::State& state) {
  const auto body = MixedData(kBody);
  oxhelper::CCommand command(oxhelper::CMD_DATA, body.data(), kBody);
  std::vector<std::uint8_t> out;
  out.reserve(kBody + 24);
  for (auto _ : state) {
    out.clear();
    command.AppendBodyTo(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBody);
}
BENCHMARK(BM_AppendBodyTo);

// Deflate of one 32 KiB packet with a flush, per compression setting (2-8).
void BM_Deflate(benchmark::State& state) {
  oxhelper::SetLogLevel(1000);
  const auto compression = static_cast<std::uint32_t>(state.range(0));
  const auto data = MixedData(kBody);
  oxhelper::StreamDataZLib deflater(oxhelper::StreamDirection_Compress, compression);
  std::vector<std::uint8_t> out(2 * kBody);
  for (auto _ : state) {
    deflater.AppendData(data.data(), kBody, true);
    deflater.SkipData(static_cast<std::uint32_t>(deflater.GetPendingSize()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBody);
  state.counters["ratio%"] = 100.0 * static_cast<double>(deflater.GetTotalOut()) /
                             static_cast<double>(deflater.GetTotalIn());
}
BENCHMARK(BM_Deflate)->DenseRange(2, 8);

// Inflate of the same packets; throughput counted on the inflated bytes.
void BM_Inflate(benchmark::State& state) {
  oxhelper::SetLogLevel(1000);
  const auto compression = static_cast<std::uint32_t>(state.range(0));
  const auto data = MixedData(kBody);
  oxhelper::StreamDataZLib deflater(oxhelper::StreamDirection_Compress, compression);
  std::vector<std::vector<std::uint8_t>> packets;
  for (int i = 0; i < 64; ++i) {
    deflater.AppendData(data.data(), kBody, true);
    std::vector<std::uint8_t> p(static_cast<std::size_t>(deflater.GetPendingSize()));
    deflater.ReadData(p.data(), static_cast<std::uint32_t>(p.size()));
    packets.push_back(std::move(p));
  }
  std::size_t next = 0;
  auto inflater = std::make_unique<oxhelper::StreamDataZLib>(oxhelper::StreamDirection_Decompress, compression);
  for (auto _ : state) {
    if (next == packets.size()) {
      // The stream is continuous: start a new one from its first packet.
      state.PauseTiming();
      inflater = std::make_unique<oxhelper::StreamDataZLib>(oxhelper::StreamDirection_Decompress, compression);
      next = 0;
      state.ResumeTiming();
    }
    const auto& p = packets[next++];
    inflater->AppendData(p.data(), static_cast<std::uint32_t>(p.size()), true);
    inflater->SkipData(static_cast<std::uint32_t>(inflater->GetPendingSize()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBody);
}
BENCHMARK(BM_Inflate)->DenseRange(2, 8);

}  // namespace

}  // namespace oxbench::carrier_bench
