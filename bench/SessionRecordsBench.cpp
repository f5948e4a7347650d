// The session table and the command dispatch of a session's command-class
// handlers. BM_FindSessionByOXSessionID looks up random IDs of a table of
// 1,000 live records, from 1 and 8 threads at once (the table's one mutex is
// what they share); items/s is lookups per second over all threads.
// BM_CommandThroughFiltersAndObservers hands one command to a handler with 3
// filter slots (none consumes), 3 observer slots and its own handler;
// items/s is commands per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "network/session/BCommandClassHandler.h"
#include "network/session/CTerminalServer.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"

namespace oxbench::session_records_bench {

namespace {

struct SessionRecordsBenchTable {
  static constexpr int kRecords = 1000;

  SessionRecordsBenchTable() {
    oxhelper::SetLogLevel(300);
    oxnetwork::OXSessionInformationManager::Options options;
    options.terminalServer = &terminalServer;
    manager = oxnetwork::OXSessionInformationManager::Create(std::move(options));
    for (int i = 0; i < kRecords; ++i) {
      records.push_back(manager->CreateSessionInformation(0, 0, false));
      ids.push_back(records.back()->sessionId);
    }
  }

  oxnetwork::CTerminalServer terminalServer;
  std::shared_ptr<oxnetwork::OXSessionInformationManager> manager;
  std::vector<std::shared_ptr<oxnetwork::OXSessionInformation>> records;
  std::vector<std::uint32_t> ids;
};

SessionRecordsBenchTable& BenchTable() {
  static SessionRecordsBenchTable table;
  return table;
}

void BM_FindSessionByOXSessionID(benchmark::State& state) {
  SessionRecordsBenchTable& table = BenchTable();
  std::minstd_rand random(static_cast<unsigned>(state.thread_index()) + 1);
  std::uniform_int_distribution<std::size_t> pick(0, table.ids.size() - 1);
  for (auto _ : state) {
    auto found = table.manager->FindSessionByOXSessionID(table.ids[pick(random)]);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindSessionByOXSessionID)->Threads(1)->Threads(8)->UseRealTime();

class SessionRecordsBenchHandler : public oxnetwork::BCommandClassHandler {
 public:
  using BCommandClassHandler::BCommandClassHandler;
  std::uint64_t handled = 0;

 protected:
  bool HandleCommand(oxhelper::BCommand&) override {
    ++handled;
    return true;
  }
};

void BM_CommandThroughFiltersAndObservers(benchmark::State& state) {
  const auto session = oxnetwork::OXSessionInformation::Create();
  SessionRecordsBenchHandler handler(*session);
  std::uint64_t seen = 0;
  for (int group = 0; group < 3; ++group) {
    handler.ConnectFilter(
        group,
        [&seen](oxhelper::BCommand& command) {
          seen += command.GetCommandType();
          return false;
        },
        session);
    handler.ConnectObserver(group, [&seen](oxhelper::BCommand&) { ++seen; }, session);
  }
  oxhelper::BCommand command(7, 4, std::shared_ptr<const oxhelper::BCommand>());
  command.AddParamInt(1, 42);
  for (auto _ : state) {
    benchmark::DoNotOptimize(handler.ProcessCommand(command));
  }
  benchmark::DoNotOptimize(seen);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommandThroughFiltersAndObservers);

}  // namespace

}  // namespace oxbench::session_records_bench
