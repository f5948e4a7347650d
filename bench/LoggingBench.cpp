// The cost of a log line: filtered out (with and without the caller's level
// test), written to the log file, and, side by side, spdlog's synchronous file
// sink flushing every line as the yardstick of a written line. Both write the
// same text with the same fields into a file in the same temporary folder.
#include <benchmark/benchmark.h>

#include "core/runtime/BasicIOService.h"
#include "core/runtime/CLogging.h"
#include "core/runtime/FileLogFile.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "tests/support/ScratchFolder.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#ifdef OX_BENCH_SPDLOG
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

namespace oxbench::logging_bench {

namespace {

constexpr wchar_t kWideText[] = L"CBench[1]::Run(): a line of ordinary length with a number 12345";
constexpr char kText[] = "CBench[1]::Run(): a line of ordinary length with a number 12345";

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
  const std::wstring text = kWideText;
  const std::wstring now;
  for (auto _ : state) logger.Write(100, text, false, now, false, 0);
}
BENCHMARK(BM_FilteredLogLine);

// A filtered line through the facade, as most callers log (no level test of
// their own): the logger is still collecting, before its settings arrive.
void BM_FilteredLogTextWhileCollecting(benchmark::State& state) {
  oxhelper::SetLogLevel(200);
  const std::wstring text = kWideText;
  for (auto _ : state) oxhelper::LogText(text, 100);
  oxhelper::SetLogLevel(0);
}
BENCHMARK(BM_FilteredLogTextWhileCollecting);

// A line formatted and written to the log file on disk (one block per line).
void BM_WrittenLogLine(benchmark::State& state) {
  const oxtest::ScratchFolder folder("oxbench-log");
  {
    oxhelper::CLogging logger;
    logger.SetLogFile(std::make_unique<oxhelper::FileLogFile>(),
                      oxhelper::StringToWString((folder.path() / "ox.log").string()));
    logger.SetLoggerState(oxhelper::CLogging::kStateWriting);
    const std::wstring text = kWideText;
    for (auto _ : state) logger.Write(100, text, false, L"", false, 0);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WrittenLogLine);

#ifdef OX_BENCH_SPDLOG
// spdlog's synchronous file sink, flushing every line: with its own default
// pattern, and with the fields of our line layout (local time to the
// millisecond, process, thread, level marker; spdlog asks the system for the
// process id on every line).
void SpdlogFlushedLine(benchmark::State& state, const char* pattern) {
  const oxtest::ScratchFolder folder("oxbench-log");
  {
    auto logger = spdlog::basic_logger_mt("bench", (folder.path() / "spdlog.log").string());
    if (pattern != nullptr) logger->set_pattern(pattern);
    logger->flush_on(spdlog::level::trace);
    for (auto _ : state) logger->info(kText);
    spdlog::drop("bench");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(SpdlogFlushedLine, DefaultPattern, nullptr);
BENCHMARK_CAPTURE(SpdlogFlushedLine, OurFields, "%Y/%m/%d %H:%M:%S.%e %5P %10t  0   %v");
#endif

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

}  // namespace oxbench::logging_bench
