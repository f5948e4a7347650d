// The cost of a resume check: the CRC-32 of a whole file through the checksum
// stream (64 KiB blocks), beside a plain 64 KiB read loop over the same file
// (the floor: the goal is at most 1.5 times its time) and the CRC over
// memory. The file is 64 MiB, 1 GiB with OX_BENCH_LARGE=1; it is read from
// the page cache after the first pass. Also: Files added to a group with one
// replaying observer, per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/LargeBenchFile.h"
#include "core/runtime/ProcessQueries.h"
#include "datatransceiver/files/ChecksumFileStream.h"
#include "datatransceiver/files/FileGroup.h"

namespace {

const oxbench::LargeBenchFile& BenchFile() {
  static const oxbench::LargeBenchFile file("checksum");
  return file;
}

void BM_ChecksumFileStreamCrc32(benchmark::State& state) {
  const auto& file = BenchFile();
  oxdatatransceiver::ChecksumFileStream stream;
  if (!stream.Open(file.Path().string())) state.SkipWithError("cannot open the file");
  for (auto _ : state) {
    const oxdatatransceiver::Crc32Result result = stream.Crc32(0, nullptr);
    if (!result.complete) state.SkipWithError("incomplete");
    benchmark::DoNotOptimize(result.value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.Size()));
}
BENCHMARK(BM_ChecksumFileStreamCrc32)->Unit(benchmark::kMillisecond);

void BM_PlainReadLoop64KiB(benchmark::State& state) {
  const auto& file = BenchFile();
  std::vector<char> buffer(65536);
  for (auto _ : state) {
    const int fd = ::open(file.Path().c_str(), O_RDONLY | O_CLOEXEC);
    std::uint64_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::uint64_t>(n);
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.Size()));
}
BENCHMARK(BM_PlainReadLoop64KiB)->Unit(benchmark::kMillisecond);

void BM_Crc32OverMemory(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes(std::size_t{64} << 20, 0x5a);
  for (auto _ : state) benchmark::DoNotOptimize(oxhelper::CalcCRC32(bytes.data(), bytes.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_Crc32OverMemory)->Unit(benchmark::kMillisecond);

void BM_AddFileWithOneReplayingObserver(benchmark::State& state) {
  constexpr int kFiles = 100000;
  std::vector<std::shared_ptr<oxdatatransceiver::File>> files;
  for (int i = 0; i < kFiles; ++i) files.push_back(oxdatatransceiver::MakeFile("/base/d/" + std::to_string(i)));
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kFiles; ++i) files[i]->SetPath("/base/d/" + std::to_string(i));
    oxdatatransceiver::FileGroup group("/base");
    std::size_t seen = 0;
    const auto connection = group.ConnectFileAddedWithReplay(
        [&seen](oxdatatransceiver::FileGroup&, const std::shared_ptr<const oxdatatransceiver::File>&) { ++seen; });
    state.ResumeTiming();
    for (const auto& file : files) group.AddFile(file);
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_AddFileWithOneReplayingObserver)->Unit(benchmark::kMillisecond);

}  // namespace
