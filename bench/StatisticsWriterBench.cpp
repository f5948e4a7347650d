// The queued statistics writer under load: reports of an enabled event sent
// through StatisticsEvent::Send into the writer from 1 and 8 threads (the
// writer logged in, its sender completing every batch at once, so that
// batches of 1000 are cut and written as the queue fills); the queue's
// critical section on its own (what a report holds the queue lock for);
// building the batch command of 1000 reports; and the memory that 100,000
// queued reports take.

#include "core/commands/BCommand.h"
#include "core/runtime/IOXBaseClock.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "statistics/BCommandWriter.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/DefaultHeader.h"
#include "statistics/GenericStatisticsWriter.h"
#include "statistics/OXManagerStatistics.pb.h"
#include "statistics/StatisticsConfiguration.h"
#include "statistics/StatisticsEvent.h"
#include "tests/statistics/StatisticsTestDoubles.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <malloc.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace oxbench::statistics_writer_bench {

namespace {

namespace ox = oxstatisticsevents;

class InstantSender final : public oxshared::IStatisticCommandSender {
 public:
  void SendStatisticCommand(const oxhelper::BCommand& command, std::int32_t, Completion completion) override {
    batches.fetch_add(1, std::memory_order_relaxed);
    benchmark::DoNotOptimize(command.GetParams().size());
    if (completion) completion(Result_Delivered);
  }
  std::atomic<long> batches{0};
};

class FixedClock final : public oxclientbase::IOXBaseClock {
 public:
  boost::posix_time::ptime GetRouterTime() override {
    return boost::posix_time::from_iso_string("20240102T030405.000007");
  }
};

std::shared_ptr<oxclientbase::ClientSettings> MakeSettings(bool loggedIn) {
  auto settings = std::make_shared<oxclientbase::ClientSettings>(oxhelper::PropertyFlags{1, 0},
                                                                 oxclientbase::ClientSettings::ConverterList{}, 0);
  settings->SetProperty(oxclientbase::ClientSettingsKeys::ClientIdOfSession, 123456789, false,
                        oxhelper::ChangedByLogic);
  settings->SetProperty(oxclientbase::ClientSettingsKeys::Is_Logged_In, loggedIn, false, oxhelper::ChangedByLogic);
  return settings;
}

// The manager statistics with the client's core data: a small, typical report.
const ox::OXManagerStatistics& Message() {
  static const ox::OXManagerStatistics message = [] {
    ox::OXManagerStatistics m;
    m.set_kind(ox::MANAGER_STATISTICS_KIND_1);
    oxclientbase::GenericStatisticsWriter::FillCoreData(m);
    return m;
  }();
  return message;
}

// As the application installs the statistics: the writer over an instant
// sender, the configuration enabling the manager statistics, the default header.
struct Installed {
  boost::asio::io_context io;
  std::shared_ptr<oxclientbase::ClientSettings> settings = MakeSettings(true);
  std::shared_ptr<InstantSender> sender = std::make_shared<InstantSender>();
  std::shared_ptr<oxclientbase::BCommandWriter> writer = oxclientbase::BCommandWriter::Create(sender, settings, io);
  std::shared_ptr<oxtest::RecordingConfigurationAdapter> adapter =
      std::make_shared<oxtest::RecordingConfigurationAdapter>();
  std::shared_ptr<oxclientbase::StatisticsConfiguration> configuration =
      oxclientbase::StatisticsConfiguration::Create();
  oxhelper::StatisticsHandle handle;

  Installed() {
    oxclientbase::GenericStatisticsWriter::SetSettings(settings);
    configuration->Connect(
        [this](std::uint32_t, const std::map<std::uint32_t, oxclientbase::ConfigurationValueKind>&) {
          return adapter;
        },
        settings);
    adapter->Deliver(oxtest::EventListPayload({{"OX", "CB", "OX", "MGMR"}}));
    oxhelper::StatisticsEvent::SetDefaultHeader(
        oxclientbase::DefaultHeader::Get('G', settings, std::make_shared<FixedClock>()));
    handle = oxhelper::StatisticsEvent::Install(writer, configuration);
  }
};

Installed& TheInstallation() {
  static Installed* const installed = new Installed();
  return *installed;
}

void BM_SendEnabledEventIntoTheWriter(benchmark::State& state) {
  Installed& installed = TheInstallation();
  const long batchesBefore = installed.sender->batches.load();
  for (auto _ : state) oxclientbase::kEventCbOxMgmr.Send(Message());
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    state.counters["batches"] = static_cast<double>(installed.sender->batches.load() - batchesBefore);
  }
}
BENCHMARK(BM_SendEnabledEventIntoTheWriter)->Threads(1)->Threads(8)->UseRealTime();

// What a report holds the queue lock for: the queue's count and the append
// (logged out, so that nothing is sent; emptied by a new writer when full).
void BM_QueueCriticalSection(benchmark::State& state) {
  boost::asio::io_context io;
  const auto settings = MakeSettings(false);
  const auto sender = std::make_shared<InstantSender>();
  auto writer = oxclientbase::BCommandWriter::Create(sender, settings, io);
  const auto command = oxclientbase::BCommandWriter::MakeEventCommand({{"P", "G"}}, oxhelper::MakeByteArrayTuple("x"));
  std::size_t queued = 0;
  for (auto _ : state) {
    writer->PutToQueue(command);
    if (++queued == 900) {
      state.PauseTiming();
      writer = oxclientbase::BCommandWriter::Create(sender, settings, io);
      queued = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueCriticalSection);

void BM_BuildBatchOfAThousand(benchmark::State& state) {
  const std::string bytes = Message().SerializeAsString();
  const oxhelper::StatisticsHeader header{{"N", "OX"}, {"L", "CB"}, {"G", "OX"}, {"E", "MGMR"},
                                          {"P", "G"},  {"T", "20240102T030405.000007"}};
  std::vector<oxclientbase::BCommandWriter::CommandPtr> commands;
  for (int i = 0; i < 1000; ++i)
    commands.push_back(oxclientbase::BCommandWriter::MakeEventCommand(header, oxhelper::MakeByteArrayTuple(bytes)));
  std::uint64_t size = 0;
  for (auto _ : state) {
    const oxhelper::BCommand batch = oxclientbase::BCommandWriter::MakeBatchCommand(commands);
    size = batch.GetSerializedSize();
    benchmark::DoNotOptimize(size);
  }
  state.counters["batch_bytes"] = static_cast<double>(size);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_BuildBatchOfAThousand);

// Heap in use for 100,000 queued reports of the typical message (logged out).
void BM_MemoryOfAHundredThousandQueued(benchmark::State& state) {
  const std::string bytes = Message().SerializeAsString();
  const oxhelper::StatisticsHeader header{{"N", "OX"}, {"L", "CB"}, {"G", "OX"}, {"E", "MGMR"},
                                          {"P", "G"},  {"T", "20240102T030405.000007"}};
  double used = 0;
  for (auto _ : state) {
    boost::asio::io_context io;
    const auto settings = MakeSettings(false);
    const auto sender = std::make_shared<InstantSender>();
    const std::size_t before = mallinfo2().uordblks;
    auto writer = oxclientbase::BCommandWriter::Create(sender, settings, io);
    for (int i = 0; i < 100000; ++i) writer->Write(header, oxhelper::MakeByteArrayTuple(bytes));
    used = static_cast<double>(mallinfo2().uordblks - before);
    benchmark::DoNotOptimize(writer->QueuedCount());
  }
  state.counters["heap_MiB"] = used / (1024.0 * 1024.0);
  state.counters["bytes_per_report"] = used / 100000.0;
  state.counters["message_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_MemoryOfAHundredThousandQueued)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace oxbench::statistics_writer_bench
