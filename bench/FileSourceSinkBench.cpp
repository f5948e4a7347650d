// The file source and sink in chunks of 1 MiB over a file of 64 MiB (1 GiB
// with OX_BENCH_LARGE=1), beside plain read and write loops of the same
// chunks (the floor); read from the page cache after the first pass, written
// to the temporary directory's file system. And a directory walk of 100,000
// entries (1,000 folders of 99 empty files): entries a second and the peak
// resident memory of the walk (the process's peak is reset before it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/LargeBenchFile.h"
#include "core/runtime/ByteArrayTuple.h"
#include "datatransceiver/files/FileDataSinkFileListDarwin.h"
#include "datatransceiver/files/FileDataSourceFileListDarwin.h"
#include "datatransceiver/files/FileGroup.h"
#include "datatransceiver/files/FileGroups.h"
#include "datatransceiver/files/RecursiveFindFile.h"

namespace {

namespace fs = std::filesystem;
using namespace oxdatatransceiver;

// Both write loops count in whole chunks and leave off once the file's size is reached: 64 MiB
// makes 64 of them, and a size that is no multiple of 1 MiB would be written past its end.
constexpr ChunkSize kChunk = 1u << 20;

// Made on the first call and kept until the process exits, so the four chunk benchmarks work with
// one file.
const oxbench::LargeBenchFile& BenchFile() {
  static const oxbench::LargeBenchFile file("source-sink");
  return file;
}

// The size is set by hand on the File. The group holds this one file, which is why the benchmarks
// select index 0.
std::shared_ptr<FileGroups> GroupOf(const fs::path& directory, const std::string& name, DataSize size) {
  auto file = MakeFile(name);
  file->SetSize(size);
  return std::make_shared<FileGroups>(
      std::make_shared<FileGroup>(directory.string(), std::vector<std::shared_ptr<File>>{file}));
}

void BM_SourceReadDataChunk1MiB(benchmark::State& state) {
  const auto& file = BenchFile();
  FileDataSourceFileListDarwin source(0xFFFFFFFFu, GroupOf(file.Directory(), "data", file.Size()), file.Directory());
  source.SetCurrentFile(0, false);
  const oxhelper::ByteArrayTuple buffer{kChunk, oxhelper::AllocateByteBuffer(kChunk)};
  for (auto _ : state) {
    if (!source.Open()) state.SkipWithError("cannot open");
    // Starts at kChunk only to enter the loop, which ends at the first chunk that is not full. A
    // file of exactly 64 chunks therefore takes a 65th call.
    ChunkSize read = kChunk;
    while (read == kChunk) source.ReadDataChunk(buffer, kChunk, read);
    source.Close();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.Size()));
}
BENCHMARK(BM_SourceReadDataChunk1MiB)->Unit(benchmark::kMillisecond);

void BM_PlainReadLoop1MiB(benchmark::State& state) {
  const auto& file = BenchFile();
  std::vector<char> buffer(kChunk);
  for (auto _ : state) {
    const int fd = ::open(file.Path().c_str(), O_RDONLY | O_CLOEXEC);
    // One last call returns 0 at the end of the file, which matches the extra call the source
    // needs.
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.Size()));
}
BENCHMARK(BM_PlainReadLoop1MiB)->Unit(benchmark::kMillisecond);

void BM_SinkQueue1MiB(benchmark::State& state) {
  const auto& file = BenchFile();
  const fs::path directory = file.Directory() / "sink";
  fs::create_directories(directory);
  FileDataSinkFileListDarwin sink(GroupOf(directory, "written", file.Size()), false, true, false, directory);
  const oxhelper::ByteArrayTuple buffer{kChunk, oxhelper::AllocateByteBuffer(kChunk)};
  // Filling the buffer here touches its pages before the timing starts, and gives the sink the
  // same bytes as the plain loop writes.
  std::fill(buffer.second.get(), buffer.second.get() + kChunk, 0x5a);
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass has to create its file anew. On the first pass there is nothing to remove, and
    // fs::remove just returns false.
    fs::remove(directory / "written");
    state.ResumeTiming();
    // The order for one file is to select it, create it, queue its chunks and finish it, all of it
    // inside the measurement.
    sink.SetCurrentFileIndex(0);
    if (!sink.CreateFile()) state.SkipWithError("cannot create");
    for (DataSize written = 0; written < file.Size(); written += kChunk) sink.Queue(0, kChunk, buffer);
    sink.FinishFile(0, 5, {});
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.Size()));
}
BENCHMARK(BM_SinkQueue1MiB)->Unit(benchmark::kMillisecond);

void BM_PlainWriteLoop1MiB(benchmark::State& state) {
  const auto& file = BenchFile();
  const fs::path path = file.Directory() / "plain-written";
  std::vector<char> buffer(kChunk, 0x5a);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
    // O_EXCL makes the open fail when the file exists, so the untimed removal above is needed
    // before each pass.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    for (DataSize written = 0; written < file.Size(); written += kChunk)
      if (::write(fd, buffer.data(), buffer.size()) < 0) state.SkipWithError("write");
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.Size()));
}
BENCHMARK(BM_PlainWriteLoop1MiB)->Unit(benchmark::kMillisecond);

// The process's peak resident memory in KiB since the last reset.
std::int64_t PeakResidentKiB() {
  // VmHWM is the peak, unlike VmRSS, the present figure. The label takes six characters; stoll
  // skips the blanks after it and stops before the unit.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

void BM_WalkOf100000Entries(benchmark::State& state) {
  // The process id keeps two runs at once out of each other's tree, which is built once for all
  // passes.
  const fs::path tree = fs::temp_directory_path() / ("ox-bench-walk-" + std::to_string(::getpid()));
  for (int folder = 0; folder < 1000; ++folder) {
    const fs::path directory = tree / ("d" + std::to_string(folder));
    fs::create_directories(directory);
    // The temporary stream creates an empty file and closes it at the end of the statement.
    for (int file = 0; file < 99; ++file) std::ofstream(directory / ("f" + std::to_string(file)));
  }
  std::int64_t peak = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Writing 5 sets the peak back to the present resident size, so the figure read next is the
    // base of this pass. The temporary stream is flushed and closed before that read.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::int64_t start = PeakResidentKiB();
    auto output = std::make_shared<FileGroup>(tree.string());
    auto walk = std::make_shared<RecursiveFindFile>(
        std::make_shared<FileGroup>(tree.string(), std::vector<std::string>{"."}), output, L"bench", false, tree);
    // A promise can be fulfilled only once, so each walk gets its own. The callback is connected
    // before Start, or an early finish could go unseen and the wait would never end.
    std::promise<void> finished;
    walk->ConnectFinished([&finished](RecursiveFindFile&, int) { finished.set_value(); });
    state.ResumeTiming();
    walk->Start();
    finished.get_future().wait();
    state.PauseTiming();
    entries = output->GetFileCount();
    // Read while the output group is still alive, so the growth includes the entries it holds. The
    // largest growth of the passes is kept.
    peak = std::max(peak, PeakResidentKiB() - start);
    // Both are released while the timing is paused, so freeing the entries is not measured.
    walk.reset();
    output.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries));
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(peak);
  std::error_code ignored;
  fs::remove_all(tree, ignored);
}
// The calling thread may sleep in the wait while the walk goes on, so wall time is measured rather
// than that thread's processor time.
BENCHMARK(BM_WalkOf100000Entries)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
