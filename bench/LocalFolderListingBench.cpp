// The device's file lists: reading and sorting a folder of 10,000 files
// (names of mixed case), and the main thread's work when 1,000 files are made
// in a watched folder while the main queue waits: the watcher's callback,
// its delegate calls (counter "calls" per round) and the delegate's reload of
// the folder, as a list does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "platform/Locale.h"
#include "platform/MainQueue.h"
#include "ui/filetransfer/DirectoryWatcher.h"
#include "ui/filetransfer/FTLocalFilesLoader.h"
#include "ui/filetransfer/FTURL.h"

namespace oxbench::local_folder_listing_bench {

namespace {

namespace fs = std::filesystem;

// A folder of its own, removed at the end.
struct Folder {
  explicit Folder(const std::string& tag)
      : path(fs::temp_directory_path() / ("ox-bench-" + tag + "-" + std::to_string(::getpid()))) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
    fs::create_directories(path);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

std::string NameOf(std::size_t i) {
  // Mixed case and digits, so that the order is not the files' order.
  static const char* const kStems[] = {"Report", "photo", "Invoice", "notes", "Zebra", "apple"};
  return std::string(kStems[(i * 7) % 6]) + " " + std::to_string((i * 7919) % 100003) + ".txt";
}

void BM_ListAndSortTenThousandFiles(benchmark::State& state) {
  oxplatform::SetCurrentLocaleIdentifier("en_US");
  Folder folder("listing");
  for (std::size_t i = 0; i < 10000; ++i) std::ofstream(folder.path / NameOf(i)) << i;
  const oxgui::FTURL url = oxgui::FTURL::localURLWithPath(folder.path.string());
  std::size_t listed = 0;
  for (auto _ : state) {
    const oxgui::FTLocalFilesLoader loader(url);
    listed = loader.fileList().size();
    benchmark::DoNotOptimize(listed);
  }
  state.counters["entries"] = static_cast<double>(listed);
  oxplatform::SetCurrentLocaleIdentifier("");
}
BENCHMARK(BM_ListAndSortTenThousandFiles)->Unit(benchmark::kMillisecond);

class Reloading : public oxgui::DirectoryWatcherDelegate {
 public:
  explicit Reloading(fs::path folder) : folder_(std::move(folder)) {}
  void directoryDidChange(oxgui::DirectoryWatcher&) override {
    ++calls;
    loader.loadFileListFromPath(oxgui::FTURL::localURLWithPath(folder_.string()));
  }
  fs::path folder_;
  std::size_t calls = 0;
  oxgui::FTLocalFilesLoader loader{oxgui::FTURL::localURLWithPath("/nonexistent-folder")};
};

void BM_ThousandFilesMadeInAWatchedFolder(benchmark::State& state) {
  oxplatform::AdoptMainThread();
  oxplatform::SetCurrentLocaleIdentifier("en_US");
  Folder folder("watched");
  auto delegate = std::make_shared<Reloading>(folder.path);
  auto watcher = oxgui::DirectoryWatcher::watchFolderWithPath(folder.path.string(), delegate);
  if (!watcher) {
    state.SkipWithError("the folder cannot be watched");
    return;
  }
  std::size_t rounds = 0;
  std::size_t madeCalls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < 1000; ++i) std::ofstream(folder.path / NameOf(i)) << i;
    const std::size_t before = delegate->calls;
    state.ResumeTiming();
    oxplatform::RunMainQueueUntil([&] { return delegate->calls > before; }, std::chrono::seconds(60));
    oxplatform::RunMainQueueUntilIdle();
    state.PauseTiming();
    ++rounds;
    madeCalls += delegate->calls - before;
    for (std::size_t i = 0; i < 1000; ++i) fs::remove(folder.path / NameOf(i));
    // The removals' call, outside the measurement.
    const std::size_t removed = delegate->calls;
    oxplatform::RunMainQueueUntil([&] { return delegate->calls > removed; }, std::chrono::seconds(60));
    oxplatform::RunMainQueueUntilIdle();
    state.ResumeTiming();
  }
  state.counters["calls"] = rounds ? static_cast<double>(madeCalls) / static_cast<double>(rounds) : 0;
  watcher.reset();
  oxplatform::SetCurrentLocaleIdentifier("");
}
BENCHMARK(BM_ThousandFilesMadeInAWatchedFolder)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace oxbench::local_folder_listing_bench
