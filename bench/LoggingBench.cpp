#include <benchmark/benchmark.h>

#include "core/runtime/BasicIOService.h"
#include "core/runtime/CLogging.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <unistd.h>

namespace {

// An append-mode file, as the log file writes it: one block per line, flushed.
class TempLogFile final : public oxhelper::LogFile {
 public:
  bool Open(const std::wstring& path) override {
    if (!file_) file_ = std::fopen(oxhelper::WStringToString(path).c_str(), "a");
    return file_ != nullptr;
  }
  bool Write(const std::wstring& line) override {
    if (!file_) return false;
    const std::string bytes = oxhelper::WStringToString(line);
    std::fseek(file_, 0, SEEK_END);
    const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
    std::fflush(file_);
    return whole;
  }
  int64_t Tell() override { return file_ ? std::ftell(file_) : -1; }
  void Close() override {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }
  ~TempLogFile() override { Close(); }

 private:
  FILE* file_ = nullptr;
};

// A line below the minimum level, with the caller's level test first.
void BM_FilteredLogLineGuarded(benchmark::State& state) {
  oxhelper::SetLogLevel(200);
  for (auto _ : state) {
    if (oxhelper::GetLogLevel() <= 100) oxhelper::LogText(L"filtered", 100);
  }
  oxhelper::SetLogLevel(0);
}
BENCHMARK(BM_FilteredLogLineGuarded);

// The same line handed to the logger, which filters it itself.
void BM_FilteredLogLine(benchmark::State& state) {
  oxhelper::CLogging logger;
  logger.SetLogLevel(200);
  logger.SetLoggerState(oxhelper::CLogging::kStateOff);
  const std::wstring text = L"CBench[1]::Run(): filtered line";
  for (auto _ : state) logger.Write(100, text, false, L"", false, 0);
}
BENCHMARK(BM_FilteredLogLine);

// A line formatted and written to a temporary file.
void BM_WrittenLogLine(benchmark::State& state) {
  char path[] = "/tmp/oxbench-log-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  {
    oxhelper::CLogging logger;
    logger.SetLogFile(std::make_unique<TempLogFile>(), oxhelper::StringToWString(path));
    logger.SetLoggerState(oxhelper::CLogging::kStateWriting);
    const std::wstring text = L"CBench[1]::Run(): a line of ordinary length with a number 12345";
    for (auto _ : state) logger.Write(100, text, false, L"", false, 0);
  }
  std::remove(path);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WrittenLogLine);

// Posts through one strand of a four-worker service, waiting for the batch.
void BM_StrandPost(benchmark::State& state) {
  oxhelper::BasicIOService service(4, 5000, L"BenchWorker_");
  auto strand = boost::asio::make_strand(service.GetService());
  const int batch = 1000;
  for (auto _ : state) {
    std::atomic<int> left{batch};
    std::promise<void> done;
    for (int i = 0; i < batch; ++i)
      boost::asio::post(strand, [&] {
        if (--left == 0) done.set_value();
      });
    done.get_future().wait();
  }
  state.SetItemsProcessed(state.iterations() * batch);
  service.Stop();
}
BENCHMARK(BM_StrandPost);

}  // namespace
